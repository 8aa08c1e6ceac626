/*
 * Lists, installs and repairs plug-ins against the vendor's catalogue. list and install need a
 * signed-in account and a loaded LibraryView, and stop early without either. repair starts from
 * the installed manifest and the kept packages, and signs in when a package is missing. Failures
 * go to the report as they happen, so install and repair compare its count with an earlier reading
 * to fill the summary line.
 */
#include <algorithm>
#include <iterator>
#include <utility>

#include "account/library.hpp"
#include "base/app_info.hpp"
#include "base/text.hpp"
#include "cli/account.hpp"
#include "cli/commands.hpp"
#include "cli/install_run.hpp"
#include "cli/install_step.hpp"
#include "cli/installed.hpp"
#include "cli/library_view.hpp"
#include "plugins/history.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/verify.hpp"

namespace ta::cli {
namespace {

const std::string platform(app_info::platform);

// The summary line for people after a run of installs.
void summarise(Report& report, int installed, int failed, const char* verb, int paused = 0) {
  // Needs all three counts at zero; a run that only failed still gets its numbers. With 2
  // installed, 1 failed and 0 paused the line reads "Installed 2, failed 1."
  if (installed == 0 && failed == 0 && paused == 0) return report.conclusion("Everything is up to date.");
  std::string line = std::string(verb) + " " + std::to_string(installed);
  if (failed > 0) line += ", failed " + std::to_string(failed);
  if (paused > 0) line += ", paused " + std::to_string(paused);
  report.conclusion(line + ".");
}

}  // namespace

void list(Report& report, const Places& places) {
  auto account = signed_in_account(report, places);
  if (!account) return;
  auto library = LibraryView::load(report, places, *account, platform);
  if (!library) return;
  for (const LibraryEntry& entry : account::my_plugins_list(library->entries())) {
    const auto [badge, version_line] = account::card_state(entry, platform);
    Json fields = account::entry_to_json(entry, platform);
    fields["state"] = badge;
    // An orphan gets no beta mark, only the note below that it left the catalogue.
    std::string line = entry.product.name + (library->is_beta(entry) && !entry.orphan ? " (beta)" : "") + " [" +
                       entry.product.slug + "]: " + badge + ", " + version_line;
    if (entry.orphan) line += " (no longer in the catalogue)";
    report.event("plugin", fields, line);
  }
}

void install(Report& report, engine::Engine& engine, const InstallChoice& choice) {
  const Places& places = engine.places();
  auto account = signed_in_account(report, places);
  if (!account) return;
  auto library = LibraryView::load(report, places, *account, platform);
  if (!library) return;
  // Read before choose, which reports unknown slugs itself. Naming one good slug and one unknown
  // gives "Installed 1, failed 1."
  const int failures_before = report.failures();
  const std::vector<LibraryEntry> chosen =
      library->choose(report, choice, account::pending_list(library->entries(), platform));
  const InstallTally tally =
      install_in_turn(report, engine, *account, chosen, platform, {.allow_downgrade = choice.allow_downgrade});
  summarise(report, tally.installed, report.failures() - failures_before, "Installed", tally.paused);
}

void repair(Report& report, engine::Engine& engine, const std::vector<std::string>& slugs, bool deep) {
  const Places& places = engine.places();
  auto manifest = load_manifest_naming_it(places);
  if (!manifest) return report.failure("manifest", manifest.error());
  // Read before the checks, so that unreadable receipts and unknown names count as failed in the
  // summary.
  const int failures_before = report.failures();
  // The named plug-ins, or each whose quick (or deep) check finds files missing or
  // changed (without a receipt nothing shows damage; one that cannot be read
  // is reported).
  const auto wanted = [&](const plugins::InstalledPluginRecord& record) {
    // A named plug-in is repaired without a check, even when its files are intact. The name must
    // equal the recorded slug exactly.
    if (!slugs.empty()) return std::find(slugs.begin(), slugs.end(), record.plugin_slug) != slugs.end();
    auto checked = plugins::verify_installed_plugin(places, plugins::base_slug(record.plugin_slug), deep);
    if (!checked) report.failure(record.plugin_slug, checked.error());
    // A check that itself fails is reported but selects nothing for repair.
    return checked && plugins::is_damaged(checked.value());
  };
  std::vector<plugins::InstalledPluginRecord> damaged;
  std::copy_if(manifest.value().begin(), manifest.value().end(), std::back_inserter(damaged), wanted);
  for (const std::string& slug : slugs)
    if (std::none_of(damaged.begin(), damaged.end(), [&](const auto& record) { return record.plugin_slug == slug; }))
      report.failure(slug, plugins::not_in_manifest(slug));

  // Starts with the failures reported so far; from here each plug-in adds one to either count,
  // however many messages it causes.
  int repaired = 0, failed = report.failures() - failures_before;
  // The service only for a plug-in whose package is no longer kept.
  std::optional<std::pair<account::Account, LibraryView>> service;
  // Kept apart from `service`, which stays empty after a failed attempt. Without it each further
  // plug-in would try to sign in and load the catalogue again.
  bool service_tried = false;
  for (const plugins::InstalledPluginRecord& record : damaged) {
    // Plug-ins not yet reached when a signal came are left out of both counts.
    if (report.interruption().interrupted()) break;
    if (const std::optional<bool> kept = reinstall_kept(report, engine, record)) {
      ++(*kept ? repaired : failed);
      continue;
    }
    if (!std::exchange(service_tried, true))
      if (auto account = signed_in_account(report, places))
        if (auto library = LibraryView::load(report, places, *account, platform))
          service.emplace(std::move(*account), std::move(*library));
    // Points into the view held by `service`, which is filled at most once, so the entry stays
    // valid through the install below.
    const LibraryEntry* entry = service ? service->second.find(record.plugin_slug) : nullptr;
    // Reported here only if the catalogue was loaded, as a failed load has already reported its
    // own error.
    if (service && !entry)
      report.failure(record.plugin_slug, error(ErrorKind::NotFound, std::string(plugins::no_kept_package)));
    // One entry is passed, so the tally's count is 1 on success and 0 on a failure or a pause.
    const bool installed = entry && install_in_turn(report, engine, service->first, {*entry}, platform,
                                                    {.action = plugins::change::repair})
                                            .installed == 1;
    ++(installed ? repaired : failed);
  }
  summarise(report, repaired, failed, "Repaired");
}

}  // namespace ta::cli
