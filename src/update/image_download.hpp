#pragma once
// Downloading a manager release's disk image into the update folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/download.hpp"

namespace ta::update {

// What the page asks to download for a manager release.
struct UpdateRequest {
  std::string url;
  std::string expected_sha256;
  std::string filename;  // may be empty: then the name comes from the address
};

// {system temporary folder}/tarnvale-manager/update
std::filesystem::path update_dir();

// `filename` when it holds more than blanks (used untrimmed), else the address's
// last segment; either must be one plain path component.
Result<std::string> image_file_name(const UpdateRequest& request);

// Downloads `url` into memory with a progress message per chunk and, when
// `expected_sha256` is not empty, checks its digest. Errors:
// "update download request failed: {error}", "update download returned status {status}",
// "failed to read update chunk: {error}", "update integrity check failed (SHA-256 mismatch)".
Result<std::string> download_verified(const std::string& url, std::string_view expected_sha256,
                                      net::ProgressSink& progress);

// Creates the update folder with its missing parents.
// Error: "failed to create update directory: {error}".
Result<void> create_update_dir();

// Writes the image to `path`. Error: "failed to write update file: {error}".
Result<void> write_image(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ta::update
