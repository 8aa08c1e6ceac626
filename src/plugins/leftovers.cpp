#include "plugins/leftovers.hpp"

#include <filesystem>

#include "base/files.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/paused.hpp"
#include "plugins/receipts.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;

void remove_leftover_temporaries() {
  if (auto data_dir = manager_data_dir()) {
    remove_stale_atomic_temporaries(data_dir.value(), config_file_name);
    remove_stale_atomic_temporaries(data_dir.value(), manifest_file_name);
  }
  // Receipts are written whole beside their final names too.
  if (auto receipt = receipt_path("any")) remove_stale_atomic_temporaries(receipt.value().parent_path());
  // Packages are streamed to a temporary file beside their final name.
  for (const fs::path& folder : download_cache_folders()) remove_stale_atomic_temporaries(folder);
  // A paused installation nobody resumed in a month is not coming back.
  remove_partials_older_than(std::chrono::days(30));
}

}  // namespace ta::plugins
