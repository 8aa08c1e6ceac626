#pragma once
// The user's plug-in library as the command-line program sees it: the vendor's
// catalogue merged with the installed manifest, by the same rules as the
// page's library view, and what its cards show. Both sides run the same tables
// of cases (tests/shared/library_rules.json, catalogue.json and card.json), so
// they cannot drift apart.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "plugins/manifest.hpp"

namespace ta::account {

// A product's newest build for one platform.
struct PlatformRelease {
  std::optional<std::string> version;
  bool beta_only = false;
  std::optional<std::uint64_t> size_bytes;
};

// One product of the vendor's catalogue.
struct CatalogueProduct {
  std::string product_id;
  std::string slug;  // the plugin_slug of its installed record; "-beta" at the end names a beta build
  std::string name;
  bool beta_only = false;
  std::map<std::string, PlatformRelease> platforms;  // by platform key
};

struct LibraryEntry {
  CatalogueProduct product;
  std::optional<plugins::InstalledPluginRecord> installed;
  bool orphan = false;  // installed, but not (or no longer) in the catalogue
};

// The catalogue's `plugins` list (an absent or null one, or an answer that is
// not an object, is empty). A product that does not have the expected shape
// is left out, as the page leaves it out, so one odd entry cannot break the
// library. Error: "unexpected catalogue: {reason}" when `plugins` is not a list.
Result<std::vector<CatalogueProduct>> catalogue_from_json(const Json& answer);

// "delay-lab-beta" gives "Delay Lab".
std::string name_from_slug(std::string_view slug);

// The key of a product's platforms for a platform string: "macos-arm64" gives "macos_arm64".
std::string platform_key(std::string_view platform);

// 1 when version a is newer than b, -1 when older, 0 when equal: the first
// three dot-separated pieces, each read as the page reads a number (so " 2 ",
// "0x10" and "1e1" are numbers), anything else, and a missing piece, as 0.
int compare_versions(std::string_view a, std::string_view b);

// One entry per catalogue product in catalogue order with the installed record
// of its slug, then one orphan entry per installed slug the catalogue does not
// list, in the order the slugs first appear. When records share a slug the
// later one wins.
std::vector<LibraryEntry> merge_library(const std::vector<CatalogueProduct>& catalogue,
                                        const std::vector<plugins::InstalledPluginRecord>& manifest);

// Every catalogue entry, and every orphan while it is still installed.
std::vector<LibraryEntry> my_plugins_list(const std::vector<LibraryEntry>& library);

// Every catalogue entry.
std::vector<LibraryEntry> browse_list(const std::vector<LibraryEntry>& library);

// The release of the entry's product for `platform`, when it has one.
const PlatformRelease* release_for(const LibraryEntry& entry, std::string_view platform);

// The version of the entry's release for `platform`, when it has one that
// is not empty.
std::optional<std::string> available_version(const LibraryEntry& entry, std::string_view platform);

// Installed with a version, and the release for `platform` is newer.
bool update_available(const LibraryEntry& entry, std::string_view platform);

// What a plug-in card shows of the entry on `platform`: its badge ("Update
// Available", "Installed" or "Not Installed") and its version line.
struct CardState {
  std::string badge;
  std::string version_line;
};
CardState card_state(const LibraryEntry& entry, std::string_view platform);

// What "Install All" and `tarnvale install --all` install: the My Plugins
// entries whose release for the platform has a version, and are not installed
// (or with an empty version) or installed at an older one. Beta builds are
// taken like any other: the catalogue lists them only for an account that
// has them.
std::vector<LibraryEntry> pending_list(const std::vector<LibraryEntry>& library, std::string_view platform);

// An entry as the shared table of cases and `tarnvale list --json` write it:
// {productId, slug, name, betaOnly, orphan, installedVersion, availableVersion},
// the versions null when absent.
Json entry_to_json(const LibraryEntry& entry, std::string_view platform);

}  // namespace ta::account
