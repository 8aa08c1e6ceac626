#pragma once
// The manager replacing itself: download the release's disk image, verify it,
// mount it, copy the application into /Applications, start the new copy and end
// this one.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/places.hpp"
#include "base/result.hpp"
#include "base/swap.hpp"
#include "net/download.hpp"
#include "update/image_download.hpp"
#include "update/install_location.hpp"
#include "update/manager_releases.hpp"

namespace ta::update {

// Set while a self-update of this process runs, and after a successful one
// while the process ends. A second call is refused at once, not queued, and the
// hold outlasts the task, so this is a flag rather than a key of the bridge's
// keyed executor.
std::atomic<bool>& update_running_in_this_process();

// What an update needs from the machine. Tests replace each part.
struct UpdateHost {
  SystemRoots roots;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  std::atomic<bool>* running = &update_running_in_this_process();
  SwapOptions swap;
  // The running copy of the manager, whose team a new copy must be signed by.
  std::function<Result<std::filesystem::path>()> running_bundle = update::running_bundle;
};

// Whether a new copy's code signature is checked before it takes the old
// one's place: with release keys it must be valid and by the running copy's team.
enum class CodeSignature { Unchecked, SameTeamAsRunning };

// Mounts the image, replaces the install target with the application bundle
// it holds, detaches it, and answers the install target's path. A copy whose
// signature is checked and fails is removed; the installed copy stays.
Result<std::string> install_app_bundle_from_dmg(const Places& places, const std::filesystem::path& image,
                                                CodeSignature signature, const UpdateHost& host = {});

// One self-update at a time: a second call while one runs fails with
// "an update is already in progress". Only an image `releases` admits is
// downloaded. On success the new copy has been started and `exit_app(0)`
// requested.
Result<void> install_update(const Places& places, const UpdateRequest& request, const ManagerReleases& releases,
                            net::ProgressSink& progress, const std::function<void(int)>& exit_app,
                            const UpdateHost& host = {});

// The installation itself, run while the host's running flag is held.
Result<void> install_update_exclusively(const Places& places, const UpdateRequest& request,
                                        const ManagerReleases& releases, net::ProgressSink& progress,
                                        const std::function<void(int)>& exit_app, const UpdateHost& host);

}  // namespace ta::update
