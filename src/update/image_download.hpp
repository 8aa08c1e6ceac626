#pragma once
// Downloading a manager release's disk image into the update folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/places.hpp"
#include "base/result.hpp"
#include "net/download.hpp"

namespace ta::update {

// What the page asks to download for a manager release.
struct UpdateRequest {
  std::string url;
  std::string expected_sha256;
  std::string filename;  // may be empty: then the name comes from the address
};

// Removes from the update folder the temporary files of image downloads that
// an earlier process left behind, killed before its image was whole; one that
// another running copy may be writing stays. Call it once at start.
void remove_leftover_image_temporaries(const Places& places);

// `filename` when it holds more than blanks (used untrimmed), else the address's
// last segment; either must be one plain path component.
Result<std::string> image_file_name(const UpdateRequest& request);

// Streams the image at `url` to `path` in the update folder (created as
// needed; see net::download_to_file), checking its digest when
// `expected_sha256` is not empty, and answers its length. A failure leaves
// nothing behind, not even the folders made for it. A folder from
// "tarnvale-manager" down that is a link or another user's is refused, as
// create_own_folders does. Errors:
// "failed to create update directory: {error}",
// "update download request failed: {error}",
// "update download returned status {status}", "failed to read update chunk: {error}",
// "failed to write update file: {error}", the free-space refusal,
// "update integrity check failed (SHA-256 mismatch)".
Result<std::uint64_t> download_image(const Places& places, const std::string& url, const std::string& expected_sha256,
                                     const std::filesystem::path& path, net::ProgressSink& progress);

}  // namespace ta::update
