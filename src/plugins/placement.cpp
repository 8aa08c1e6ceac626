/*
 * Swaps the unpacked bundles into the plug-in folders and keeps the records on disk in step with
 * them. place_with_receipt builds the receipt in memory and fills it through hooks that
 * install_bundles calls around each swap. The order matters: the placing record is written before
 * the first swap, the receipt after the last, and only then is the placing record ended, so an
 * interruption leaves a list of what may have been placed. The hooks capture locals by reference
 * and must not outlive the call.
 */
#include "plugins/placement.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "plugins/bundles.hpp"
#include "plugins/placing_record.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/settings.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view vst3_folder_failed = "failed creating VST3 target directory";
constexpr std::string_view au_folder_failed = "failed creating AU target directory";

// Keeps what an update replaces when the settings ask for it and the old
// receipt names another version than the one coming. The cache folder is
// held, so the receipt read is the one of the bundles about to be replaced.
std::optional<PreviousVersionKeeper> keeper_for_update(const Places& places, const PackageDownload& request) {
  // Without a requested version there is nothing to compare the old receipt with, so nothing is
  // kept and the settings are not even loaded.
  if (!request.version || !load_config(places).keeps_previous_version()) return std::nullopt;
  auto old = read_receipt(places, request.plugin_slug);
  // Installing 1.2.0 over 1.2.0 keeps nothing, while 1.2.0 over 1.1.0 goes on to the keeper. An
  // old receipt that cannot be read only means that nothing is kept; the installation goes on.
  if (!old || !old.value() || old.value()->version == request.version) return std::nullopt;
  return PreviousVersionKeeper::begin(places, *old.value());
}

}  // namespace

Result<std::vector<std::string>> install_bundles(const Places& places, const fs::path& extraction_folder,
                                                 const PlacementHooks& hooks) {
  auto folders = install_folders(places);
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

  // A package without bundles never reaches `planned`, so no placing record is written that the
  // caller's early return would leave behind.
  if (hooks.planned && !placements.empty()) {
    std::vector<fs::path> final_paths;
    // Only the bundle's own name counts, however deep it lay: Mac/Foo.vst3 goes to Foo.vst3 in the
    // VST3 folder. The loop below builds the same path, so what was planned is what gets placed.
    for (const auto& [bundle, folder] : placements) final_paths.push_back(folder / bundle.filename());
    if (auto planned = hooks.planned(final_paths); !planned) return planned.error();
  }

  std::vector<std::string> installed;
  for (const auto& [bundle, folder] : placements) {
    const fs::path final_path = folder / bundle.filename();
    if (hooks.placing) hooks.placing(bundle.filename().string());
    SwapOptions swap;
    if (hooks.set_aside)
      swap.set_aside_old_version = [&](const fs::path& old_version) { hooks.set_aside(final_path, old_version); };
    auto placed = install_bundle_atomic(bundle, folder, swap);
    // The list of bundles already placed is lost to the caller here; the paths given to `planned`
    // still name them.
    if (!placed) return placed.error();
    if (hooks.placed) hooks.placed(bundle, final_path);
    installed.push_back(std::move(placed.value()));
  }
  return installed;
}

Result<std::vector<std::string>> place_with_receipt(const Places& places, const PackageDownload& request,
                                                    const std::optional<trust::SignedStatement>& release,
                                                    const fs::path& extraction_folder, const FileDigests& digests,
                                                    StatusLine& status) {
  // Must come before write_receipt, which replaces the old receipt this reads.
  std::optional<PreviousVersionKeeper> keeper = keeper_for_update(places, request);
  Receipt receipt{
      request.plugin_slug, request.version, {}, request.filename, ascii_lower(request.expected_sha256), {}, release};
  // One bundle that cannot be described makes the whole receipt unusable, but does not stop the
  // placing.
  bool described = true;
  PlacementHooks hooks{
      .planned =
          [&](const std::vector<fs::path>& final_paths) {
            return record_placing(places, request.plugin_slug, final_paths);
          },
      .placing = [&](const std::string& bundle) { status.send({.phase = InstallPhase::installing, .bundle = bundle}); },
      .set_aside = {},
      .placed =
          [&](const fs::path& bundle, const fs::path& final_path) {
            auto described_bundle = describe_bundle(final_path, bundle.lexically_relative(extraction_folder), digests);
            if (described_bundle)
              receipt.bundles.push_back(std::move(described_bundle.value()));
            else
              described = false;
          }};
  if (keeper)
    hooks.set_aside = [&](const fs::path& final_path, const fs::path& old) { keeper->set_aside(final_path, old); };
  auto installed = install_bundles(places, extraction_folder, hooks);
  // After a failure the old receipt and the placing record both stay, and the keeper is dropped
  // uncommitted.
  if (!installed || installed.value().empty()) return installed;
  receipt.installed_at = now_iso_utc();
  // A receipt that does not describe the bundles would report them as changed.
  if (!described || !write_receipt(places, receipt)) remove_receipt(places, request.plugin_slug);
  // The bundles are in place by now, so a failed clean-up is logged and the installation still
  // succeeds.
  if (auto ended = end_placing(places, request.plugin_slug, {installed.value().begin(), installed.value().end()});
      !ended)
    log::write(log::commands_target, log::Level::Warn,
               "installing " + request.plugin_slug + ": " + ended.error().message);
  if (keeper) keeper->commit();
  keeper.reset();  // lets go of the kept versions
  // A kept version that is now the installed one is no way back.
  if (request.version) remove_previous_version(places, request.plugin_slug, *request.version);
  return installed;
}

}  // namespace ta::plugins
