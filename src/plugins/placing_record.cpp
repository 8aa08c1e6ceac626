/*
 * Keeps a JSON list per plug-in of the bundle paths an installation is about to place, so that
 * bundles left by an interrupted one can be found and removed. record_placing writes the list
 * before the first swap and carries over paths from an earlier record; end_placing, called once
 * placing is complete, removes the listed bundles that were not placed this time and then the
 * record. Every path read back passes RecordedBundle::check before it can reach a removal.
 */
#include "plugins/placing_record.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path_lock.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/manifest.hpp"
#include "plugins/receipts.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

// A few hundred bundle paths at most.
constexpr std::uint64_t max_record_bytes = 1 << 20;

Error damaged(std::string why) { return error(ErrorKind::Corrupt, std::move(why)); }

std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(to_display_text(path.string()));
  return texts;
}

}  // namespace

// The record lies beside the receipt, so a name that receipt_path refuses is refused here too. The
// plug-in "foo" gets foo.placing.json.
Result<fs::path> placing_record_path(const Places& places, std::string_view plugin_slug) {
  auto receipt = receipt_path(places, plugin_slug);
  if (!receipt) return receipt.error();
  return receipt.value().parent_path() / (std::string(plugin_slug) + ".placing.json");
}

Result<std::vector<RecordedBundle>> parse_placing_record(const Places& places, std::string_view text,
                                                         std::string_view plugin_slug) {
  auto parsed = parse_json_text(text);
  if (!parsed) return parsed.error();
  const Json& json = parsed.value();
  const auto slug = string_member(json, "pluginSlug");
  if (!slug) return damaged("pluginSlug is missing or not text");
  // A record copied or renamed from another plug-in must not decide what is removed for this one.
  if (*slug != plugin_slug) return damaged("pluginSlug is \"" + *slug + "\", not \"" + std::string(plugin_slug) + "\"");
  const auto bundles = json.find("bundles");
  if (bundles == json.end() || !bundles->is_array()) return damaged("bundles is missing or not a list");
  std::vector<RecordedBundle> listed;
  for (std::size_t i = 0; i < bundles->size(); ++i) {
    const Json& path = (*bundles)[i];
    if (!path.is_string()) return damaged("bundles[" + std::to_string(i) + "] is missing or not text");
    auto bundle = RecordedBundle::check(places, path.get<std::string>());
    // One refused path refuses the whole record; a shortened list is never returned.
    if (!bundle) return bundle.error();
    listed.push_back(std::move(bundle.value()));
  }
  return listed;
}

Result<std::vector<RecordedBundle>> read_placing_record(const Places& places, std::string_view plugin_slug) {
  auto file = placing_record_path(places, plugin_slug);
  if (!file) return file.error();
  const std::string shown = to_display_text(file.value().string());
  std::error_code ec;
  // No record means an empty list, not an error. The link itself is looked at, so a dangling link
  // does not pass for a missing file and goes on to the read.
  if (fs::symlink_status(file.value(), ec).type() == fs::file_type::not_found) return std::vector<RecordedBundle>();
  auto text = read_regular_file(file.value(), max_record_bytes);
  if (!text) return text.error().within(shown);
  auto listed = parse_placing_record(places, text.value(), plugin_slug);
  if (!listed) return listed.error().within(shown + " is damaged");
  return listed;
}

bool is_placing_now(const Places& places, std::string_view plugin_slug) {
  // A cache that is not the user's own holds no installation of theirs.
  const fs::path folder = download_cache_folder(places, plugin_slug);
  if (!is_own_cache_folder(places, folder.parent_path())) return false;
  auto idle = PathLock::try_acquire(folder);
  // A lock that cannot be taken because another holds it is the sign of a running installation;
  // one taken here is let go on return. The answer is true for as long as the folder is held, not
  // just during the swaps, and a failed attempt counts as not placing.
  return idle && !idle.value();
}

Result<void> record_placing(const Places& places, std::string_view plugin_slug,
                            const std::vector<fs::path>& final_paths) {
  auto file = placing_record_path(places, plugin_slug);
  if (!file) return file.error();
  // With [A, B] recorded earlier and [B, C] planned now, the new record lists B, C, A. Without the
  // merge, A would be forgotten if this installation replaced the record.
  std::vector<std::string> listed = texts_of(final_paths);
  auto earlier = read_placing_record(places, plugin_slug);
  if (!earlier)
    log::write(log::commands_target, log::Level::Warn, "replacing a placing record: " + earlier.error().message);
  else
    for (const RecordedBundle& bundle : earlier.value())
      if (std::find(listed.begin(), listed.end(), bundle.path().string()) == listed.end())
        listed.push_back(bundle.path().string());
  const std::string lead = "failed to write " + to_display_text(file.value().string());
  // The folder may not exist yet, since this runs before the receipt is written.
  if (auto made = create_folders(file.value().parent_path()); !made) return made.error().within(lead);
  const Json record{{"pluginSlug", plugin_slug}, {"bundles", listed}};
  if (auto written = write_file_atomic(file.value(), record.dump()); !written) return written.error().within(lead);
  return {};
}

Result<void> end_placing(const Places& places, std::string_view plugin_slug, const std::vector<fs::path>& placed) {
  auto file = placing_record_path(places, plugin_slug);
  if (!file) return file.error();
  auto listed = read_placing_record(places, plugin_slug);
  // A damaged record can name nothing to remove.
  if (!listed) log::write(log::commands_target, log::Level::Warn, "removing " + listed.error().message);
  const std::vector<std::string> kept = texts_of(placed);
  std::vector<RecordedBundle> left_over;
  // With B, C, A recorded and B, C placed, only A is left over. An unreadable record leaves
  // nothing over, and just its file is removed.
  for (const RecordedBundle& bundle : listed ? listed.value() : std::vector<RecordedBundle>{})
    if (std::find(kept.begin(), kept.end(), bundle.path().string()) == kept.end()) left_over.push_back(bundle);
  if (!left_over.empty()) {
    // A bundle of that name may be another plug-in's, which stays.
    auto records = load_manifest(places);
    // Without the manifest nobody can tell whose a bundle is, so nothing is removed and the record
    // stays for a later call.
    if (!records) return records.error();
    for (const InstalledPluginRecord& record : records.value())
      if (base_slug(record.plugin_slug) != plugin_slug)
        std::erase_if(left_over, [&](const RecordedBundle& bundle) {
          // Only records of other plug-ins protect a path; this plug-in's own are passed over
          // above, or its left-over bundles could never go.
          return std::find(record.install_paths.begin(), record.install_paths.end(), bundle.path().string()) !=
                 record.install_paths.end();
        });
  }
  for (const RecordedBundle& bundle : left_over) {
    auto removed = remove_installed_bundle(bundle);
    // Returning before the record is deleted keeps the remaining paths listed, so a later
    // installation can finish the removal.
    if (!removed) return removed.error().within("failed removing " + to_display_text(bundle.path().string()));
  }
  std::error_code ignored;
  // A record that cannot be deleted is no failure: its paths are merged into the next one and
  // compared again.
  fs::remove(file.value(), ignored);
  return {};
}

}  // namespace ta::plugins
