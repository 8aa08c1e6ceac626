#pragma once
// Receipts: what an installation put in place, file by file, so that the
// installed bundles can later be checked against it. One receipt per plug-in
// in {manager data folder}/receipts/{slug}.json, beside the installed
// manifest, which keeps its own format.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "trust/release_statement.hpp"

namespace ta::plugins {

// One entry at or below a bundle's folder.
struct ReceiptEntry {
  std::string path;         // below the bundle, "/" between steps; "" is the bundle itself
  std::string type;         // "folder", "file", "link" or "other"
  std::uint64_t size = 0;   // of a file; 0 for anything else
  std::uint32_t mode = 0;   // the permission bits
  std::string sha256 = {};  // of a file's content; "" for anything else

  static constexpr auto fields() {
    return std::tuple{field("path", &ReceiptEntry::path), field("type", &ReceiptEntry::type),
                      field("size", &ReceiptEntry::size), field("mode", &ReceiptEntry::mode),
                      field("sha256", &ReceiptEntry::sha256)};
  }
};

struct BundleReceipt {
  std::string path;                   // the bundle's final path as display text
  std::vector<ReceiptEntry> entries;  // sorted by path, the bundle itself first

  static constexpr auto fields() {
    return std::tuple{field("path", &BundleReceipt::path), field("entries", &BundleReceipt::entries)};
  }
};

struct Receipt {
  std::string plugin_slug;
  std::optional<std::string> version;
  std::string installed_at;      // ISO 8601 UTC with milliseconds and a trailing Z
  std::string package_filename;  // in the plug-in's download cache folder
  std::string package_sha256;
  std::vector<BundleReceipt> bundles;
  // The maker's statement that vouched for the package, when one was checked;
  // written after the fields, and only then (see to_json).
  std::optional<trust::SignedStatement> release = std::nullopt;

  static constexpr auto fields() {
    return std::tuple{
        field("pluginSlug", &Receipt::plugin_slug),       field("version", &Receipt::version),
        field("installedAt", &Receipt::installed_at),     field("packageFilename", &Receipt::package_filename),
        field("packageSha256", &Receipt::package_sha256), field("bundles", &Receipt::bundles)};
  }
};

// The receipt as its file holds it: its fields in order, then "release"
// ({statement, signature}) only when it has one, so that a receipt of a
// package nothing vouched for is written as before releases were signed.
Json to_json(const Receipt& receipt);

// The digests of the files an unpacking wrote, by their names below its folder
// (lexically normal, "/" between steps).
using FileDigests = std::unordered_map<std::string, std::string>;

// The entries at and below `bundle` as they are now, sorted by path; symbolic
// links are recorded, never followed. A missing bundle has none. Digests are
// left empty. Error: "failed to read {path}: {error}".
Result<std::vector<ReceiptEntry>> walk_bundle(const std::filesystem::path& bundle);

// Whether two entries agree in type, mode and a file's size: what the quick check compares.
bool same_metadata(const ReceiptEntry& recorded, const ReceiptEntry& found);

// Whether the bundle at `bundle` holds exactly the entries `recorded` lists,
// by the quick check's comparison.
bool looks_as_recorded(const std::filesystem::path& bundle, const BundleReceipt& recorded);

// The receipt of the bundle placed at `final_path` from `source` below an
// unpacking's folder: a walk of the placed copy, each file's digest taken from
// `digests` (from the unpacking, which wrote the same bytes), or read from the
// placed file for one it did not write. Errors: those of walk_bundle,
// "failed to read {path}: {error}".
Result<BundleReceipt> describe_bundle(const std::filesystem::path& final_path,
                                      const std::filesystem::path& source_below_unpacking, const FileDigests& digests);

// {manager data folder}/receipts/{slug}.json. Errors: those of
// manager_data_dir, the path-component refusal of the slug.
Result<std::filesystem::path> receipt_path(const Places& places, std::string_view plugin_slug);

// The receipt `text` of the plug-in `plugin_slug`, each member checked, for
// a receipt is read back and may have been edited: the slug is `plugin_slug`,
// the version text or null, the package file name one path component and its
// digest a SHA-256 digest; each bundle path passes RecordedBundle::check
// (recorded_bundle.hpp); each entry's path is "" or plain relative steps, its
// type one of the four, its mode permission bits and its digest a SHA-256
// digest or "". Members it does not know are ignored. Errors (Corrupt) name
// the member by where it sits: those of parse_json_text and of
// RecordedBundle::check, "{member} is missing or not text" (also "... not a
// whole number", "... not a list", "... not text or null"),
// "pluginSlug is \"{found}\", not \"{slug}\"", "packageSha256 is not a
// SHA-256 digest", "bundles[0].entries[2].path is not a plain relative path:
// \"{path}\"", "bundles[0].entries[2].type is not one of folder, file, link,
// other: \"{type}\"", "bundles[0].entries[2].mode is not permission bits",
// "bundles[0].entries[2].sha256 is not a SHA-256 digest or empty". An absent
// "release" is none; a present one is an object of two bounded base64 texts,
// `statement` and `signature` (checked against the maker's keys only when it
// is used): "release is not an object", "release.statement is not base64 of
// at most {n} characters".
Result<Receipt> parse_receipt(const Places& places, std::string_view text, std::string_view plugin_slug);

// The receipt of `plugin_slug` in `file`, a regular file of at most 32 MiB
// read as parse_receipt does; nothing when there is no file. Errors:
// "{file}: {error}" when it cannot be read, "{file} is damaged: {error}".
Result<std::optional<Receipt>> read_receipt_file(const Places& places, const std::filesystem::path& file,
                                                 std::string_view plugin_slug);

// The plug-in's receipt; nothing when it has none. Errors: those of
// receipt_path, "failed to read receipt of '{slug}': {error of read_receipt_file}".
Result<std::optional<Receipt>> read_receipt(const Places& places, std::string_view plugin_slug);

// Writes the receipt whole or not at all. Errors: those of receipt_path,
// "failed to write receipt of '{slug}': {error}".
Result<void> write_receipt(const Places& places, const Receipt& receipt);

// Removes the plug-in's receipt, if any; a failure is ignored.
void remove_receipt(const Places& places, std::string_view plugin_slug);

}  // namespace ta::plugins
