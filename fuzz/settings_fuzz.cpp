// Arbitrary text as the settings file config.json: reading it never fails
// (anything unusable gives the empty settings), and what it reads survives
// being saved and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/files.hpp"
#include "plugins/settings.hpp"
#include "scratch_folder.hpp"

using namespace ta;
using namespace ta::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Places places = ta::fuzzing::scratch_places("settings");
  static const std::filesystem::path config_file = [] { return manager_data_dir(places).value() / "config.json"; }();
  if (!write_file_atomic(config_file, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  const ManagerConfig config = load_config(places);
  if (!save_config(places, config)) return 0;  // refused, or not writable as JSON text
  if (load_config(places) != config) std::abort();
  return 0;
}
