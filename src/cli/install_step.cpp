#include "cli/install_step.hpp"

#include "base/text.hpp"

namespace ta::cli {
namespace {

plugins::InstallOptions reporting_to(InstallProgress& progress) {
  plugins::InstallOptions options;
  options.status = &progress.phases();
  return options;
}

// Records what an install placed, as the window's install chain does, and reports it.
bool record_installed(Report& report, const std::string& record_slug, const std::string& version, bool beta_only,
                      const plugins::InstallResult& result) {
  const plugins::InstalledPluginRecord record{
      record_slug, version, now_iso_utc(), result.installed_paths, result.downloaded_path, beta_only};
  if (auto recorded = plugins::record_install(record); !recorded) {
    report.failure(record_slug, recorded.error());
    return false;
  }
  report.mark_changed();
  std::string line = "installed " + record_slug + " " + version;
  for (const std::string& path : result.installed_paths) line += "\n  " + path;
  report.event("installed", {{"slug", record_slug}, {"version", version}, {"paths", result.installed_paths}}, line);
  return true;
}

}  // namespace

std::string package_file_name(const std::string& product_slug, const std::optional<std::string>& version,
                              std::string_view platform) {
  return plugins::base_slug(product_slug) + "-" + version.value_or("latest") + "-" + std::string(platform) + ".zip";
}

bool install_from_service(Report& report, vendor::Account& account, const vendor::CatalogueProduct& product,
                          const std::string& platform) {
  auto download = vendor::request_download(account, product.product_id, platform, product.beta_only);
  if (!download) {
    report.failure(product.slug, download.error());
    return false;
  }
  const vendor::Download& where = download.value();
  const plugins::PackageDownload request{where.url, where.sha256,
                                         package_file_name(product.slug, where.version, platform),
                                         plugins::base_slug(product.slug), where.version};
  InstallProgress progress(report, product.slug, product.name);
  auto installed = plugins::install_package(request, progress.transfer(), reporting_to(progress));
  progress.done();
  if (!installed) {
    report.failure(product.slug, installed.error());
    return false;
  }
  return record_installed(report, product.slug, where.version.value_or("unknown"), product.beta_only,
                          installed.value());
}

bool install_from_file(Report& report, const std::string& product_slug, const std::string& name,
                       const std::string& version, bool beta_only, const std::string& sha256,
                       const std::filesystem::path& package, std::string_view platform) {
  const plugins::PackageDownload request{
      {}, sha256, package_file_name(product_slug, version, platform), plugins::base_slug(product_slug), version};
  InstallProgress progress(report, product_slug, name);
  auto installed = plugins::install_package_file(request, package, reporting_to(progress));
  progress.done();
  if (!installed) {
    report.failure(product_slug, installed.error());
    return false;
  }
  return record_installed(report, product_slug, version, beta_only, installed.value());
}

std::optional<bool> reinstall_kept(Report& report, const plugins::InstalledPluginRecord& record) {
  InstallProgress progress(report, record.plugin_slug, record.plugin_slug);
  auto installed = plugins::reinstall_kept_package(plugins::base_slug(record.plugin_slug), reporting_to(progress));
  progress.done();
  if (!installed && installed.error().message == plugins::no_kept_package) return std::nullopt;
  if (!installed) {
    report.failure(record.plugin_slug, installed.error());
    return false;
  }
  // The version installed again, which an update in the window may have changed since the manifest was read.
  const plugins::KeptReinstall& kept = installed.value();
  return record_installed(report, record.plugin_slug, kept.version.value_or(record.version), record.beta_only,
                          kept.installed);
}

}  // namespace ta::cli
