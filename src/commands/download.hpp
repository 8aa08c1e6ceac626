#pragma once
// Verified downloads: one plain HTTP GET into memory with a progress message per
// received chunk, a SHA-256 check, and only then a file on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ta::commands {

// The largest body a download holds in memory. Packages are verified before
// anything touches the disk, so the whole body has to fit.
inline constexpr std::uint64_t download_size_limit = std::uint64_t{16} << 30;  // 16 GiB

// TMPDIR when set (and not empty), else the per-user temporary folder the
// system reports, else /tmp.
std::filesystem::path system_temp_dir();

// {system temporary folder}/tarnvale-manager/downloads/{plugin_slug}
std::filesystem::path download_cache_dir(std::string_view plugin_slug);

// Refuses a value that is not one plain path component: empty, "." or "..",
// or holding "/" or NUL. `key` names the argument in the error.
Result<void> check_path_component(std::string_view key, std::string_view value);

// The progress message: {"percent", "received_bytes", "total_bytes"}. Percent
// and total are null when the response announced no length.
Json progress_message(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes);

// An HTTP status as the page shows it: "404 Not Found"; just the number for a
// code without a standard reason phrase.
std::string status_text(long status);

// The failure texts of one kind of download: the lead texts of
// "{request_failed}: {error}", "{bad_status} {status}", "{read_failed}: {error}",
// and the digest mismatch.
struct DownloadTexts {
  const char* request_failed;
  const char* bad_status;
  const char* read_failed;
  const char* mismatch;
};

inline constexpr DownloadTexts package_download_texts{
    "download request failed", "download request returned status", "failed to read download chunk",
    "file integrity check failed (SHA-256 mismatch)"};

// GETs `url` with a fresh client (redirects followed, http and https only, no
// time limit), sends one progress message per received chunk on `progress` and
// answers the body of a 2xx response. A body over `size_limit` is refused.
Result<std::string> fetch_with_progress(const std::string& url, ProgressSender& progress, const DownloadTexts& texts,
                                        std::uint64_t size_limit = download_size_limit);

// Whether the SHA-256 of `bytes` equals `expected_sha256`, ignoring letter case.
bool sha256_matches(std::string_view bytes, std::string_view expected_sha256);

// fetch_with_progress with the package texts, answering the body only once its
// SHA-256 matches.
Result<std::string> download_verified_package(const std::string& url, std::string_view expected_sha256,
                                              ProgressSender& progress, std::uint64_t size_limit = download_size_limit);

// What the page asks to download for a plug-in.
struct PackageDownload {
  std::string url;
  std::string expected_sha256;
  std::string filename;     // the package file's name in the download cache folder
  std::string plugin_slug;  // the download cache folder's name
};

// The download stage of a plug-in installation: checks the two names, downloads
// and verifies the package, then writes it to
// {download cache folder}/{filename} and answers that path; the body is
// released on return, so whoever reads the package back holds only one copy.
// A package that fails any check leaves nothing on disk. Further errors:
// "failed to create cache directory: {error}",
// "failed to write downloaded file: {error}".
Result<std::filesystem::path> download_package(const PackageDownload& request, ProgressSender& progress);

}  // namespace ta::commands
