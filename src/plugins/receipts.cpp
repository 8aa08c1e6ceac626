#include "plugins/receipts.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view folder_name = "receipts";

Error read_failed(const fs::path& path, const std::error_code& ec) {
  return error(ErrorKind::Io, os_error_text(ec)).within("failed to read " + to_display_text(path.string()));
}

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
  return ReceiptEntry{std::move(relative), type_name(info.st_mode),
                      S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0,
                      static_cast<std::uint32_t>(info.st_mode & 07777)};
}

std::optional<ReceiptEntry> entry_from_json(const Json& json) {
  auto path = string_member(json, "path");
  auto type = string_member(json, "type");
  auto size = count_member(json, "size");
  auto mode = count_member(json, "mode");
  auto sha256 = string_member(json, "sha256");
  if (!path || !type || !size || !mode || !sha256) return std::nullopt;
  return ReceiptEntry{*path, *type, *size, static_cast<std::uint32_t>(*mode), *sha256};
}

std::optional<Receipt> receipt_from_json(const Json& json) {
  auto slug = string_member(json, "pluginSlug");
  auto installed_at = string_member(json, "installedAt");
  auto filename = string_member(json, "packageFilename");
  auto sha256 = string_member(json, "packageSha256");
  const auto bundles = json.find("bundles");
  const auto version = json.find("version");
  if (!slug || !installed_at || !filename || !sha256 || bundles == json.end() || !bundles->is_array() ||
      version == json.end() || !(version->is_null() || version->is_string()))
    return std::nullopt;
  Receipt receipt{*slug,         version->is_string() ? std::optional(version->get<std::string>()) : std::nullopt,
                  *installed_at, *filename,
                  *sha256,       {}};
  for (const Json& bundle : *bundles) {
    auto path = string_member(bundle, "path");
    const auto entries = bundle.find("entries");
    if (!path || entries == bundle.end() || !entries->is_array()) return std::nullopt;
    BundleReceipt described{*path, {}};
    for (const Json& entry : *entries) {
      auto read = entry_from_json(entry);
      if (!read) return std::nullopt;
      described.entries.push_back(std::move(*read));
    }
    receipt.bundles.push_back(std::move(described));
  }
  return receipt;
}

}  // namespace

Result<std::vector<ReceiptEntry>> walk_bundle(const fs::path& bundle) {
  std::vector<ReceiptEntry> entries;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(bundle, ec))) return entries;
  auto top = look_at(bundle, "");
  if (!top) return top.error();
  entries.push_back(std::move(top.value()));
  if (entries.front().type != "folder") return entries;
  fs::recursive_directory_iterator walk(bundle, ec), end;
  for (; !ec && walk != end; walk.increment(ec)) {
    auto entry = look_at(walk->path(), walk->path().lexically_relative(bundle).generic_string());
    if (!entry) return entry.error();
    entries.push_back(std::move(entry.value()));
  }
  if (ec) return read_failed(bundle, ec);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return entries;
}

bool same_metadata(const ReceiptEntry& recorded, const ReceiptEntry& found) {
  return recorded.path == found.path && recorded.type == found.type && recorded.mode == found.mode &&
         recorded.size == found.size;
}

bool looks_as_recorded(const fs::path& bundle, const BundleReceipt& recorded) {
  auto found = walk_bundle(bundle);
  return found && std::equal(found.value().begin(), found.value().end(), recorded.entries.begin(),
                             recorded.entries.end(), same_metadata);
}

Result<BundleReceipt> describe_bundle(const fs::path& final_path, const fs::path& source_below_unpacking,
                                      const FileDigests& digests) {
  auto entries = walk_bundle(final_path);
  if (!entries) return entries.error();
  for (ReceiptEntry& entry : entries.value()) {
    if (entry.type != "file") continue;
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

Result<fs::path> receipt_path(std::string_view plugin_slug) {
  if (auto refused = check_path_component("pluginSlug", plugin_slug); !refused) return refused.error();
  auto data = manager_data_dir();
  if (!data) return data.error();
  return data.value() / folder_name / (std::string(plugin_slug) + ".json");
}

Result<std::optional<Receipt>> read_receipt(std::string_view plugin_slug) {
  auto path = receipt_path(plugin_slug);
  if (!path) return path.error();
  const std::string lead = "failed to read receipt of '" + std::string(plugin_slug) + "'";
  std::error_code ec;
  if (!fs::exists(path.value(), ec)) return std::optional<Receipt>();
  auto text = read_file(path.value());
  if (!text) return text.error().within(lead);
  auto parsed = parse_json_text(text.value());
  if (!parsed) return parsed.error().within(lead);
  auto receipt = receipt_from_json(parsed.value());
  if (!receipt) return error(ErrorKind::Corrupt, "a member is missing or of the wrong type").within(lead);
  return receipt;
}

Result<void> write_receipt(const Receipt& receipt) {
  auto path = receipt_path(receipt.plugin_slug);
  if (!path) return path.error();
  const std::string lead = "failed to write receipt of '" + receipt.plugin_slug + "'";
  if (auto made = create_folders(path.value().parent_path()); !made) return made.error().within(lead);
  if (auto written = write_file_atomic(path.value(), to_json(receipt).dump()); !written)
    return written.error().within(lead);
  return {};
}

std::optional<Receipt> receipt_in_file(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  auto parsed = parse_json_text(text.value());
  if (!parsed) return std::nullopt;
  return receipt_from_json(parsed.value());
}

void remove_receipt(std::string_view plugin_slug) {
  auto path = receipt_path(plugin_slug);
  std::error_code ignored;
  if (path) fs::remove(path.value(), ignored);
}

}  // namespace ta::plugins
