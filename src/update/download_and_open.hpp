#pragma once
// The manual fallback for a release the manager cannot install itself:
// download its disk image and hand it to the system to open.

#include <string>

#include "base/places.hpp"
#include "base/result.hpp"
#include "net/download.hpp"
#include "update/image_download.hpp"
#include "update/manager_releases.hpp"

namespace ta::update {

// Downloads (and verifies, when a digest is given) the image into the update
// folder, hands it to `open` without waiting, and answers the stored file's
// path. With release keys, only an image an update check vouched for is
// fetched, as for install_update: what the user installs by hand from it is
// the maker's too. Errors: the refusal of ManagerReleases::admit, those of the
// image download, "failed to open installer: {error}".
Result<std::string> download_and_open(const Places& places, const UpdateRequest& request,
                                      const ManagerReleases& releases, net::ProgressSink& progress);

}  // namespace ta::update
