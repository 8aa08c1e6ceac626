#include "plugins/leftovers.hpp"

#include <filesystem>

#include "base/files.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;

void remove_leftover_temporaries() {
  if (auto data_dir = manager_data_dir()) {
    remove_stale_atomic_temporaries(data_dir.value(), config_file_name);
    remove_stale_atomic_temporaries(data_dir.value(), manifest_file_name);
  }
  // Packages are streamed to a temporary file beside their final name.
  std::error_code ec;
  for (fs::directory_iterator folders(download_cache_root(), ec), end; !ec && folders != end; folders.increment(ec)) {
    std::error_code ignored;
    if (folders->symlink_status(ignored).type() == fs::file_type::directory)
      remove_stale_atomic_temporaries(folders->path());
  }
}

}  // namespace ta::plugins
