/*
 * Turns installed bundles into JSON receipts and back, and tells whether a bundle on disk still
 * matches its receipt. walk_bundle lists a bundle's entries; describe_bundle adds file digests to
 * that list for a new receipt, and looks_as_recorded compares a fresh list with a recorded one.
 * Writing goes through to_json and write_receipt. Reading goes from read_receipt through
 * read_receipt_file to parse_receipt, where one MemberReader is passed down and keeps the first
 * refusal, so a receipt comes back fully checked or as an error. No state is shared between calls.
 */
#include "plugins/receipts.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "plugins/recorded_bundle.hpp"
#include "plugins/settings.hpp"
#include "trust/release_keys.hpp"
#include "trust/release_statement.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view folder_name = "receipts";

Error read_failed(const fs::path& path, const std::error_code& ec) {
  return error(ErrorKind::Io, os_error_text(ec)).within("failed to read " + to_display_text(path.string()));
}

// These four words go into receipts, and entry_from_json refuses others, so both lists must change
// together.
const char* type_name(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return "folder";
    case S_IFREG: return "file";
    case S_IFLNK: return "link";
    default: return "other";
  }
}

// The entry at `path`, named `relative`, as it is now; links are not followed.
// One lstat an entry: a walk of thousands of files is mostly these calls.
Result<ReceiptEntry> look_at(const fs::path& path, std::string relative) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return error(ErrorKind::Io, last_os_error_text()).within("failed to read " + to_display_text(path.string()));
  // Sizes other than a regular file's are recorded as 0: a folder's st_size depends on the file
  // system, and same_metadata compares sizes. The mask drops the type bits, so a file's 0100755 is
  // kept as 0755.
  return ReceiptEntry{std::move(relative), type_name(info.st_mode),
                      S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0,
                      static_cast<std::uint32_t>(info.st_mode & 07777)};
}

// A receipt is a few megabytes at most even for a bundle of many thousand files.
constexpr std::uint64_t max_receipt_bytes = 32 << 20;

// Reads the members of a receipt's objects. The first member that is missing,
// of the wrong type or refused is remembered, named by where it sits
// ("bundles[0].entries[2].size"); what is read after it reads as empty.
class MemberReader {
 public:
  // On failure the caller gets an empty string and carries on, so a value read here means nothing
  // until failed() has been asked.
  std::string text(const Json& object, const std::string& where, std::string_view key) {
    if (auto value = string_member(object, key)) return *value;
    refuse(where + std::string(key) + " is missing or not text");
    return {};
  }
  // Null is a valid answer and gives nullopt without a refusal; an absent member gives nullopt too
  // but is refused.
  std::optional<std::string> text_or_null(const Json& object, const std::string& where, std::string_view key) {
    const auto value = object.is_object() ? object.find(key) : object.end();
    if (value != object.end() && value->is_string()) return value->get<std::string>();
    if (value == object.end() || !value->is_null())
      refuse(where + std::string(key) + " is missing or not text or null");
    return std::nullopt;
  }
  std::uint64_t count(const Json& object, const std::string& where, std::string_view key) {
    if (auto value = count_member(object, key)) return *value;
    refuse(where + std::string(key) + " is missing or not a whole number");
    return 0;
  }
  const Json& list(const Json& object, const std::string& where, std::string_view key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json none = Json::array();
    const auto value = object.is_object() ? object.find(key) : object.end();
    if (value != object.end() && value->is_array()) return *value;
    refuse(where + std::string(key) + " is missing or not a list");
    return none;
  }
  // Later refusals are dropped, since they may only follow from the first one's empty value.
  void refuse(std::string why) {
    if (!failure_) failure_ = std::move(why);
  }
  bool failed() const { return failure_.has_value(); }
  // Call only when failed() is true: it dereferences failure_.
  Error error() const { return ta::error(ErrorKind::Corrupt, *failure_); }

 private:
  std::optional<std::string> failure_;
};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// `where` is the prefix for messages and ends in a dot, such as "bundles[0].entries[2].". An empty
// path is accepted because walk_bundle records the bundle itself under it.
ReceiptEntry entry_from_json(MemberReader& read, const Json& json, const std::string& where) {
  ReceiptEntry entry;
  entry.path = read.text(json, where, "path");
  if (!entry.path.empty() && (entry.path.starts_with('/') || !is_plain_steps(entry.path)))
    read.refuse(where + "path is not a plain relative path: " + in_quotes(entry.path));
  entry.type = read.text(json, where, "type");
  if (!read.failed() && entry.type != "folder" && entry.type != "file" && entry.type != "link" && entry.type != "other")
    read.refuse(where + "type is not one of folder, file, link, other: " + in_quotes(entry.type));
  entry.size = read.count(json, where, "size");
  const std::uint64_t mode = read.count(json, where, "mode");
  // Checked before the cast narrows it to 32 bits: 4294967789 would otherwise turn into 493, which
  // is 0755.
  if (mode > 07777) read.refuse(where + "mode is not permission bits");
  entry.mode = static_cast<std::uint32_t>(mode);
  entry.sha256 = read.text(json, where, "sha256");
  // Empty is allowed because describe_bundle gives digests to files only; folders and links have
  // none.
  if (!entry.sha256.empty() && !is_hex_sha256(entry.sha256))
    read.refuse(where + "sha256 is not a SHA-256 digest or empty");
  return entry;
}

