#include <algorithm>
#include <utility>

#include "base/app_info.hpp"
#include "base/text.hpp"
#include "cli/account.hpp"
#include "cli/commands.hpp"
#include "cli/install_step.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/verify.hpp"
#include "vendor/library.hpp"

namespace ta::cli {
namespace {

using vendor::LibraryEntry;

const std::string platform(app_info::platform);

// The catalogue merged with the installed manifest, as the library view has it.
std::optional<std::vector<LibraryEntry>> load_library(Report& report, vendor::Account& account) {
  auto catalogue = vendor::fetch_catalogue(account);
  if (!catalogue) {
    report.failure("catalogue", catalogue.error());
    return std::nullopt;
  }
  auto manifest = plugins::load_manifest();
  if (!manifest) {
    report.failure("manifest", manifest.error());
    return std::nullopt;
  }
  return vendor::merge_library(catalogue.value(), manifest.value());
}

std::optional<std::string> available_version(const LibraryEntry& entry) {
  const vendor::PlatformRelease* release = vendor::release_for(entry, platform);
  return release ? release->version : std::nullopt;
}

bool is_beta(const LibraryEntry& entry) {
  const vendor::PlatformRelease* release = vendor::release_for(entry, platform);
  return entry.product.beta_only || (release && release->beta_only);
}

bool update_available(const LibraryEntry& entry) {
  const auto available = available_version(entry);
  return entry.installed && !entry.installed->version.empty() && available &&
         vendor::compare_versions(*available, entry.installed->version) == 1;
}

// The card's badge and version line.
std::pair<std::string, std::string> card_state(const LibraryEntry& entry) {
  const auto available = available_version(entry);
  const bool installed = entry.installed && !entry.installed->version.empty();
  if (update_available(entry))
    return {"Update Available", "v" + entry.installed->version + " → v" + *available + " available"};
  if (installed) return {"Installed", "v" + entry.installed->version + " · Up to date"};
  return {"Not Installed", available ? "v" + *available + " available" : "No release for this platform yet"};
}

const LibraryEntry* find_in_catalogue(const std::vector<LibraryEntry>& library, const std::string& slug) {
  const auto found = std::find_if(library.begin(), library.end(), [&](const LibraryEntry& entry) {
    return !entry.orphan && entry.product.slug == slug;
  });
  return found == library.end() ? nullptr : &*found;
}

// The entries `install` takes, each once, in library order; a slug that names
// none is reported.
std::vector<LibraryEntry> chosen_entries(Report& report, const std::vector<LibraryEntry>& library,
                                         const InstallChoice& choice) {
  std::vector<LibraryEntry> chosen;
  const auto take = [&](const LibraryEntry& entry) {
    const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const LibraryEntry& other) { return other.product.slug == entry.product.slug; });
    if (!taken) chosen.push_back(entry);
  };
  if (choice.all || choice.updates) {
    for (const LibraryEntry& entry : vendor::pending_list(library, platform)) {
      if (is_beta(entry) && !choice.beta) continue;
      if (choice.all || update_available(entry)) take(entry);
    }
  }
  for (const std::string& slug : choice.slugs) {
    const std::string wanted = choice.beta && !slug.ends_with("-beta") ? slug + "-beta" : slug;
    const LibraryEntry* found = find_in_catalogue(library, wanted);
    if (!found)
      report.failure(wanted, error(ErrorKind::NotFound, "not in the catalogue (see `tarnvale list`)"));
    else if (!available_version(*found))
      report.failure(wanted, error(ErrorKind::NotFound, "No release for this platform yet"));
    else
      take(*found);
  }
  return chosen;
}

// The summary line for people after a run of installs.
void summarise(Report& report, int installed, int failed, const char* verb) {
  if (report.json) return;
  if (installed == 0 && failed == 0) {
    report.event("summary", {}, "Everything is up to date.");
    return;
  }
  std::string line = std::string(verb) + " " + std::to_string(installed);
  if (failed > 0) line += ", failed " + std::to_string(failed);
  report.event("summary", {}, line + ".");
}

}  // namespace

void list(Report& report) {
  auto account = signed_in_account(report);
  if (!account) return;
  auto library = load_library(report, *account);
  if (!library) return;
  for (const LibraryEntry& entry : vendor::my_plugins_list(*library)) {
    const auto [badge, version_line] = card_state(entry);
    Json fields = vendor::entry_to_json(entry, platform);
    fields["state"] = badge;
    std::string line = entry.product.name + (is_beta(entry) && !entry.orphan ? " (beta)" : "") + " [" +
                       entry.product.slug + "]: " + badge + ", " + version_line;
    if (entry.orphan) line += " (no longer in the catalogue)";
    report.event("plugin", fields, line);
  }
}

void install(Report& report, const InstallChoice& choice) {
  auto account = signed_in_account(report);
  if (!account) return;
  auto library = load_library(report, *account);
  if (!library) return;
  int installed = 0, failed = 0;
  for (const LibraryEntry& entry : chosen_entries(report, *library, choice)) {
    if (install_from_service(report, *account, entry.product, platform))
      ++installed;
    else
      ++failed;
  }
  summarise(report, installed, failed, "Installed");
}

void repair(Report& report, const std::vector<std::string>& slugs) {
  auto manifest = plugins::load_manifest();
  if (!manifest) return report.failure("manifest", manifest.error());
  std::vector<plugins::InstalledPluginRecord> damaged;
  for (const plugins::InstalledPluginRecord& record : manifest.value()) {
    const bool named = std::find(slugs.begin(), slugs.end(), record.plugin_slug) != slugs.end();
    if (!slugs.empty() && !named) continue;
    auto checked = plugins::verify_installed_plugin(plugins::base_slug(record.plugin_slug), false);
    const bool intact = checked && checked.value().status == plugins::verified_ok;
    if (slugs.empty() && intact) continue;
    damaged.push_back(record);
  }
  for (const std::string& slug : slugs)
    if (std::none_of(damaged.begin(), damaged.end(), [&](const auto& record) { return record.plugin_slug == slug; }))
      report.failure(slug, plugins::not_in_manifest(slug));

  int repaired = 0, failed = 0;
  // The service only for a plug-in whose package is no longer kept.
  std::optional<std::pair<vendor::Account, std::vector<LibraryEntry>>> service;
  bool service_tried = false;
  for (const plugins::InstalledPluginRecord& record : damaged) {
    if (const std::optional<bool> kept = reinstall_kept(report, record)) {
      ++(*kept ? repaired : failed);
      continue;
    }
    if (!std::exchange(service_tried, true))
      if (auto account = signed_in_account(report))
        if (auto library = load_library(report, *account)) service.emplace(std::move(*account), std::move(*library));
    const auto entry = !service ? nullptr : find_in_catalogue(service->second, record.plugin_slug);
    if (service && !entry)
      report.failure(record.plugin_slug, error(ErrorKind::NotFound, std::string(plugins::no_kept_package)));
    const bool installed = entry && install_from_service(report, service->first, entry->product, platform);
    ++(installed ? repaired : failed);
  }
  summarise(report, repaired, failed, "Repaired");
}

}  // namespace ta::cli
