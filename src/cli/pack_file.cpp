/*
 * Turns pack.json into entries and entries into pack.json. Reading goes from size-limited text to
 * JSON, then to the format number and the `plugins` array, and a failure in one of these refuses
 * the whole pack. After that each item is parsed by itself and lands either among the entries or,
 * with its reason, among the refused. The name check that ends the parsing is also the one export
 * runs on entries it builds from the service's answers.
 */
#include "cli/pack_file.hpp"

#include "account/service.hpp"
#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace ta::cli {
namespace {

// Far more than any pack lists; what is larger is not a pack.json.
constexpr std::size_t max_pack_bytes = 16 << 20;

// The entry's signed statement: both of its texts, or neither.
Result<std::optional<trust::SignedStatement>> release_from_json(const Json& json) {
  auto statement = optional_text_member(json, "statement"), signature = optional_text_member(json, "signature");
  if (!statement) return statement.error();
  if (!signature) return signature.error();
  // From here on an absent text and an empty one are the same: an empty `statement` with no
  // `signature` makes an entry without a release, not a corrupt one.
  std::string statement_text = statement.value().value_or(""), signature_text = signature.value().value_or("");
  const auto corrupt = [](std::string_view key, std::string_view reason) {
    return error(ErrorKind::Corrupt, "`" + std::string(key) + "` " + std::string(reason));
  };
  if (statement_text.size() > trust::max_statement_text) return corrupt("statement", "is too long");
  if (signature_text.size() > trust::max_signature_text) return corrupt("signature", "is too long");
  if (statement_text.empty() && signature_text.empty()) return std::optional<trust::SignedStatement>();
  if (statement_text.empty()) return corrupt("statement", "is missing");
  if (signature_text.empty()) return corrupt("signature", "is missing");
  return std::optional(trust::SignedStatement{std::move(statement_text), std::move(signature_text)});
}

// The entry, or why it cannot be used.
Result<PackEntry> entry_from_json(const Json& json) {
  const auto refused = [](const char* key, std::string_view reason) {
    return error(ErrorKind::Corrupt, "`" + std::string(key) + "` " + std::string(reason));
  };
  if (!json.is_object()) return error(ErrorKind::Corrupt, "not an object");
  // The member `key`, nullptr when it is absent or null.
  const auto member = [&json](const char* key) -> const Json* {
    const auto found = json.find(key);
    return found == json.end() || found->is_null() ? nullptr : &*found;
  };

  PackEntry entry;
  // These five are required, and an empty text counts as missing: an empty `file`, for one, would
  // make the package's path the pack's folder itself. The first one at fault, in this order, is
  // the one the message names.
  for (auto [key, field] :
       {std::pair{"slug", &entry.slug}, std::pair{"version", &entry.version}, std::pair{"platform", &entry.platform},
        std::pair{"sha256", &entry.sha256}, std::pair{"file", &entry.file}}) {
    auto value = optional_text_member(json, key);
    if (!value) return value.error();
    if (!value.value() || value.value()->empty()) return refused(key, "is missing");
    *field = std::move(*value.value());
  }
  auto product = optional_text_member(json, "product"), name = optional_text_member(json, "name");
  if (!product) return product.error();
  if (!name) return name.error();
  entry.product = product.value().value_or("");
  // The slug stands in only when the name is absent; an empty name stays empty.
  entry.name = name.value().value_or(entry.slug);
  const Json* beta_only = member("betaOnly");
  // Takes a JSON boolean and nothing that merely resembles one: 1 and "true" are refused, and so
  // are null and an absent member.
  if (!beta_only || !beta_only->is_boolean()) return refused("betaOnly", "must be true or false");
  entry.beta_only = beta_only->get<bool>();
  // Asked apart from the conversion below, so that an absent or null size reads "is missing" and a
  // wrong one, such as "12", gets its own message.
  if (!member("size")) return refused("size", "is missing");
  auto size = count_member(json, "size");
  if (!size) return refused("size", "must be a whole number of bytes");
  entry.size = *size;
  auto release = release_from_json(json);
  if (!release) return release.error();
  entry.release = std::move(release.value());
  // Import joins `file` to the pack's folder without checking it again, so no entry may leave here
  // without passing this.
  if (auto plain = check_pack_names(entry); !plain) return plain.error();
  return entry;
}

}  // namespace

Json pack_entry_json(const PackEntry& entry) {
  // PackEntry::fields() does not cover `release`, so its two texts are added by hand; otherwise an
  // entry read and written back would lose its statement.
  Json json = to_json(entry);
  if (entry.release) json.update({{"statement", entry.release->statement}, {"signature", entry.release->signature}});
  return json;
}

Result<void> check_pack_names(const PackEntry& entry) {
  if (auto plain = check_path_component("slug", entry.slug); !plain) return plain.error();
  return check_path_component("file", entry.file);
}

Result<PackContents> read_pack(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / pack_file_name;
  const std::string unreadable = "cannot read the pack: " + file.string();
  auto text = read_regular_file(file, max_pack_bytes);
  if (!text) return text.error().within(unreadable);
  auto json = parse_json_text(text.value());
  if (!json) return json.error().within(unreadable);
  const Json& pack = json.value();
  // A top level that is not an object ends in the same "no `format`" message, so past this test
  // `pack` is known to be an object.
  const auto format = pack.is_object() ? count_member(pack, "format") : std::nullopt;
  if (!format) return error(ErrorKind::Corrupt, "no `format`").within(unreadable);
  // With pack_format at 1, a pack of format 2 is refused whole, before its entries are looked at.
  if (*format > static_cast<std::uint64_t>(pack_format))
    return error(ErrorKind::Corrupt, "format " + std::to_string(*format) + " is newer than this program reads")
        .within(unreadable);
  const auto plugins = pack.find("plugins");
  if (plugins == pack.end() || !plugins->is_array())
    return error(ErrorKind::Corrupt, "no `plugins` list").within(unreadable);

  PackContents contents;
  for (std::size_t index = 0; index < plugins->size(); ++index) {
    const Json& item = (*plugins)[index];
    auto entry = entry_from_json(item);
    if (entry) {
      contents.entries.push_back(std::move(entry.value()));
      continue;
    }
    // Names the refused item by its slug if that much can be read, else by its place counted from
    // 1: the item at index 2 becomes "entry 3".
    const auto slug = item.is_object() ? string_member(item, "slug") : std::nullopt;
    contents.refused.emplace_back(slug && !slug->empty() ? *slug : "entry " + std::to_string(index + 1),
                                  "unusable pack entry: " + entry.error().message);
  }
  return contents;
}

Result<void> write_pack(const std::filesystem::path& folder, const std::vector<PackEntry>& entries) {
  Json listed = Json::array();
  for (const PackEntry& entry : entries) listed.push_back(pack_entry_json(entry));
  // The time and the program's version are those of this write, also for entries kept from an
  // earlier export.
  const Json pack{{"format", pack_format},
                  {"exportedAt", now_iso_utc()},
                  {"managerVersion", app_info::version},
                  {"plugins", std::move(listed)}};
  // The whole text exists before the file is touched, so a failure here leaves the earlier
  // pack.json in place.
  auto text = to_indented_text(pack);
  if (!text) return text.error();
  return write_file_atomic(folder / pack_file_name, text.value() + "\n");
}

}  // namespace ta::cli
