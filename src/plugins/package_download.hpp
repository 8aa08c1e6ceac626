#pragma once
// The download stage of an installation: the package, verified, into the
// plug-in's download cache folder, continued from a partial a pause or a
// kill left, or copied there from a file on disk.

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/places.hpp"
#include "base/result.hpp"
#include "net/download.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/install_status.hpp"

namespace ta::plugins {

// What the page asks to download for a plug-in.
struct PackageDownload {
  std::string url;
  std::string expected_sha256;
  std::string filename;                               // the package file's name in the download cache folder
  std::string plugin_slug;                            // the download cache folder's name
  std::optional<std::string> version = std::nullopt;  // for the receipt, when the page names it
};

// The failure texts of a package's download.
inline constexpr net::DownloadTexts package_download_texts{
    "download request failed", "download request returned status", "failed to read download chunk",
    "failed to write downloaded file", "file integrity check failed (SHA-256 mismatch)"};

// The download stage of an installation: checks the two names, then streams
// the package to {download cache folder}/{filename} (see net::download_to_file)
// and answers that path once its SHA-256 matches. A package that fails any
// check leaves nothing on disk, not even the folders made for it. Errors:
// "download request failed: {error}", "download request returned status {status}",
// "failed to read download chunk: {error}", "failed to write downloaded file: {error}",
// "file integrity check failed (SHA-256 mismatch)", the free-space refusal,
// "failed to create cache directory: {error}".
// `resume` says how hard a dropped or stalled body is resumed.
Result<std::filesystem::path> download_package(const Places& places, const PackageDownload& request,
                                               net::ProgressSink& progress, const net::ResumePolicy& resume = {});

// The download stage with its partial package into the held `folder`:
// continues a kept one of the same package, records a new one as its body
// begins, and leaves it for a later installation when `stop` pauses it.
// Verified, the package is renamed into place, so an earlier one is replaced
// whole. Errors: those of download_package.
Result<std::filesystem::path> download_continuably(const CacheFolder& folder, const PackageDownload& request,
                                                   net::ProgressSink& progress, const net::StopSignal& stop,
                                                   const net::ResumePolicy& resume, StatusLine& status);

// Copies the package at `source` to a hidden temporary file beside `target`
// and answers it when it has the digest `expected_sha256`, as a download is
// written: into the download cache, unflushed, each piece written and hashed
// by a body writer while the next one is read. The copy takes the name
// `target` only when committed, and is removed when dropped. Errors:
// "failed to read package: {error}", "failed to write downloaded file: {error}",
// "file integrity check failed (SHA-256 mismatch)".
Result<AtomicFile> copy_package(const std::filesystem::path& source, const std::filesystem::path& target,
                                const std::string& expected_sha256);

}  // namespace ta::plugins
