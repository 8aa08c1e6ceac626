#include "host/desktop.hpp"

#include "base/process.hpp"

namespace ta::host {

Result<void> show_in_file_manager(const std::string& path) {
  // "--" keeps a path that begins with "-" from being read as an option.
  if (auto started = process::start("open", {"--", path}); !started)
    return started.error().within("failed to open folder");
  return {};
}

Result<void> open_address(const std::string& address) {
  // "-u" takes the next argument as its address, so the address is never read
  // as an option, nor as a file that happens to share its name.
  return process::start("open", {"-u", address});
}

}  // namespace ta::host
