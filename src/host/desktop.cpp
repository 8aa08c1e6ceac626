#include "host/desktop.hpp"

#include "base/process.hpp"

namespace ta::host {

Result<void> show_in_file_manager(const std::string& path) {
  // "--" keeps a path that begins with "-" from being read as an option.
  if (auto started = process::start("open", {"--", path}); !started)
    return started.error().within("failed to open folder");
  return {};
}

}  // namespace ta::host
