/*
 * Carries an installation from a request to a manifest entry and a log line. install() gathers
 * options and package details, then picks the route into the plug-in chain by the type held in the
 * request's source. Recording is handed to that chain as a callback, so the manifest is written
 * from inside the installation rather than after it. start() sets the log target that log_start()
 * and install() write under, so it comes before both.
 */
#include "engine/engine.hpp"

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "plugins/leftovers.hpp"
#include "update/image_download.hpp"

namespace ta::engine {

Result<void> Engine::start(const StartOptions& options) {
  log_target_ = options.log_target;
  install_panic_logger();
  // The outcome is kept rather than returned at once, so that both sweeps below run even when the
  // log cannot be attached.
  auto attached = log::attach({.folder = places_.log_folder, .to_stdout = options.log_to_stdout});
  plugins::remove_leftover_temporaries(places_);
  update::remove_leftover_image_temporaries(places_);
  return attached;
}

void Engine::log_start(std::string_view who) const {
  log::write(log_target_, log::Level::Info,
             std::string(who) + " | version=" + std::string(app_info::version) +
                 " | platform=" + std::string(platform::os_name));
}

std::string package_file_name(const std::string& product_slug, const std::optional<std::string>& version,
                              std::string_view platform) {
  // For example, "reverb-beta" with no version on "macos-arm64" gives
  // "reverb-latest-macos-arm64.zip". A missing version reads "latest" here but "unknown" in the
  // manifest record.
  return plugins::base_slug(product_slug) + "-" + version.value_or("latest") + "-" + std::string(platform) + ".zip";
}

plugins::InstalledPluginRecord installed_record(const std::string& slug, const std::optional<std::string>& version,
                                                bool beta_only, const plugins::InstallResult& result,
                                                std::string installed_at) {
  return {.plugin_slug = slug,
          .version = version.value_or("unknown"),
          .installed_at = std::move(installed_at),
          .install_paths = result.installed_paths,
          .package_path = result.downloaded_path,
          .beta_only = beta_only};
}

namespace {

// Where a progress pointer that is null sends.
class Nowhere final : public net::ProgressSink {
 public:
  void send(const net::DownloadProgress&) override {}
};

}  // namespace

Result<Installed> Engine::install(const InstallRequest& request) {
  // A beta build and its stable sibling share this slug, and with it the cache folder and the stop
  // signals. The manifest and the log keep the slug as requested.
  const std::string cache_slug = plugins::base_slug(request.slug);
  plugins::InstallOptions options = install_options(cache_slug);
  options.status = request.status;
  options.release = request.release;
  options.allow_downgrade = request.allow_downgrade;
  // The version the package names (for a kept one, its receipt's), else the
  // one the request was made for.
  std::string recorded_version = request.version.value_or("unknown");
  // Captures locals by reference, which holds because the chain is called within this function.
  // The download's own version wins over the request's: a request without one whose package names
  // "1.2.0" records "1.2.0". recorded_version is updated here, so it is read only after the visit
  // below.
  options.record = [&](const plugins::PackageDownload& download, const plugins::InstallResult& result) {
    auto record = installed_record(request.slug, download.version ? download.version : request.version, request.beta,
                                   result, now_iso_utc());
    recorded_version = record.version;
    return plugins::record_install(places_, record);
  };
  // The address and the digest stay empty here because they depend on the source; each route that
  // needs them fills in its own copy.
  const plugins::PackageDownload download{
      .url = {},
      .expected_sha256 = {},
      .filename = package_file_name(request.slug, request.version, request.platform),
      .plugin_slug = cache_slug,
      .version = request.version};
  Nowhere nowhere;
  net::ProgressSink& progress = request.progress ? *request.progress : nowhere;
  const auto installed = std::visit(
      [&](const auto& source) -> Result<plugins::InstallResult> {
        using Source = std::decay_t<decltype(source)>;
        // The choice is made at compile time, since only this source type has a url member.
        // Progress is passed on this route alone, as the other two download nothing.
        if constexpr (std::is_same_v<Source, ServiceDownload>) {
          plugins::PackageDownload fetched = download;
          fetched.url = source.url;
          fetched.expected_sha256 = source.sha256;
          return plugins::install_package(places_, fetched, progress, options);
        } else if constexpr (std::is_same_v<Source, PackageFile>) {
          plugins::PackageDownload copied = download;
          copied.expected_sha256 = source.sha256;
          return plugins::install_package_file(places_, copied, source.path, options);
        } else {
          // A kept package brings its own details, so `download` is not used; the callback
          // receives what the chain found instead.
          auto reinstalled = plugins::reinstall_kept_package(places_, cache_slug, options);
          if (!reinstalled) return reinstalled.error();
          return std::move(reinstalled.value().installed);
        }
      },
      request.source);
  if (!installed) {
    log::write(log_target_, log::Level::Warn, "installing " + request.slug + " failed: " + installed.error().message);
    return installed.error();
  }
  log::write(log_target_, log::Level::Info,
             "installed " + request.slug + " " + recorded_version + " (" + installed.value().mode + ", " +
                 std::to_string(installed.value().installed_paths.size()) + " bundles)");
  return Installed{installed.value(), recorded_version};
}

plugins::InstallOptions Engine::install_options(const std::string& plugin_slug) {
  plugins::InstallOptions options;
  options.stop = stops_.starting(plugin_slug);
  // Every installation of this engine shares the one turn object. The keys are passed by address,
  // so the options must not outlive the engine.
  options.turn = turn_;
  options.release_keys = &keys_;
  return options;
}

}  // namespace ta::engine
