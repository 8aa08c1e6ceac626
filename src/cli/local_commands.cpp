/*
 * Works on what is already on this computer: the plug-in folders, the installed files, the
 * manifest and the history. verify first resolves names to sets of files and then checks each set,
 * while uninstall takes its slugs as given. Results and errors go through the report, except in
 * installed_slugs, which writes bare lines to a stream. Only folders, when given a path, and
 * uninstall change anything, and both mark the run as changed once that has succeeded.
 */
#include <algorithm>
#include <optional>
#include <set>

#include "base/record.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/installed.hpp"
#include "plugins/history.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"

namespace ta::cli {
namespace {

std::string folder_text(const std::filesystem::path& folder) { return to_display_text(folder.string()); }

// A plug-in to check: the slug its files are kept under, and the installed
// record's slug, as `list` names it.
struct Checked {
  std::string files_slug;
  std::string slug;
};

// The plug-ins to check, of the given names or of every installed record,
// each set of files once, in the order given. A given name that is not
// installed is reported. A beta build's files are the release's, so either
// name reaches them; they are named by the installed record's slug (the one
// given, when it is installed; else the last record sharing the files).
std::vector<Checked> plugins_to_check(const Places& places, const std::vector<std::string>& given, Report& report) {
  std::vector<Checked> chosen;
  auto manifest = load_manifest_naming_it(places);
  if (!manifest) {
    report.failure("verify", manifest.error());
    return chosen;
  }
  std::vector<std::string> installed;
  for (const auto& record : manifest.value()) installed.push_back(record.plugin_slug);
  const auto record_slug = [&](const std::string& name) -> std::optional<std::string> {
    // An exact match comes first, so that with both "echo" and "echo-beta" installed each name
    // keeps its own record. If "echo" alone is installed, "echo-beta" falls through to the search
    // below and is shown as "echo".
    if (std::find(installed.begin(), installed.end(), name) != installed.end()) return name;
    // Searches backwards, which makes the last record in the manifest win among those sharing the
    // files.
    const auto sharing = std::find_if(installed.rbegin(), installed.rend(), [&](const std::string& slug) {
      return plugins::base_slug(slug) == plugins::base_slug(name);
    });
    return sharing == installed.rend() ? std::nullopt : std::optional(*sharing);
  };
  // Holds base slugs, not the names given: "echo" and "echo-beta" share one, so the second is
  // dropped silently and the files are not checked twice.
  std::set<std::string> seen;
  for (const std::string& name : given.empty() ? installed : given) {
    const auto slug = record_slug(name);
    if (!slug)
      report.failure(name, plugins::not_in_manifest(name));
    else if (seen.insert(plugins::base_slug(*slug)).second)
      chosen.push_back({plugins::base_slug(*slug), *slug});
  }
  return chosen;
}

// A status other than these three, a new one included, reads as having no record.
std::string status_text(const std::string& status) {
  if (status == plugins::verified_ok) return "intact";
  if (status == plugins::verified_missing) return "files missing";
  if (status == plugins::verified_modified) return "files changed";
  return "no record of its files";
}

}  // namespace

void folders(Report& report, const Places& places, const std::optional<std::string>& vst3,
             const std::optional<std::string>& au) {
  // An absent option leaves its folder alone, while an empty string clears the custom path. So
  // vst3 = "" with no au resets the VST3 folder and keeps the AU one.
  if (vst3 || au) {
    const auto chosen = [](const std::string& folder) {
      return folder.empty() ? std::nullopt : std::optional<std::string>(folder);
    };
    // Both folders change in a single update, and a failed save returns before anything is shown.
    auto saved = plugins::update_settings(places, [&](plugins::ManagerConfig& config) {
      if (vst3) config.custom_vst3_path = chosen(*vst3);
      if (au) config.custom_au_path = chosen(*au);
    });
    if (!saved) return report.failure("folders", saved.error());
    report.mark_changed();
  }
  // Asked for after the save, so that the folders shown are those now in effect; without options
  // this is all the command does.
  auto shown = plugins::plugin_folders(places);
  if (!shown) return report.failure("folders", shown.error());
  const std::string vst3_folder = folder_text(shown.value().vst3), au_folder = folder_text(shown.value().au);
  report.event("folders", {{"vst3", vst3_folder}, {"au", au_folder}},
               "VST3 folder: " + vst3_folder + "\nAU folder:   " + au_folder);
}

void verify(Report& report, const Places& places, const std::vector<std::string>& given, bool deep) {
  for (const auto& [files_slug, slug] : plugins_to_check(places, given, report)) {
    auto checked = plugins::verify_installed_plugin(places, files_slug, deep);
    if (!checked) {
      report.failure(slug, checked.error());
      continue;
    }
    const plugins::VerifyReport& result = checked.value();
    std::string line = slug + ": " + status_text(result.status);
    for (const plugins::BundleCheck& bundle : result.bundles) {
      // An empty path stands for the bundle itself. For a bundle at /P/Echo.vst3, a missing
      // "Contents/a" prints /P/Echo.vst3/Contents/a and a missing "" prints /P/Echo.vst3.
      for (const auto& [label, paths] : {std::pair{"missing", &bundle.missing}, std::pair{"changed", &bundle.changed},
                                         std::pair{"added", &bundle.added}})
        for (const std::string& path : *paths)
          line += "\n  " + std::string(label) + ": " + bundle.path + (path.empty() ? "" : "/" + path);
    }
    Json fields = to_json(result);
    // Set after the conversion, so that the JSON carries the installed record's slug, the same one
    // the text line begins with.
    fields["slug"] = slug;
    report.event("verified", fields, line);
    // The check itself worked, so damage is no reported failure; the event already describes it
    // and the run is just marked as failed.
    if (plugins::is_damaged(result)) report.mark_failed();
  }
}

void uninstall(Report& report, engine::Engine& engine, const std::vector<std::string>& slugs) {
  // A manifest that cannot be read fails every uninstall: the error then names its path.
  const auto manifest = load_manifest_naming_it(engine.places());
  // Each slug stands alone: a failure is reported and the next one is still tried.
  for (const std::string& slug : slugs) {
    // Read while the record still exists, since a successful uninstall takes it away and the
    // history needs the version that was removed.
    const auto before = plugins::installed_version(engine.places(), slug);
    auto removed = plugins::uninstall(engine.places(), slug);
    // Noted before the result is tested, so that a failed uninstall is passed to the history too.
    engine.note_change({plugins::by_program, plugins::change::uninstall, slug, before}, removed);
    if (!removed) {
      report.failure(slug, manifest ? removed.error() : manifest.error());
      continue;
    }
    report.mark_changed();
    for (const std::string& path : removed.value()) report.detail(slug + ": removed " + path);
    report.step("uninstalled", {{"slug", slug}, {"removed", removed.value()}}, "Uninstalled " + slug);
  }
}

// An unreadable manifest yields no output and no error, so a reader of the stream sees the same as
// with nothing installed.
void installed_slugs(const Places& places, std::ostream& out) {
  auto manifest = plugins::load_manifest(places);
  if (!manifest) return;
  // Slugs with other characters are left out, which keeps spaces, quotes and line breaks from the
  // output. "echo-2" is written; "my echo" is not, nor is "-echo", which could be taken for an
  // option.
  const auto plain = [](char c) { return is_ascii_alphanumeric(c) || c == '.' || c == '-' || c == '_' || c == '+'; };
  for (const auto& record : manifest.value()) {
    const std::string& slug = record.plugin_slug;
    if (!slug.empty() && slug.front() != '-' && std::all_of(slug.begin(), slug.end(), plain)) out << slug << '\n';
  }
}

void history(Report& report, const engine::Engine& engine, std::size_t count) {
  const std::filesystem::path file = engine.places().history_file;
  auto entries = plugins::read_history(file, count);
  if (!entries) return report.failure("history", entries.error().within("cannot read " + file.string()));
  // With JSON an empty history gives no event at all, so a consumer does not meet a summary among
  // the changes.
  if (entries.value().empty() && !report.json) report.event("summary", {}, "No changes yet.");
  for (const plugins::HistoryEntry& entry : entries.value())
    report.event("change", to_json(entry), plugins::history_line(entry));
}

}  // namespace ta::cli
