#pragma once
// An offline pack: a folder holding plug-in packages and "pack.json", which
// names each package with what is needed to check and install it without the
// vendor service.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "trust/release_statement.hpp"

namespace ta::cli {

inline constexpr std::string_view pack_file_name = "pack.json";
// The layout of pack.json this program writes, and the newest it reads.
inline constexpr int pack_format = 1;

struct PackEntry {
  std::string product;  // the catalogue's productId
  std::string slug;     // the installed record's slug, as `tarnvale list` names it
  std::string name;
  std::string version;
  std::string platform;  // the platform string the package was built for
  bool beta_only = false;
  std::string sha256;
  std::string file;  // the package's name in the pack's folder
  std::uint64_t size = 0;
  // The maker's statement for the package, written as its `statement` and
  // `signature` beside the fields below; an entry without one has neither.
  std::optional<trust::SignedStatement> release = std::nullopt;

  static constexpr auto fields() {
    return std::tuple{field("product", &PackEntry::product),   field("slug", &PackEntry::slug),
                      field("name", &PackEntry::name),         field("version", &PackEntry::version),
                      field("platform", &PackEntry::platform), field("betaOnly", &PackEntry::beta_only),
                      field("sha256", &PackEntry::sha256),     field("file", &PackEntry::file),
                      field("size", &PackEntry::size)};
  }
};

// An entry as pack.json holds it.
Json pack_entry_json(const PackEntry& entry);

// pack.json's entries, each read on its own: an entry that cannot be used
// comes with the reason, so that the others can still be installed.
struct PackContents {
  std::vector<PackEntry> entries;
  std::vector<std::pair<std::string, std::string>> refused;  // what names the entry, and why
};

// Whether the entry's names stay plain names (no "/", not "." or ".."), so that
// neither reading nor writing the pack reaches outside its folder or the cache.
Result<void> check_pack_names(const PackEntry& entry);

// Reads {folder}/pack.json. Errors: "cannot read the pack: {path}: {error}" when the
// file is missing, unreadable (a link, not a regular file, larger than 16 MiB), not
// JSON, or of a newer format.
Result<PackContents> read_pack(const std::filesystem::path& folder);

// Writes {folder}/pack.json whole or not at all.
Result<void> write_pack(const std::filesystem::path& folder, const std::vector<PackEntry>& entries);

}  // namespace ta::cli
