#pragma once
// The engine: what both front ends, the window and the `tarnvale` program,
// open the same way. Each composition root builds one at start, from the
// places it reads from the environment, and hands it to what it runs; tests
// build their own, so no two share an installation's turns or stops.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/keyed_executor.hpp"
#include "base/log.hpp"
#include "base/places.hpp"
#include "base/result.hpp"
#include "plugins/history.hpp"
#include "plugins/install.hpp"
#include "plugins/install_stops.hpp"
#include "plugins/manifest.hpp"
#include "plugins/placement_turn.hpp"
#include "trust/release_keys.hpp"
#include "trust/release_statement.hpp"
#include "update/manager_releases.hpp"

namespace ta::engine {

// Where the manager keeps its files (base/places.hpp).
using ta::Places;

// The package file name the window gives a product's build:
// "{slug without -beta}-{version or latest}-{platform}.zip".
std::string package_file_name(const std::string& product_slug, const std::optional<std::string>& version,
                              std::string_view platform);

// What the manifest records of an install of `slug`'s build `version`
// ("unknown" when its download named none) that placed `result`.
plugins::InstalledPluginRecord installed_record(const std::string& slug, const std::optional<std::string>& version,
                                                bool beta_only, const plugins::InstallResult& result,
                                                std::string installed_at);

// Where an installation's package comes from: the service's download, a file
// on disk (an offline pack's), or the package the last install kept.
struct ServiceDownload {
  std::string url;
  std::string sha256;
};
struct PackageFile {
  std::filesystem::path path;
  std::string sha256;
};
struct KeptPackage {};
using PackageSource = std::variant<ServiceDownload, PackageFile, KeptPackage>;

// One plug-in to install and what to record of it in the installed manifest.
struct InstallRequest {
  PackageSource source;
  std::string slug;                       // as the manifest records it: a beta build's ends in "-beta"
  std::optional<std::string> version;     // the build's; for a kept package, the installed one's
  bool beta = false;                      // a beta build, as the manifest records it
  std::string platform;                   // names the package file (package_file_name)
  net::ProgressSink* progress = nullptr;  // the download's progress; nowhere when null
  plugins::StatusSink* status = nullptr;  // the installation's phases; nowhere when null
  // The maker's signed statement for the package, checked against the
  // engine's release keys before any of it is used.
  std::optional<trust::SignedStatement> release;
  // The user chose to install a version older than the installed one.
  bool allow_downgrade = false;
};

// What an installation placed, and the version it recorded.
struct Installed {
  plugins::InstallResult result;
  std::string version;
};

// How a front end starts its engine.
struct StartOptions {
  // The target of the engine's own lines in the log, naming the front end.
  std::string_view log_target = log::app_target;
  // Whether the log's lines are echoed on standard output too.
  bool log_to_stdout = true;
};

class Engine {
 public:
  // An engine trusts the releases `keys` vouch for: by default those the
  // manager was built with (none: every release, as before signing).
  explicit Engine(Places places, trust::ReleaseKeys keys = trust::ReleaseKeys::built_in())
      : places_(std::move(places)), keys_(keys), manager_releases_(std::move(keys)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Installs the crash hook (once a process) and attaches the log, then sweeps what earlier runs killed part-way left
  // (plugins/leftovers.hpp and the update's image temporaries). Errors: the log's, when it cannot be attached; the rest
  // is done all the same.
  Result<void> start(const StartOptions& options);

  // The log's start line for `who` (such as "manager starting"), with the
  // version and the platform, under the start's log target.
  void log_start(std::string_view who) const;

  // The native install chain: the package from its source into the plug-in's
  // download cache folder, checked against its SHA-256, unpacked and placed
  // with its receipt (plugins/install.hpp), then recorded in the installed
  // manifest while the plug-in's cache folder is still held, as the window's
  // chain records it: the version installed (for a kept package the one its
  // receipt names; "unknown" when nothing names one), the paths placed and
  // the package. Each outcome is a line in the log. Stops through
  // install_stops() like the window's; safe to call from several threads at
  // once, whose installations take the engine's placement turn. With release
  // keys, the request's statement must vouch for the package before any of it
  // is fetched or used (plugins/install.hpp). Errors: those
  // of install_package, install_package_file and reinstall_kept_package, and
  // the manifest's.
  Result<Installed> install(const InstallRequest& request);

  const Places& places() const { return places_; }
  const trust::ReleaseKeys& release_keys() const { return keys_; }

  // The releases of the manager itself that this process's update checks
  // found vouched for, which alone it installs in place (with release keys).
  update::ManagerReleases& manager_releases() { return manager_releases_; }

  // Notes a change to a plug-in, with its outcome, in the history; nowhere
  // without a home folder.
  template <class T>
  void note_change(const plugins::Change& change, const Result<T>& outcome) const {
    if (!places_.log_home.empty()) plugins::note_change(places_.history_file, change, outcome);
  }

  // The stops of this engine's installations, by plug-in.
  plugins::InstallStops& install_stops() { return stops_; }

  // Keeps the calls about one plug-in (or of one other key) from overlapping.
  KeyedExecutor& per_plugin() { return per_plugin_; }

  // The options of an installation of `plugin_slug` that starts now: the stop
  // signal of the longest waiting one (InstallStops::starting), the engine's
  // placement turn and its release keys.
  plugins::InstallOptions install_options(const std::string& plugin_slug);

 private:
  Places places_;
  trust::ReleaseKeys keys_;
  update::ManagerReleases manager_releases_;
  std::string_view log_target_ = log::app_target;
  plugins::InstallStops stops_;
  std::shared_ptr<plugins::PlacementTurn> turn_ = std::make_shared<plugins::PlacementTurn>();
  KeyedExecutor per_plugin_;
};

}  // namespace ta::engine
