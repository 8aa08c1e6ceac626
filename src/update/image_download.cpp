/*
 * Chooses the file name of an update image and downloads the image, making its folder on demand.
 * Callers resolve the name first, since download_image takes the finished path and does not check
 * its last component itself.
 */
#include "update/image_download.hpp"

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "update/update_check.hpp"

namespace ta::update {
namespace fs = std::filesystem;
namespace {

// Matched to the fields by position, so the order matters.
constexpr net::DownloadTexts update_download_texts{"update download request failed", "update download returned status",
                                                   "failed to read update chunk", "failed to write update file",
                                                   "update integrity check failed (SHA-256 mismatch)"};

}  // namespace

void remove_leftover_image_temporaries(const Places& places) { remove_stale_atomic_temporaries(places.update_folder); }

Result<std::string> image_file_name(const UpdateRequest& request) {
  // Blanks alone count as no name, but " a.dmg" is kept with its space.
  std::string name = trim_whitespace(request.filename).empty() ? filename_from_url(request.url) : request.filename;
  if (auto checked = check_path_component("filename", name); !checked) return checked.error();
  return name;
}

Result<std::uint64_t> download_image(const Places& places, const std::string& url, const std::string& expected_sha256,
                                     const fs::path& path, net::ProgressSink& progress) {
  // Listed before anything is created; afterwards, new folders could not be told from those
  // already there.
  const std::vector<fs::path> made = missing_folders(path.parent_path());
  // Below the shared temporary folder, as the download cache is: refused when
  // a folder of it is a link or another user's.
  if (auto created = create_own_folders(places.temp_folder, path.parent_path()); !created)
    return created.error().within("failed to create update directory");

  const auto digest = expected_sha256.empty() ? std::nullopt : std::optional<std::string>(expected_sha256);
  auto downloaded = net::download_to_file(
      {.url = url, .expected_sha256 = digest, .path = path, .progress = progress, .texts = update_download_texts});
  // Only folders this call found missing are candidates, so an update folder that existed before
  // survives a failed download.
  if (!downloaded) remove_empty_folders(made);
  return downloaded;
}

}  // namespace ta::update
