// Arbitrary text as the command-line program's kept sign-in, session.json:
// reading it never throws, and a sign-in it accepts has an access token and
// survives being saved and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/saved_sign_in.hpp"
#include "base/files.hpp"
#include "plugins/settings.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("session");
  static const std::filesystem::path session_file = [] {
    return plugins::manager_data_dir(places).value() / saved_sign_in_file_name;
  }();
  if (!write_file_atomic(session_file, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  auto kept = load_saved_sign_in(places);
  if (!kept || !kept.value()) return 0;
  const SignIn& sign_in = *kept.value();
  if (sign_in.access_token.empty() || !sign_in.user.is_object()) std::abort();
  if (!save_sign_in(places, sign_in)) std::abort();
  auto again = load_saved_sign_in(places);
  if (!again || !again.value() || to_json(*again.value()) != to_json(sign_in)) std::abort();
  return 0;
}
