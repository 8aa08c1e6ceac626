#pragma once
// The page's build output, compiled into the executable.

#include <optional>
#include <string_view>

namespace ta::shell {

struct Asset {
  std::string_view bytes;
  std::string_view mime_type;
};

// The embedded file at `path` ("/" means "/index.html"), or nothing.
std::optional<Asset> find_asset(std::string_view path);

// The MIME type for a file name, from its extension.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace ta::shell
