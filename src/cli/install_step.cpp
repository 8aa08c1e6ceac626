#include "cli/install_step.hpp"

#include "base/text.hpp"

namespace ta::cli {
namespace {

std::string recorded_version(const std::optional<std::string>& named) { return named.value_or("unknown"); }

// Options that report the installation's phases to `progress` and record
// what it placed as the window's install chain does, while the plug-in's
// cache folder is still held: an uninstall waiting for the folder then finds
// the record. A request that names no version is recorded with `kept_version`.
plugins::InstallOptions recording(InstallProgress& progress, const std::string& record_slug, bool beta_only,
                                  const std::optional<std::string>& kept_version = std::nullopt) {
  plugins::InstallOptions options;
  options.status = &progress.phases();
  options.record = [=](const plugins::PackageDownload& request, const plugins::InstallResult& result) {
    return plugins::record_install(installed_record(record_slug, request.version ? request.version : kept_version,
                                                    beta_only, result, now_iso_utc()));
  };
  return options;
}

// Reports an installation and its record, or why there is neither.
bool report_installed(Report& report, const std::string& record_slug, const std::string& version,
                      const Result<plugins::InstallResult>& installed) {
  if (!installed) {
    report.failure(record_slug, installed.error());
    return false;
  }
  report.mark_changed();
  std::string line = "installed " + record_slug + " " + version;
  for (const std::string& path : installed.value().installed_paths) line += "\n  " + path;
  report.event("installed", {{"slug", record_slug}, {"version", version}, {"paths", installed.value().installed_paths}},
               line);
  return true;
}

}  // namespace

std::string package_file_name(const std::string& product_slug, const std::optional<std::string>& version,
                              std::string_view platform) {
  return plugins::base_slug(product_slug) + "-" + version.value_or("latest") + "-" + std::string(platform) + ".zip";
}

plugins::InstalledPluginRecord installed_record(const std::string& slug, const std::optional<std::string>& version,
                                                bool beta_only, const plugins::InstallResult& result,
                                                std::string installed_at) {
  return {.plugin_slug = slug,
          .version = recorded_version(version),
          .installed_at = std::move(installed_at),
          .install_paths = result.installed_paths,
          .package_path = result.downloaded_path,
          .beta_only = beta_only};
}

bool install_from_service(Report& report, account::Account& account, const account::CatalogueProduct& product,
                          const std::string& platform) {
  auto download = account::request_download(account, product.product_id, platform, product.beta_only);
  if (!download) {
    report.failure(product.slug, download.error());
    return false;
  }
  const account::Download& where = download.value();
  const plugins::PackageDownload request{where.url, where.sha256,
                                         package_file_name(product.slug, where.version, platform),
                                         plugins::base_slug(product.slug), where.version};
  InstallProgress progress(report, product.slug, product.name);
  auto installed =
      plugins::install_package(request, progress.transfer(), recording(progress, product.slug, product.beta_only));
  progress.done();
  return report_installed(report, product.slug, recorded_version(where.version), installed);
}

bool install_from_file(Report& report, const std::string& product_slug, const std::string& name,
                       const std::string& version, bool beta_only, const std::string& sha256,
                       const std::filesystem::path& package, std::string_view platform) {
  const plugins::PackageDownload request{
      {}, sha256, package_file_name(product_slug, version, platform), plugins::base_slug(product_slug), version};
  InstallProgress progress(report, product_slug, name);
  auto installed = plugins::install_package_file(request, package, recording(progress, product_slug, beta_only));
  progress.done();
  return report_installed(report, product_slug, version, installed);
}

std::optional<bool> reinstall_kept(Report& report, const plugins::InstalledPluginRecord& record) {
  InstallProgress progress(report, record.plugin_slug, record.plugin_slug);
  // Recorded with the version installed again, which an update in the window
  // may have changed since the manifest was read.
  auto installed =
      plugins::reinstall_kept_package(plugins::base_slug(record.plugin_slug),
                                      recording(progress, record.plugin_slug, record.beta_only, record.version));
  progress.done();
  if (!installed && installed.error().message == plugins::no_kept_package) return std::nullopt;
  if (!installed) return report_installed(report, record.plugin_slug, record.version, installed.error());
  return report_installed(report, record.plugin_slug, installed.value().version.value_or(record.version),
                          installed.value().installed);
}

}  // namespace ta::cli
