#include "plugins/install.hpp"

#include "archive/zip_extract.hpp"
#include "base/files.hpp"
#include "base/path_lock.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr net::DownloadTexts package_download_texts{"download request failed", "download request returned status",
                                                    "failed to read download chunk", "failed to write downloaded file",
                                                    "file integrity check failed (SHA-256 mismatch)"};

constexpr std::string_view cache_dir_failed = "failed to create cache directory";
constexpr std::string_view vst3_folder_failed = "failed creating VST3 target directory";
constexpr std::string_view au_folder_failed = "failed creating AU target directory";

// A plug-in's download cache folder, made and held for one installation: the
// package and its extraction are shared by every installation of the plug-in,
// in this process or another (a copy still finishing on quit while a new one
// starts), so they take turns. Dropped, it lets go and takes back the folders
// made for it if nothing was put into them. The request's two names are
// checked before anything is made.
class CacheFolder {
 public:
  static Result<CacheFolder> make(const PackageDownload& request) {
    if (auto refused = check_path_component("pluginSlug", request.plugin_slug); !refused) return refused.error();
    if (auto refused = check_path_component("filename", request.filename); !refused) return refused.error();
    const fs::path path = download_cache_folder(request.plugin_slug);
    std::vector<fs::path> made = missing_folders(path);
    if (auto created = create_folders(path); !created) return created.error().within(cache_dir_failed);
    auto held = PathLock::acquire(path);
    if (!held) {
      remove_empty_folders(made);
      return held.error().within(cache_dir_failed);
    }
    return CacheFolder(path, std::move(made), std::move(held.value()));
  }
  CacheFolder(CacheFolder&&) = default;
  ~CacheFolder() {
    hold_.reset();  // its lock file sits in the folder above
    remove_empty_folders(made_);
  }

  const fs::path& path() const { return path_; }

 private:
  CacheFolder(fs::path path, std::vector<fs::path> made, PathLock hold)
      : path_(std::move(path)), made_(std::move(made)), hold_(std::move(hold)) {}

  fs::path path_;
  std::vector<fs::path> made_;
  std::optional<PathLock> hold_;
};

// Streamed beside the package and renamed into place once verified, so an
// earlier package is replaced whole and a failure leaves nothing behind.
Result<fs::path> download_into(const CacheFolder& folder, const PackageDownload& request, net::ProgressSink& progress,
                               const net::ResumePolicy& resume) {
  const fs::path package = folder.path() / request.filename;
  auto downloaded =
      net::download_to_file(request.url, request.expected_sha256, package, progress, package_download_texts, resume);
  if (!downloaded) return downloaded.error();
  return package;
}

}  // namespace

fs::path download_cache_root() { return manager_temp_folder() / "downloads"; }

fs::path download_cache_folder(std::string_view plugin_slug) { return download_cache_root() / plugin_slug; }

Result<fs::path> download_package(const PackageDownload& request, net::ProgressSink& progress,
                                  const net::ResumePolicy& resume) {
  auto folder = CacheFolder::make(request);
  if (!folder) return folder.error();
  return download_into(folder.value(), request, progress, resume);
}

Result<std::vector<std::string>> install_bundles(const fs::path& extraction_folder) {
  auto folders = install_folders();
  if (!folders) return folders.error();
  const auto& [vst3_folder, au_folder] = folders.value();
  if (auto created = create_folders(vst3_folder); !created) return created.error().within(vst3_folder_failed);
  if (auto created = create_folders(au_folder); !created) return created.error().within(au_folder_failed);

  // Both walks finish before anything is placed.
  std::vector<fs::path> vst3_bundles, au_bundles;
  if (auto found = find_plugin_bundles(extraction_folder, vst3_suffix, vst3_bundles); !found) return found.error();
  if (auto found = find_plugin_bundles(extraction_folder, au_suffix, au_bundles); !found) return found.error();

  std::vector<std::pair<fs::path, fs::path>> placements;  // bundle and its folder, VST3 first
  for (const fs::path& bundle : vst3_bundles) placements.emplace_back(bundle, vst3_folder);
  for (const fs::path& bundle : au_bundles) placements.emplace_back(bundle, au_folder);

  std::vector<std::string> installed;
  for (const auto& [bundle, folder] : placements) {
    auto placed = install_bundle_atomic(bundle, folder);
    if (!placed) return placed.error();
    installed.push_back(std::move(placed.value()));
  }
  return installed;
}

Result<InstallResult> install_package(const PackageDownload& request, net::ProgressSink& progress,
                                      const net::ResumePolicy& resume) {
  auto folder = CacheFolder::make(request);
  if (!folder) return folder.error();
  auto package = download_into(folder.value(), request, progress, resume);
  if (!package) return package.error();
  InstallResult result{"downloaded", to_display_text(package.value().string()), {}};
  if (!has_extension(request.filename, "zip")) return result;

  const fs::path extraction_folder = folder.value().path() / "extracted";
  if (auto unpacked = archive::unpack_package(package.value(), extraction_folder); !unpacked) {
    // A partial extraction is of no use to the next installation, which starts
    // afresh, and on a full disk it keeps the disk full.
    std::error_code ignored;
    fs::remove_all(extraction_folder, ignored);
    return unpacked.error();
  }
  auto installed = install_bundles(extraction_folder);
  if (!installed) return installed.error();

  result.installed_paths = std::move(installed.value());
  if (!result.installed_paths.empty()) result.mode = "installed";
  return result;
}

}  // namespace ta::plugins