// Checks form only: both texts must be non-empty base64 within their limits. The signature is not
// compared with the statement here.
trust::SignedStatement release_from_json(MemberReader& read, const Json& json) {
  if (!json.is_object()) {
    read.refuse("release is not an object");
    return {};
  }
  trust::SignedStatement release{read.text(json, "release.", "statement"), read.text(json, "release.", "signature")};
  const auto refuse_unless_base64 = [&](const std::string& text, std::string_view key, std::size_t limit) {
    // The length is tested before decoding, so an overlong text is refused without being decoded.
    if (!read.failed() && (text.empty() || text.size() > limit || !trust::base64_decode(text)))
      read.refuse("release." + std::string(key) + " is not base64 of at most " + std::to_string(limit) + " characters");
  };
  refuse_unless_base64(release.statement, "statement", trust::max_statement_text);
  refuse_unless_base64(release.signature, "signature", trust::max_signature_text);
  return release;
}

}  // namespace

// The explicit template argument below selects the general conversion; a plain to_json(receipt)
// would call this function again without end. "release" is written only when there is one, and
// parse_receipt takes its absence as none.
Json to_json(const Receipt& receipt) {
  Json json = ta::to_json<Receipt>(receipt);
  if (receipt.release) json["release"] = ta::to_json(*receipt.release);
  return json;
}

// A missing bundle gives an empty list, not an error. Otherwise the first entry is the bundle
// itself with an empty path, and it stays first after sorting. Digests are left empty.
Result<std::vector<ReceiptEntry>> walk_bundle(const fs::path& bundle) {
  std::vector<ReceiptEntry> entries;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(bundle, ec))) return entries;
  auto top = look_at(bundle, "");
  if (!top) return top.error();
  entries.push_back(std::move(top.value()));
  // A single file or a link is its own only entry; a link's target is not walked.
  if (entries.front().type != "folder") return entries;
  fs::recursive_directory_iterator walk(bundle, ec), end;
  for (; !ec && walk != end; walk.increment(ec)) {
    auto entry = look_at(walk->path(), walk->path().lexically_relative(bundle).generic_string());
    if (!entry) return entry.error();
    entries.push_back(std::move(entry.value()));
  }
  // An error also ends the loop above, so without this test a partly walked bundle would pass for
  // a complete one.
  if (ec) return read_failed(bundle, ec);
  // Directory order is unspecified, while looks_as_recorded compares entries position by position.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return entries;
}

// Leaves out sha256, which walk_bundle does not compute: comparing it would make every recorded
// file differ.
bool same_metadata(const ReceiptEntry& recorded, const ReceiptEntry& found) {
  return recorded.path == found.path && recorded.type == found.type && recorded.mode == found.mode &&
         recorded.size == found.size;
}

// A bundle that cannot be walked counts as not matching. Both ends are given to std::equal, so an
// added or missing entry also fails: 4 found against 3 recorded is false.
bool looks_as_recorded(const fs::path& bundle, const BundleReceipt& recorded) {
  auto found = walk_bundle(bundle);
  return found && std::equal(found.value().begin(), found.value().end(), recorded.entries.begin(),
                             recorded.entries.end(), same_metadata);
}

// Lists the bundle where it was placed, but takes digests by each file's path in the unpacked
// source: with source "A.vst3", the entry "Contents/x" is looked up as "A.vst3/Contents/x". Only
// files missing from `digests` are read again and hashed.
Result<BundleReceipt> describe_bundle(const fs::path& final_path, const fs::path& source_below_unpacking,
                                      const FileDigests& digests) {
  auto entries = walk_bundle(final_path);
  if (!entries) return entries.error();
  for (ReceiptEntry& entry : entries.value()) {
    if (entry.type != "file") continue;
    // Appending an empty path would add a trailing slash, and the key of a single-file bundle
    // would not be found.
    const fs::path source = entry.path.empty() ? source_below_unpacking : source_below_unpacking / entry.path;
    if (auto known = digests.find(source.lexically_normal().generic_string()); known != digests.end()) {
      entry.sha256 = known->second;
      continue;
    }
    const fs::path placed = entry.path.empty() ? final_path : final_path / entry.path;
    auto read = file_sha256(placed);
    if (!read) return read.error().within("failed to read " + to_display_text(placed.string()));
    entry.sha256 = std::move(read.value());
  }
  return BundleReceipt{to_display_text(final_path.string()), std::move(entries.value())};
}

