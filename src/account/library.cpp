/*
 * Joins the products of a catalogue answer with the records of installed plug-ins and works out
 * what to show and offer for each. `catalogue_from_json` drops products it cannot use, then
 * `merge_library` matches the rest to records by slug and adds an orphan entry for a record
 * without a product. The list functions filter copies of that library. Questions about one
 * platform go through `release_for` and `available_version`, and `update_available` adds
 * `compare_versions` to decide what the card and the pending list say. The functions keep no state
 * between calls, and their reading of numbers and fields follows the page's rules, so a change
 * here can make the two disagree.
 */
#include "account/library.hpp"

#include <cmath>
#include <cstdlib>

namespace ta::account {
namespace {

constexpr std::string_view beta_suffix = "-beta";

// White space as the page's number reading trims it: the ASCII kind and the
// Unicode space separators, in UTF-8.
std::string_view trim_page_whitespace(std::string_view text) {
  // These take two or three bytes each in UTF-8, so they are matched and cut as whole sequences,
  // never byte by byte.
  static constexpr std::string_view wide[] = {"\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                              "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                              "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  // Takes one space off the chosen end and tells whether it did, so the loops below run until
  // nothing is left to take. The empty check comes first because `front()` and `back()` need a
  // character.
  const auto strip = [&](bool front) {
    if (text.empty()) return false;
    const char edge = front ? text.front() : text.back();
    if (edge == ' ' || (edge >= '\t' && edge <= '\r')) {
      text = front ? text.substr(1) : text.substr(0, text.size() - 1);
      return true;
    }
    for (std::string_view space : wide) {
      if (front ? text.starts_with(space) : text.ends_with(space)) {
        text = front ? text.substr(space.size()) : text.substr(0, text.size() - space.size());
        return true;
      }
    }
    return false;
  };
  while (strip(true)) {
  }
  while (strip(false)) {
  }
  return text;
}

// Letters of either case count from 10, so "f" is 15: a digit in base 16 but not in base 10. Any
// other character is given the value `base` itself and so fails the test. Empty text is no number.
bool all_digits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 10
                      : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                             : base;
    if (digit >= base) return false;
  }
  return true;
}

// A version piece as the page's Number() reads it, or 0 when that is not a
// finite number.
double piece_value(std::string_view piece) {
  const std::string_view text = trim_page_whitespace(piece);
  if (text.empty()) return 0;
  // A prefix needs at least one character after it. A bare "0x" falls through to the decimal
  // reading, which refuses it, and "010" has no prefix letter and reads as decimal 10.
  if (text.size() > 2 && text[0] == '0') {
    // Setting this bit turns "X", "O" and "B" into lower case, and no other character becomes one
    // of the three letters.
    const char kind = static_cast<char>(text[1] | 0x20);
    const int base = kind == 'x' ? 16 : kind == 'o' ? 8 : kind == 'b' ? 2 : 0;
    if (base != 0) {
      if (!all_digits(text.substr(2), base)) return 0;
      double value = 0;
      // "0x1F" goes 1, then 1 * 16 + 15 = 31. Adding up in a double lets a very long piece reach
      // infinity, which then counts as 0, where an integer would overflow.
      for (char c : text.substr(2)) value = value * base + std::strtol(std::string(1, c).c_str(), nullptr, base);
      return std::isfinite(value) ? value : 0;
    }
  }
  // [+-] digits [e [+-] digits]: the pieces hold no ".", and "Infinity" is not finite.
  std::string_view rest = text;
  if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
  const std::size_t exponent = rest.find_first_of("eE");
  const std::string_view mantissa = rest.substr(0, exponent);
  // The shape is checked before `strtod` runs because `strtod` stops quietly at the first
  // character it cannot use: "1-rc" would give 1, but here it gives 0. A lone sign or "e5" leaves
  // an empty mantissa and is refused too.
  if (!all_digits(mantissa, 10)) return 0;
  if (exponent != std::string_view::npos) {
    std::string_view power = rest.substr(exponent + 1);
    if (!power.empty() && (power.front() == '+' || power.front() == '-')) power.remove_prefix(1);
    if (!all_digits(power, 10)) return 0;
  }
  // The sign and exponent are still in `text`, so "1e2" gives 100 and "-1" gives -1. "1e999"
  // overflows to infinity and becomes 0.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(value) ? value : 0;
}

// Splits at every dot and keeps empty pieces as 0, so "1..2" gives 1, 0, 2. The result has at
// least one piece, even for empty text.
std::vector<double> version_pieces(std::string_view version) {
  std::vector<double> pieces;
  while (true) {
    const std::size_t dot = version.find('.');
    pieces.push_back(piece_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) return pieces;
    version.remove_prefix(dot + 1);
  }
}

// Installed, and with a version: a record with an empty one counts as not installed.
bool installed_with_version(const LibraryEntry& entry) { return entry.installed && !entry.installed->version.empty(); }

bool is_beta_slug(std::string_view slug) { return slug.ends_with(beta_suffix); }

LibraryEntry orphan_entry(const plugins::InstalledPluginRecord& record) {
  const bool beta = record.beta_only || is_beta_slug(record.plugin_slug);
  const std::string name = name_from_slug(record.plugin_slug);
  return {
      {"installed:" + record.plugin_slug, record.plugin_slug, beta ? name + " (Beta)" : name, beta, {}}, record, true};
}

bool is_text(const Json& object, std::string_view key) {
  const auto value = object.find(key);
  return value != object.end() && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Absent, or true or false.
bool is_optional_flag(const Json& object, std::string_view key) {
  const auto value = object.find(key);
  // A null is present but not a boolean, so it is a fault, unlike a null `platforms`.
  return value == object.end() || value->is_boolean();
}

// A package size as the page takes it: a number that is a whole count of
// bytes it can hold exactly (so 1e3 is 1000 bytes, and 2^53 is no size).
std::optional<std::uint64_t> byte_count(const Json& value) {
  constexpr double largest_exact = 9007199254740991.0;  // 2^53 - 1
  if (!value.is_number()) return std::nullopt;
  const double count = value.get<double>();
  // The range is checked before the cast, since converting a double outside the target's range is
  // undefined. The negated form also turns away NaN, which fails every comparison. 1.5 fails the
  // `floor` test.
  if (!(count >= 0 && count <= largest_exact) || std::floor(count) != count) return std::nullopt;
  return static_cast<std::uint64_t>(count);
}

// What is wrong with a catalogue value, or "" for a usable product, by the
// page's rule. Absent or null platforms mean no release anywhere.
std::string product_fault(const Json& value) {
  if (!value.is_object()) return "not an object";
  for (const char* field : {"productId", "slug", "name"})
    if (!is_text(value, field)) return std::string(field) + " is not a non-empty text";
  if (!is_optional_flag(value, "betaOnly")) return "betaOnly is not true or false";
  const auto platforms = value.find("platforms");
  if (platforms == value.end() || platforms->is_null()) return "";
  if (!platforms->is_object()) return "platforms is not an object";
  // One faulty release rules out the whole product, not just that platform. A version may be
  // absent or empty, but a null version or size is a fault.
  for (const auto& [key, release] : platforms->items()) {
    if (!release.is_object()) return "the " + key + " release is not an object";
    if (const auto version = release.find("version"); version != release.end() && !version->is_string())
      return "the " + key + " version is not a text";
    if (!is_optional_flag(release, "betaOnly")) return "the " + key + " betaOnly is not true or false";
    if (const auto size = release.find("sizeBytes"); size != release.end() && !byte_count(*size))
      return "the " + key + " sizeBytes is not a whole number of bytes";
  }
  return "";
}

// Call this only on a release that `product_fault` has passed: `value` throws when `betaOnly` is
// present with another type.
PlatformRelease release_from_json(const Json& json) {
  PlatformRelease release;
  release.version = string_member(json, "version");
  release.beta_only = json.value("betaOnly", false);
  if (const auto size = json.find("sizeBytes"); size != json.end()) release.size_bytes = byte_count(*size);
  return release;
}

}  // namespace

// Fails only when `plugins` is there, is not null and is not a list. A faulty product is left out
// without failing the others, and the order of the answer is kept.
Result<std::vector<CatalogueProduct>> catalogue_from_json(const Json& answer) {
  const auto unexpected = [](std::string reason) {
    return error(ErrorKind::Corrupt, "unexpected catalogue: " + std::move(reason));
  };
  std::vector<CatalogueProduct> catalogue;
  // An answer that is not an object has no list, as one without `plugins`.
  if (!answer.is_object()) return catalogue;
  const auto list = answer.find("plugins");
  if (list == answer.end() || list->is_null()) return catalogue;
  if (!list->is_array()) return unexpected("`plugins` is not a list");
  for (const Json& item : *list) {
    if (!product_fault(item).empty()) continue;
    // These conversions to text throw on a missing or mistyped field, so the check above must stay
    // ahead of them.
    CatalogueProduct product{item.at("productId"), item.at("slug"), item.at("name"), item.value("betaOnly", false), {}};
    if (const auto platforms = item.find("platforms"); platforms != item.end() && platforms->is_object())
      for (const auto& [key, value] : platforms->items()) product.platforms.emplace(key, release_from_json(value));
    catalogue.push_back(std::move(product));
  }
  return catalogue;
}

// "drift-delay-beta" becomes "Drift Delay". Empty pieces are skipped, so doubled or outer dashes
// add no spaces, and the slug "-beta" gives an empty name.
std::string name_from_slug(std::string_view slug) {
  std::string_view rest = is_beta_slug(slug) ? slug.substr(0, slug.size() - beta_suffix.size()) : slug;
  std::string name;
  while (!rest.empty()) {
    const std::size_t dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    if (!piece.empty()) {
      if (!name.empty()) name += ' ';
      // Slugs are ASCII; the page upper-cases any first letter.
      const char first = piece.front();
      name += first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
      name += piece.substr(1);
    }
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return name;
}

// Gives the spelling under which `release_for` looks up a product's platforms: "macos-arm64"
// becomes "macos_arm64".
std::string platform_key(std::string_view platform) {
  std::string key(platform);
  for (char& c : key)
    if (c == '-') c = '_';
  return key;
}

int compare_versions(std::string_view a, std::string_view b) {
  const std::vector<double> left = version_pieces(a), right = version_pieces(b);
  for (std::size_t i = 0; i < 3; ++i) {
    const double l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
    if (l != r) return l > r ? 1 : -1;
  }
  return 0;
}

std::vector<LibraryEntry> merge_library(const std::vector<CatalogueProduct>& catalogue,
                                        const std::vector<plugins::InstalledPluginRecord>& manifest) {
  // The latest record of each slug, the slugs in the order they first appear.
  std::vector<std::string> slugs;
  // The pointers refer into `manifest`, which outlives this map. The entries returned hold copies.
  std::map<std::string, const plugins::InstalledPluginRecord*> records;
  for (const auto& record : manifest) {
    // `added` is true only the first time a slug is seen, so a later record replaces the earlier
    // one but keeps its place in the order.
    auto [at, added] = records.insert_or_assign(record.plugin_slug, &record);
    if (added) slugs.push_back(record.plugin_slug);
  }
  std::vector<LibraryEntry> library;
  for (const CatalogueProduct& product : catalogue) {
    LibraryEntry entry{product, std::nullopt, false};
    if (auto record = records.find(product.slug); record != records.end()) entry.installed = *record->second;
    library.push_back(std::move(entry));
  }
  // Matched records are removed in a pass of their own, because two products may share a slug and
  // each must find the record above. What remains has no product and becomes an orphan.
  for (const CatalogueProduct& product : catalogue) records.erase(product.slug);
  for (const std::string& slug : slugs)
    if (auto record = records.find(slug); record != records.end()) library.push_back(orphan_entry(*record->second));
  return library;
}

// Products from the catalogue are listed whether installed or not, an orphan only while it has an
// installed record.
std::vector<LibraryEntry> my_plugins_list(const std::vector<LibraryEntry>& library) {
  std::vector<LibraryEntry> listed;
  for (const LibraryEntry& entry : library)
    if (!entry.orphan || entry.installed) listed.push_back(entry);
  return listed;
}

std::vector<LibraryEntry> browse_list(const std::vector<LibraryEntry>& library) {
  std::vector<LibraryEntry> listed;
  for (const LibraryEntry& entry : library)
    if (!entry.orphan) listed.push_back(entry);
  return listed;
}

// The pointer leads into `entry` and is good only as long as that entry lives unchanged. It is
// null when the product has no release for the platform.
const PlatformRelease* release_for(const LibraryEntry& entry, std::string_view platform) {
  const auto release = entry.product.platforms.find(platform_key(platform));
  return release == entry.product.platforms.end() ? nullptr : &release->second;
}

// A release without a version, or with an empty one, counts as nothing to offer.
std::optional<std::string> available_version(const LibraryEntry& entry, std::string_view platform) {
  const PlatformRelease* release = release_for(entry, platform);
  if (!release || !release->version || release->version->empty()) return std::nullopt;
  return release->version;
}

bool update_available(const LibraryEntry& entry, std::string_view platform) {
  const auto available = available_version(entry, platform);
  // The installed version is read only after the first test has shown there is one. Only a
  // strictly newer release counts, so an installed version ahead of the catalogue is no update.
  return installed_with_version(entry) && available && compare_versions(*available, entry.installed->version) == 1;
}

CardState card_state(const LibraryEntry& entry, std::string_view platform) {
  const auto available = available_version(entry, platform);
  // This case comes first because an outdated plug-in is also an installed one. It also guarantees
  // that both versions exist before they are read.
  if (update_available(entry, platform))
    return {"Update Available", "v" + entry.installed->version + " → v" + *available + " available"};
  // An installed plug-in with no release for this platform, such as an orphan, lands here too.
  if (installed_with_version(entry)) return {"Installed", "v" + entry.installed->version + " · Up to date"};
  return {"Not Installed", available ? "v" + *available + " available" : "No release for this platform yet"};
}

std::vector<LibraryEntry> pending_list(const std::vector<LibraryEntry>& library, std::string_view platform) {
  std::vector<LibraryEntry> pending;
  for (const LibraryEntry& entry : my_plugins_list(library)) {
    // Something must be on offer, and it must be either missing here or newer than what is
    // installed. A record with an empty version counts as missing, so its product is pending.
    if (available_version(entry, platform) && (!installed_with_version(entry) || update_available(entry, platform)))
      pending.push_back(entry);
  }
  return pending;
}

Json entry_to_json(const LibraryEntry& entry, std::string_view platform) {
  const PlatformRelease* release = release_for(entry, platform);
  // The versions are reported as recorded: an empty one comes out as empty text, not null,
  // although the functions above treat it as absent.
  return {{"productId", entry.product.product_id},
          {"slug", entry.product.slug},
          {"name", entry.product.name},
          {"betaOnly", entry.product.beta_only},
          {"orphan", entry.orphan},
          {"installedVersion", entry.installed ? Json(entry.installed->version) : Json(nullptr)},
          {"availableVersion", release && release->version ? Json(*release->version) : Json(nullptr)}};
}

}  // namespace ta::account
