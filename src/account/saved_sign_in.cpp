/*
 * Turns a SignIn into JSON text in one file and back. Loading reads at most max_saved_bytes,
 * parses the text and checks each field before a SignIn comes out. Saving and both ways of
 * forgetting first acquire a PathLock on the file's path, so that runs changing it take turns.
 * Loading takes no lock, which lets forget_ended_sign_in() call it while holding one. The member
 * names read here must stay those that to_json() writes.
 */
#include "account/saved_sign_in.hpp"

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/path_lock.hpp"
#include "plugins/settings.hpp"

namespace ta::account {
namespace {

// A sign-in is a few kilobytes; what is larger is not one.
constexpr std::size_t max_saved_bytes = 1 << 20;

Result<std::filesystem::path> saved_sign_in_path(const Places& places) {
  auto folder = plugins::manager_data_dir(places);
  if (!folder) return folder.error();
  return folder.value() / saved_sign_in_file_name;
}

// The kept sign-in's fields, each checked: the file may have been edited.
Result<SignIn> saved_sign_in_from_json(const Json& value) {
  if (!value.is_object()) return error(ErrorKind::Corrupt, "not an object");
  auto access = optional_text_member(value, "accessToken");
  if (!access) return access.error();
  // An absent token and an empty one are both refused, since no request could be authorized with
  // either.
  if (!access.value() || access.value()->empty()) return error(ErrorKind::Corrupt, "no access token");
  auto refresh = optional_text_member(value, "refreshToken");
  if (!refresh) return refresh.error();
  // A missing refresh token is accepted as "": the sign-in works until the service answers 401,
  // and Account then treats the renewal as refused without sending one.
  SignIn sign_in{*access.value(), refresh.value().value_or(""), Json::object()};
  if (const auto user = value.find("user"); user != value.end()) {
    // Stricter than sign_in_from_json(), which ignores a `user` of another type; only an absent
    // one leaves the empty object.
    if (!user->is_object()) return error(ErrorKind::Corrupt, "`user` must be an object");
    sign_in.user = *user;
  }
  return sign_in;
}

// Whether there was a kept sign-in to remove.
Result<bool> remove_saved(const std::filesystem::path& path) {
  if (std::remove(path.c_str()) == 0) return true;
  // A file that is already gone counts as forgotten, so forgetting twice gives true, then false,
  // and no error.
  if (errno == ENOENT) return false;
  return error(ErrorKind::Io, last_os_error_text()).within("failed to forget the sign-in");
}

}  // namespace

Result<std::optional<SignIn>> load_saved_sign_in(const Places& places) {
  auto path = saved_sign_in_path(places);
  if (!path) return path.error();
  const std::string read_failed = "failed to read the saved sign-in " + path.value().string();
  std::error_code ec;
  if (!std::filesystem::exists(path.value(), ec)) return std::optional<SignIn>();
  auto text = read_regular_file(path.value(), max_saved_bytes);
  if (!text) return text.error().within(read_failed);
  auto json = parse_json_text(text.value());
  if (!json) return json.error().within(read_failed);
  auto sign_in = saved_sign_in_from_json(json.value());
  if (!sign_in) return sign_in.error().within(read_failed);
  return std::optional(std::move(sign_in.value()));
}

Result<void> save_sign_in(const Places& places, const SignIn& sign_in) {
  auto path = saved_sign_in_path(places);
  if (!path) return path.error();
  auto held = PathLock::acquire(path.value());
  if (!held) return held.error().within("failed to save the sign-in");
  if (auto written = write_file_atomic(path.value(), to_json(sign_in).dump(), FileAccess::owner_only); !written)
    return written.error().within("failed to save the sign-in");
  return {};
}

Result<bool> forget_sign_in(const Places& places) {
  auto path = saved_sign_in_path(places);
  if (!path) return path.error();
  auto held = PathLock::acquire(path.value());
  if (!held) return held.error().within("failed to forget the sign-in");
  return remove_saved(path.value());
}

Result<void> forget_ended_sign_in(const Places& places, const SignIn& ended) {
  auto path = saved_sign_in_path(places);
  if (!path) return path.error();
  auto held = PathLock::acquire(path.value());
  if (!held) return held.error().within("failed to forget the sign-in");
  // Another run may have renewed the tokens meanwhile: those are still good.
  auto kept = load_saved_sign_in(places);
  // Both tokens must match, because a refresh may bring a new access token and keep the old
  // refresh token. A file that is gone or cannot be read is left alone and reported as success.
  if (!kept || !kept.value() || kept.value()->access_token != ended.access_token ||
      kept.value()->refresh_token != ended.refresh_token)
    return {};
  if (auto removed = remove_saved(path.value()); !removed) return removed.error();
  return {};
}

}  // namespace ta::account
