#include "cli/pack_file.hpp"

#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace ta::cli {
namespace {

constexpr std::string_view unreadable = "cannot read the pack";

// The entry, or why it cannot be used.
Result<PackEntry> entry_from_json(const Json& json) {
  const auto refused = [](std::string reason) { return error(ErrorKind::Corrupt, std::move(reason)); };
  if (!json.is_object()) return refused("not an object");
  PackEntry entry;
  for (auto [key, member] :
       {std::pair{"slug", &entry.slug}, std::pair{"version", &entry.version}, std::pair{"platform", &entry.platform},
        std::pair{"sha256", &entry.sha256}, std::pair{"file", &entry.file}}) {
    auto text = string_member(json, key);
    if (!text || text->empty()) return refused(std::string("`") + key + "` is missing");
    *member = std::move(*text);
  }
  entry.product = string_member(json, "product").value_or("");
  entry.name = string_member(json, "name").value_or(entry.slug);
  entry.beta_only = json.value("betaOnly", false);
  auto size = count_member(json, "size");
  if (!size) return refused("`size` is missing");
  entry.size = *size;
  // The names come from a shared folder: each must stay one plain name.
  if (auto plain = check_path_component("slug", entry.slug); !plain) return plain.error();
  if (auto plain = check_path_component("file", entry.file); !plain) return plain.error();
  return entry;
}

}  // namespace

Result<PackContents> read_pack(const std::filesystem::path& folder) {
  auto text = read_file(folder / pack_file_name);
  if (!text) return text.error().within(unreadable);
  auto json = parse_json_text(text.value());
  if (!json) return json.error().within(unreadable);
  const Json& pack = json.value();
  const auto format = pack.is_object() ? count_member(pack, "format") : std::nullopt;
  if (!format) return error(ErrorKind::Corrupt, "no `format` in pack.json").within(unreadable);
  if (*format > static_cast<std::uint64_t>(pack_format))
    return error(ErrorKind::Corrupt, "format " + std::to_string(*format) + " is newer than this program reads")
        .within(unreadable);
  const auto plugins = pack.find("plugins");
  if (plugins == pack.end() || !plugins->is_array())
    return error(ErrorKind::Corrupt, "no `plugins` list in pack.json").within(unreadable);

  PackContents contents;
  for (std::size_t index = 0; index < plugins->size(); ++index) {
    const Json& item = (*plugins)[index];
    auto entry = entry_from_json(item);
    if (entry) {
      contents.entries.push_back(std::move(entry.value()));
      continue;
    }
    const auto slug = item.is_object() ? string_member(item, "slug") : std::nullopt;
    contents.refused.emplace_back(slug && !slug->empty() ? *slug : "entry " + std::to_string(index + 1),
                                  "unusable pack entry: " + entry.error().message);
  }
  return contents;
}

Result<void> write_pack(const std::filesystem::path& folder, const std::vector<PackEntry>& entries) {
  const Json pack{{"format", pack_format},
                  {"exportedAt", now_iso_utc()},
                  {"managerVersion", app_info::version},
                  {"plugins", to_json(entries)}};
  auto text = to_indented_text(pack);
  if (!text) return text.error();
  return write_file_atomic(folder / pack_file_name, text.value() + "\n");
}

}  // namespace ta::cli
