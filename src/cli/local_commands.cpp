#include <algorithm>
#include <set>

#include "base/record.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "plugins/history.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"

namespace ta::cli {
namespace {

std::string folder_text(const std::filesystem::path& folder) { return to_display_text(folder.string()); }

// The slugs the plug-ins' files are kept under, of the given ones or of every
// installed record, each once, in the order given. A given one that is not
// installed is reported (a beta build's files are the release's, so either
// name reaches them).
std::vector<std::string> file_slugs(const Places& places, const std::vector<std::string>& given, Report& report) {
  std::vector<std::string> unique;
  auto manifest = plugins::load_manifest(places);
  if (!manifest) {
    report.failure("verify", manifest.error());
    return unique;
  }
  std::vector<std::string> installed;
  for (const auto& record : manifest.value()) installed.push_back(plugins::base_slug(record.plugin_slug));
  std::set<std::string> seen;
  for (const std::string& slug : given.empty() ? installed : given) {
    const std::string files_slug = plugins::base_slug(slug);
    if (std::find(installed.begin(), installed.end(), files_slug) == installed.end())
      report.failure(slug, plugins::not_in_manifest(slug));
    else if (seen.insert(files_slug).second)
      unique.push_back(files_slug);
  }
  return unique;
}

std::string status_text(const std::string& status) {
  if (status == plugins::verified_ok) return "intact";
  if (status == plugins::verified_missing) return "files missing";
  if (status == plugins::verified_modified) return "files changed";
  return "no record of its files";
}

}  // namespace

void folders(Report& report, const Places& places, const std::optional<std::string>& vst3,
             const std::optional<std::string>& au) {
  if (vst3 || au) {
    const auto chosen = [](const std::string& folder) {
      return folder.empty() ? std::nullopt : std::optional<std::string>(folder);
    };
    auto saved = plugins::update_settings(places, [&](plugins::ManagerConfig& config) {
      if (vst3) config.custom_vst3_path = chosen(*vst3);
      if (au) config.custom_au_path = chosen(*au);
    });
    if (!saved) return report.failure("folders", saved.error());
    report.mark_changed();
  }
  auto shown = plugins::plugin_folders(places);
  if (!shown) return report.failure("folders", shown.error());
  const std::string vst3_folder = folder_text(shown.value().vst3), au_folder = folder_text(shown.value().au);
  report.event("folders", {{"vst3", vst3_folder}, {"au", au_folder}},
               "VST3 folder: " + vst3_folder + "\nAU folder:   " + au_folder);
}

void verify(Report& report, const Places& places, const std::vector<std::string>& given, bool deep) {
  for (const std::string& slug : file_slugs(places, given, report)) {
    auto checked = plugins::verify_installed_plugin(places, slug, deep);
    if (!checked) {
      report.failure(slug, checked.error());
      continue;
    }
    const plugins::VerifyReport& result = checked.value();
    std::string line = slug + ": " + status_text(result.status);
    for (const plugins::BundleCheck& bundle : result.bundles) {
      for (const auto& [label, paths] : {std::pair{"missing", &bundle.missing}, std::pair{"changed", &bundle.changed},
                                         std::pair{"added", &bundle.added}})
        for (const std::string& path : *paths)
          line += "\n  " + std::string(label) + ": " + bundle.path + (path.empty() ? "" : "/" + path);
    }
    Json fields = to_json(result);
    fields["slug"] = slug;
    report.event("verified", fields, line);
    if (plugins::is_damaged(result)) report.mark_failed();
  }
}

void uninstall(Report& report, engine::Engine& engine, const std::vector<std::string>& slugs) {
  for (const std::string& slug : slugs) {
    const auto before = plugins::installed_version(engine.places(), slug);
    auto removed = plugins::uninstall(engine.places(), slug);
    engine.note_change({plugins::by_program, plugins::change::uninstall, slug, before}, removed);
    if (!removed) {
      report.failure(slug, removed.error());
      continue;
    }
    report.mark_changed();
    std::string line = "uninstalled " + slug;
    for (const std::string& path : removed.value()) line += "\n  removed " + path;
    report.event("uninstalled", {{"slug", slug}, {"removed", removed.value()}}, line);
  }
}

void history(Report& report, const engine::Engine& engine, std::size_t count) {
  const std::filesystem::path file = engine.places().history_file;
  auto entries = plugins::read_history(file, count);
  if (!entries) return report.failure("history", entries.error().within("cannot read " + file.string()));
  if (entries.value().empty() && !report.json) report.event("summary", {}, "No changes yet.");
  for (const plugins::HistoryEntry& entry : entries.value())
    report.event("change", to_json(entry), plugins::history_line(entry));
}

}  // namespace ta::cli
