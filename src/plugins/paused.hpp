#pragma once
// Paused installations: the part of a plug-in's package that a paused,
// stopped or killed download kept in the plug-in's download cache folder,
// with a record beside it, so that a later installation continues it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace ta::plugins {

// What the record beside a kept package says: which body it is part of.
struct PartialRecord {
  std::string plugin_slug;
  std::string filename;
  std::string expected_sha256;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> validator;  // the server's ETag or Last-Modified for the body

  static constexpr auto fields() {
    return std::tuple{field("pluginSlug", &PartialRecord::plugin_slug), field("filename", &PartialRecord::filename),
                      field("expectedSha256", &PartialRecord::expected_sha256),
                      field("totalBytes", &PartialRecord::total_bytes), field("validator", &PartialRecord::validator)};
  }
  bool operator==(const PartialRecord&) const = default;
};

// {cache folder}/{filename}.partial: the package's bytes as they arrive.
std::filesystem::path partial_package_path(const std::filesystem::path& cache_folder, const std::string& filename);

// The record of the package kept in `cache_folder`; nothing when none is.
// Every field is checked as the record is read (written by a paused
// download, it may have been changed by anyone since). Errors: "failed to
// read {file}: {reason}" for a record that is not a regular file, is larger
// than 64 KiB, is not JSON, or has a field not as record_partial writes it.
Result<std::optional<PartialRecord>> kept_partial(const std::filesystem::path& cache_folder);

// Records what the partial package in `cache_folder` is part of.
Result<void> record_partial(const std::filesystem::path& cache_folder, const PartialRecord& record);

// Whether the entry at `path` of a download cache folder is part of a kept
// partial package: its bytes or its record.
bool is_part_of_partial(const std::filesystem::path& path);

// Removes the kept package of `cache_folder` (every entry named as one, also
// beside a record that cannot be read) and then its record, so that a record
// never outlives its bytes unnoticed.
void remove_partial(const std::filesystem::path& cache_folder);

// A paused installation as the page lists it.
struct PausedInstall {
  std::string plugin_slug;
  std::string filename;
  std::uint64_t received_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::string paused_at;  // when its last byte was written: ISO 8601 UTC with milliseconds and a trailing Z

  static constexpr auto fields() {
    return std::tuple{field("pluginSlug", &PausedInstall::plugin_slug), field("filename", &PausedInstall::filename),
                      field("receivedBytes", &PausedInstall::received_bytes),
                      field("totalBytes", &PausedInstall::total_bytes), field("pausedAt", &PausedInstall::paused_at)};
  }
};

// Every kept package whose installation is not running now, by plug-in name.
std::vector<PausedInstall> paused_installs(const Places& places);

// Removes the kept package of `plugin_slug`; nothing kept is no failure.
// Errors: "pluginSlug must be a single path component ...", "failed to discard
// paused install: an installation of this plug-in is running".
Result<void> discard_paused_install(const Places& places, const std::string& plugin_slug);

// Removes kept packages whose last byte was written longer than `age` ago.
void remove_partials_older_than(const Places& places, std::chrono::hours age);

}  // namespace ta::plugins
