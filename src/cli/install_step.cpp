#include "cli/install_step.hpp"

#include "plugins/history.hpp"

namespace ta::cli {
namespace {

// Installs `request` with its progress reported under `name`.
Result<engine::Installed> install_with_progress(Report& report, engine::Engine& engine, engine::InstallRequest request,
                                                const std::string& name) {
  InstallProgress progress(report, request.slug, name);
  request.progress = &progress.transfer();
  request.status = &progress.phases();
  auto installed = engine.install(request);
  progress.done();
  return installed;
}

// Reports an installation and its record, or why there is neither.
bool report_installed(Report& report, const std::string& slug, const Result<engine::Installed>& installed) {
  if (!installed) {
    report.failure(slug, installed.error());
    return false;
  }
  report.mark_changed();
  const std::string& version = installed.value().version;
  const std::vector<std::string>& paths = installed.value().result.installed_paths;
  std::string line = "installed " + slug + " " + version;
  for (const std::string& path : paths) line += "\n  " + path;
  report.event("installed", {{"slug", slug}, {"version", version}, {"paths", paths}}, line);
  return true;
}

}  // namespace

bool install_reported(Report& report, engine::Engine& engine, engine::InstallRequest request, const std::string& name,
                      std::string_view action) {
  const std::string slug = request.slug;
  const std::optional<std::string> before = plugins::installed_version(engine.places(), slug), to = request.version;
  auto installed = install_with_progress(report, engine, std::move(request), name);
  engine.note_change(
      {plugins::by_program, action.empty() ? plugins::install_action(before, to) : action, slug, before, to},
      installed);
  return report_installed(report, slug, installed);
}

bool install_from_service(Report& report, engine::Engine& engine, account::Account& account,
                          const account::CatalogueProduct& product, const std::string& platform,
                          std::string_view action) {
  auto download = account::request_download(account, product.product_id, platform, product.beta_only);
  if (!download) {
    report.failure(product.slug, download.error());
    return false;
  }
  const account::Download& where = download.value();
  return install_reported(report, engine,
                          {.source = engine::ServiceDownload{.url = where.url, .sha256 = where.sha256},
                           .slug = product.slug,
                           .version = where.version,
                           .beta = product.beta_only,
                           .platform = platform},
                          product.name, action);
}

std::optional<bool> reinstall_kept(Report& report, engine::Engine& engine,
                                   const plugins::InstalledPluginRecord& record) {
  // Recorded with the version installed again, which an update in the window
  // may have changed since the manifest was read.
  auto installed = install_with_progress(report, engine,
                                         {.source = engine::KeptPackage{},
                                          .slug = record.plugin_slug,
                                          .version = record.version,
                                          .beta = record.beta_only},
                                         record.plugin_slug);
  if (!installed && installed.error().message == plugins::no_kept_package) return std::nullopt;
  engine.note_change({plugins::by_program, plugins::change::repair, record.plugin_slug, record.version,
                      installed ? std::optional(installed.value().version) : std::nullopt},
                     installed);
  return report_installed(report, record.plugin_slug, installed);
}

}  // namespace ta::cli