// The slug becomes a file name, so it is checked before a path is built from it.
Result<fs::path> receipt_path(const Places& places, std::string_view plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  auto data = manager_data_dir(places);
  if (!data) return data.error();
  return data.value() / folder_name / (std::string(plugin_slug) + ".json");
}

Result<Receipt> parse_receipt(const Places& places, std::string_view text, std::string_view plugin_slug) {
  auto parsed = parse_json_text(text);
  if (!parsed) return parsed.error();
  const Json& json = parsed.value();
  MemberReader read;
  Receipt receipt;
  receipt.plugin_slug = read.text(json, "", "pluginSlug");
  if (!read.failed() && receipt.plugin_slug != plugin_slug)
    read.refuse("pluginSlug is " + in_quotes(receipt.plugin_slug) + ", not " + in_quotes(plugin_slug));
  receipt.version = read.text_or_null(json, "", "version");
  receipt.installed_at = read.text(json, "", "installedAt");
  receipt.package_filename = read.text(json, "", "packageFilename");
  // revert_to_previous_version joins this name to the download cache folder, so it must be a
  // single path component.
  if (auto refused = check_path_component("packageFilename", receipt.package_filename); !refused)
    read.refuse(refused.error().message);
  receipt.package_sha256 = read.text(json, "", "packageSha256");
  if (!is_hex_sha256(receipt.package_sha256)) read.refuse("packageSha256 is not a SHA-256 digest");
  const Json& bundles = read.list(json, "", "bundles");
  for (std::size_t i = 0; i < bundles.size() && !read.failed(); ++i) {
    const std::string where = "bundles[" + std::to_string(i) + "].";
    BundleReceipt& bundle = receipt.bundles.emplace_back();
    bundle.path = read.text(bundles[i], where, "path");
    // Recorded paths later decide what a revert replaces or removes, so one that RecordedBundle
    // refuses makes the whole receipt damaged.
    if (!read.failed())
      if (auto checked = RecordedBundle::check(places, bundle.path); !checked) read.refuse(checked.error().message);
    const Json& entries = read.list(bundles[i], where, "entries");
    for (std::size_t j = 0; j < entries.size() && !read.failed(); ++j)
      bundle.entries.push_back(entry_from_json(read, entries[j], where + "entries[" + std::to_string(j) + "]."));
  }
  // Optional, but a "release" of null is refused, as it is not an object.
  if (const auto release = json.find("release"); release != json.end() && !read.failed())
    receipt.release = release_from_json(read, *release);
  if (read.failed()) return read.error();
  return receipt;
}

// Three outcomes to keep apart: no file gives an empty optional, a file that cannot be read or
// parsed gives an error, and anything else the receipt. kept_version skips a folder on the first
// but stops on the second.
Result<std::optional<Receipt>> read_receipt_file(const Places& places, const fs::path& file,
                                                 std::string_view plugin_slug) {
  const std::string shown = to_display_text(file.string());
  std::error_code ec;
  // The link itself is looked at, so a dangling link is not taken for a missing receipt.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<Receipt>();
  auto text = read_regular_file(file, max_receipt_bytes);
  if (!text) return text.error().within(shown);
  auto receipt = parse_receipt(places, text.value(), plugin_slug);
  if (!receipt) return receipt.error().within(shown + " is damaged");
  return std::optional(std::move(receipt.value()));
}

Result<std::optional<Receipt>> read_receipt(const Places& places, std::string_view plugin_slug) {
  auto path = receipt_path(places, plugin_slug);
  if (!path) return path.error();
  auto receipt = read_receipt_file(places, path.value(), plugin_slug);
  if (!receipt) return receipt.error().within("failed to read receipt of '" + std::string(plugin_slug) + "'");
  return receipt;
}

// The folder is created first, as the first receipt may be written before it exists.
Result<void> write_receipt(const Places& places, const Receipt& receipt) {
  auto path = receipt_path(places, receipt.plugin_slug);
  if (!path) return path.error();
  const std::string lead = "failed to write receipt of '" + receipt.plugin_slug + "'";
  if (auto made = create_folders(path.value().parent_path()); !made) return made.error().within(lead);
  if (auto written = write_file_atomic(path.value(), to_json(receipt).dump()); !written)
    return written.error().within(lead);
  return {};
}

// Best effort: a refused slug or a failed removal goes unreported. revert_to_previous_version
// calls it when the restored receipt cannot be written, so that the replaced version's receipt
// does not go on describing the bundles.
void remove_receipt(const Places& places, std::string_view plugin_slug) {
  auto path = receipt_path(places, plugin_slug);
  std::error_code ignored;
  if (path) fs::remove(path.value(), ignored);
}

}  // namespace ta::plugins
