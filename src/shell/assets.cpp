/*
 * Finds the page's files in the embedded table by exact path and types each by the extension of
 * its stored path. The bytes are views into the table, not copies.
 */
#include "shell/assets.hpp"

#include <array>
#include <utility>

#include "shell/embedded_assets.hpp"

namespace ta::shell {

std::optional<Asset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const EmbeddedFile* file = embedded_files; file->path; ++file) {
    if (path == file->path) return Asset{{file->bytes, file->size}, mime_type_for(path)};
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // The last dot decides, so "app.min.js" is typed by ".js". The comparison is case-sensitive:
  // ".PNG", like an unlisted extension or no dot at all, falls through to the generic binary type.
  const auto dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = file_name.substr(dot);
    for (const auto& [suffix, type] : types)
      if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace ta::shell
