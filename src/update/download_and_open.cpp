/*
 * Resolves the file name, asks for the digest to be admitted, downloads the image and passes the
 * stored path to `open`; the first step that fails ends the call.
 */
#include "update/download_and_open.hpp"

#include "base/process.hpp"

namespace ta::update {
namespace fs = std::filesystem;

Result<std::string> download_and_open(const Places& places, const UpdateRequest& request,
                                      const ManagerReleases& releases, net::ProgressSink& progress) {
  auto name = image_file_name(request);
  if (!name) return name.error();
  // Asked before the download, so a refused digest fetches nothing.
  if (auto admitted = releases.admit(request.expected_sha256); !admitted) return admitted.error();
  const fs::path file = places.update_folder / name.value();
  if (auto downloaded = download_image(places, request.url, request.expected_sha256, file, progress); !downloaded)
    return downloaded.error();
  // When the start fails, the downloaded image stays in the update folder.
  if (auto started = process::start("open", {file.string()}); !started)
    return started.error().within("failed to open installer");
  return file.string();
}

}  // namespace ta::update
