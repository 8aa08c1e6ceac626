#pragma once
// The record of what an installation or a revert is about to place:
// {manager data folder}/receipts/{slug}.placing.json, written before its first
// bundle is placed and removed once the new receipt is written. One still
// there names what a placement cut short (a kill, a failure) may have left
// beside the recorded bundles, so that it can be completed or removed.
//
// It is read and changed only while the plug-in's cache folder is held
// (CacheFolder), except by verify, which only reads it when nobody holds it.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/places.hpp"
#include "base/result.hpp"
#include "plugins/recorded_bundle.hpp"

namespace ta::plugins {

// {manager data folder}/receipts/{slug}.placing.json. Errors: those of receipt_path.
Result<std::filesystem::path> placing_record_path(const Places& places, std::string_view plugin_slug);

// The bundles a record `text` of `plugin_slug` lists:
// {"pluginSlug": "{slug}", "bundles": ["{path}", ...]}, each path passing
// RecordedBundle::check. Errors (Corrupt): those of parse_json_text and of
// RecordedBundle::check, "pluginSlug is \"{found}\", not \"{slug}\"",
// "{member} is missing or not text", "bundles is missing or not a list".
Result<std::vector<RecordedBundle>> parse_placing_record(const Places& places, std::string_view text,
                                                         std::string_view plugin_slug);

// The bundles the plug-in's record lists; none when there is no record.
// Errors: those of placing_record_path, "{file}: {error}" when it cannot be
// read (a regular file of at most 1 MiB), "{file} is damaged: {error}".
Result<std::vector<RecordedBundle>> read_placing_record(const Places& places, std::string_view plugin_slug);

// Whether an installation, a revert, a repair or an uninstall of the plug-in
// holds its cache folder at this moment.
bool is_placing_now(const Places& places, std::string_view plugin_slug);

// Before the first bundle is placed: records `final_paths`, with the bundles
// a record left by one cut short lists (a damaged one is replaced). Errors:
// those of placing_record_path, "failed to write {file}: {error}".
Result<void> record_placing(const Places& places, std::string_view plugin_slug,
                            const std::vector<std::filesystem::path>& final_paths);

// Once the new set `placed` is complete and recorded: removes each bundle the
// record lists besides them and those another plug-in's record lists, as
// revert removes a newer version's, then the record. While one cannot be
// removed, the record stays. Errors: those of load_manifest,
// "failed removing {path}: {error}".
Result<void> end_placing(const Places& places, std::string_view plugin_slug,
                         const std::vector<std::filesystem::path>& placed);

}  // namespace ta::plugins
