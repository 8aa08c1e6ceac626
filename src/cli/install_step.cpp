/*
 * Takes one install request through the engine to a history note and a reported end. The installs
 * go through the report's interruption, so that a signal can pause them. Noting and reporting are
 * separate steps: install_noted hands its result back unreported, report_installed turns such a
 * result into events, and install_reported joins the two. reinstall_kept goes its own way, because
 * it must learn whether a package was kept before it notes anything.
 */
#include "cli/install_step.hpp"

#include "plugins/history.hpp"
#include "trust/release_statement.hpp"

namespace ta::cli {
namespace {

// Installs `request` with its progress reported under `name`.
Result<engine::Installed> install_with_progress(Report& report, engine::Engine& engine, engine::InstallRequest request,
                                                const std::string& name) {
  // Must outlive the install: the request holds plain pointers into this object while the engine
  // runs.
  InstallProgress progress(report, request.slug, name);
  request.progress = &progress.transfer();
  request.status = &progress.phases();
  auto installed = report.interruption().install(engine, request);
  progress.done();
  return installed;
}

}  // namespace

bool report_installed(Report& report, const std::string& slug, const Result<engine::Installed>& installed,
                      std::string_view downgrade_command) {
  // Tested ahead of the general failure, so that a pause goes out as an event and never reaches
  // report.failure.
  if (!installed && installed.error().kind == ErrorKind::Paused) {
    report.event("paused", {{"slug", slug}}, "paused " + slug + ": the partial package is kept");
    return false;
  }
  if (!installed) {
    // A copy, since the result is const and the hint belongs to the shown message alone. An
    // Untrusted error that does not begin with the older-release text gets no hint.
    Error failure = installed.error();
    if (!downgrade_command.empty() && failure.kind == ErrorKind::Untrusted &&
        failure.message.starts_with(trust::older_than_installed))
      failure.message += "; `" + std::string(downgrade_command) + "` installs it all the same";
    report.failure(slug, failure);
    return false;
  }
  report.mark_changed();
  const std::string& version = installed.value().version;
  const std::vector<std::string>& paths = installed.value().result.installed_paths;
  for (const std::string& path : paths) report.detail(slug + ": placed " + path);
  report.step("installed", {{"slug", slug}, {"version", version}, {"paths", paths}},
              "Installed " + slug + " " + version);
  return true;
}

Result<engine::Installed> install_noted(Report& report, engine::Engine& engine, const engine::InstallRequest& request,
                                        std::string_view action) {
  // Read before the install replaces it; afterwards the history could not tell an update from a
  // reinstall.
  const std::optional<std::string> before = plugins::installed_version(engine.places(), request.slug),
                                   to = request.version;
  auto installed = report.interruption().install(engine, request);
  // Called whatever the outcome: the result goes along, so a failed or paused install is passed on
  // too.
  engine.note_change(
      {plugins::by_program, action.empty() ? plugins::install_action(before, to) : action, request.slug, before, to},
      installed);
  return installed;
}

bool install_reported(Report& report, engine::Engine& engine, engine::InstallRequest request, const std::string& name,
                      std::string_view action, std::string_view downgrade_command) {
  InstallProgress progress(report, request.slug, name);
  request.progress = &progress.transfer();
  request.status = &progress.phases();
  auto installed = install_noted(report, engine, request, action);
  progress.done();
  return report_installed(report, request.slug, installed, downgrade_command);
}

Result<engine::InstallRequest> request_from_service(account::Account& account, const account::CatalogueProduct& product,
                                                    const std::string& platform) {
  auto download = account::request_download(account, product.product_id, platform, product.beta_only);
  if (!download) return download.error();
  const account::Download& where = download.value();
  // Version, address, hash and statement come from the same answer, so that they describe one
  // build; the slug and the beta flag are the catalogue's.
  return engine::InstallRequest{.source = engine::ServiceDownload{.url = where.url, .sha256 = where.sha256},
                                .slug = product.slug,
                                .version = where.version,
                                .beta = product.beta_only,
                                .platform = platform,
                                .release = where.release};
}

std::optional<bool> reinstall_kept(Report& report, engine::Engine& engine,
                                   const plugins::InstalledPluginRecord& record) {
  // Recorded with the version installed again, which an update in the window
  // may have changed since the manifest was read.
  auto installed = install_with_progress(report, engine,
                                         {.source = engine::KeptPackage{},
                                          .slug = record.plugin_slug,
                                          .version = record.version,
                                          .beta = record.beta_only,
                                          .platform = {},  // the receipt names the kept package
                                          .release = {}},  // and keeps its statement
                                         record.plugin_slug);
  // Recognised by its exact message. Returning ahead of the note and the report keeps a failed
  // repair out of the history and lets repair() turn to the service for the same plug-in.
  if (!installed && installed.error().message == plugins::no_kept_package) return std::nullopt;
  // Goes from the recorded version to the one now installed; a failed repair leaves the second
  // empty.
  engine.note_change({plugins::by_program, plugins::change::repair, record.plugin_slug, record.version,
                      installed ? std::optional(installed.value().version) : std::nullopt},
                     installed);
  return report_installed(report, record.plugin_slug, installed);
}

}  // namespace ta::cli
