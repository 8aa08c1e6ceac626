/*
 * Keeps one sign-in as a JSON file in the manager's data folder: saving replaces it, loading reads
 * it back, forgetting deletes it. Each operation first asks saved_sign_in_path where the file is
 * and passes an error from there on unchanged; later failures gain a prefix that names the
 * operation.
 */
#include "vendor/saved_sign_in.hpp"

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "plugins/settings.hpp"

namespace ta::vendor {
namespace {

Result<std::filesystem::path> saved_sign_in_path() {
  auto folder = plugins::manager_data_dir();
  if (!folder) return folder.error();
  return folder.value() / saved_sign_in_file_name;
}

}  // namespace

Result<std::optional<SignIn>> load_saved_sign_in() {
  constexpr std::string_view read_failed = "failed to read the saved sign-in";
  auto path = saved_sign_in_path();
  if (!path) return path.error();
  std::error_code ec;
  // No file is a success holding nothing, so a caller can tell "not signed in" from a sign-in that
  // could not be read.
  if (!std::filesystem::exists(path.value(), ec)) return std::optional<SignIn>();
  auto text = read_file(path.value());
  if (!text) return text.error().within(read_failed);
  auto json = parse_json_text(text.value());
  if (!json) return json.error().within(read_failed);
  auto sign_in = sign_in_from_json(json.value());
  if (!sign_in) return sign_in.error().within(read_failed);
  return std::optional(std::move(sign_in.value()));
}

Result<void> save_sign_in(const SignIn& sign_in) {
  auto path = saved_sign_in_path();
  if (!path) return path.error();
  if (auto written = write_file_atomic(path.value(), to_json(sign_in).dump(), FileAccess::owner_only); !written)
    return written.error().within("failed to save the sign-in");
  return {};
}

Result<bool> forget_sign_in() {
  auto path = saved_sign_in_path();
  if (!path) return path.error();
  if (std::remove(path.value().c_str()) == 0) return true;
  // Nothing to delete is not an error: false only says that no sign-in was kept.
  if (errno == ENOENT) return false;
  return error(ErrorKind::Io, last_os_error_text()).within("failed to forget the sign-in");
}

}  // namespace ta::vendor
