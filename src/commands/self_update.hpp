#pragma once
// The manager replacing itself: download the release's disk image, verify it,
// mount it, copy the application into /Applications, start the new copy and end
// this one. Also the manual fallback that downloads the image and opens it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "commands/command.hpp"
#include "commands/install_location.hpp"
#include "lib/result.hpp"

namespace ta::commands {

// Held while a self-update runs, and after a successful one while the process ends.
extern std::atomic<bool> MANAGER_UPDATE_RUNNING;

// What an update needs from the machine. Tests replace the roots and the pause.
struct UpdateHost {
  SystemRoots roots;
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
};

struct UpdateRequest {
  std::string url;
  std::string expected_sha256;
  std::string filename;  // may be empty: then the name comes from the address
};

// {system temporary folder}/tarnvale-manager/update
std::filesystem::path update_dir();

// Downloads `url` into memory with a progress message per chunk and, when
// `expected_sha256` is not empty, checks its digest. Errors:
// "update download request failed: {error}", "update download returned status {status}",
// "failed to read update chunk: {error}", "update integrity check failed (SHA-256 mismatch)".
Result<std::string> download_verified(const std::string& url, std::string_view expected_sha256,
                                      ProgressSender& progress);

// Mounts the image, replaces the install target with the application bundle
// it holds, detaches it, and answers the install target's path.
Result<std::string> install_app_bundle_from_dmg(const std::filesystem::path& image, const UpdateHost& host = {});

// One self-update at a time: a second call while one runs fails with
// "an update is already in progress". On success the new copy has been started
// and `exit_app(0)` requested.
Result<void> install_manager_update(const UpdateRequest& request, ProgressSender& progress,
                                    const std::function<void(int)>& exit_app, const UpdateHost& host = {});

// The installation itself, run while MANAGER_UPDATE_RUNNING is held.
Result<void> install_manager_update_inner(const UpdateRequest& request, ProgressSender& progress,
                                          const std::function<void(int)>& exit_app, const UpdateHost& host);

// Downloads (and verifies, when a digest is given) the image into the update
// folder, hands it to the system to open, and answers the stored file's path.
Result<std::string> download_and_open_manager_update(const UpdateRequest& request, ProgressSender& progress);

// Starts `open` on `path` without waiting. Error: "failed to open installer: {error}".
Result<void> open_path_native(const std::filesystem::path& path);

}  // namespace ta::commands
