#pragma once
// Which releases of the manager itself this process may install in place.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "trust/release_keys.hpp"
#include "trust/release_statement.hpp"

namespace ta::update {

// With release keys, a release may be installed only when an update check of
// this process found a statement signed by one of them naming its image's
// digest; the page's install request carries no statement of its own. Without
// keys, every release may, as before releases were signed. Safe to use from
// several threads at once.
class ManagerReleases {
 public:
  explicit ManagerReleases(trust::ReleaseKeys keys = {}) : keys_(std::move(keys)) {}
  ManagerReleases(const ManagerReleases&) = delete;
  ManagerReleases& operator=(const ManagerReleases&) = delete;

  const trust::ReleaseKeys& keys() const { return keys_; }
  // Whether releases are checked at all (there are keys).
  bool checked() const { return !keys_.empty(); }

  // Notes that a checked statement named the image digest `sha256`, for as
  // long as the statement holds (`until`, its expiry; for good without one).
  void vouch_for(std::string_view sha256, std::optional<trust::Clock::time_point> until = std::nullopt);

  // Whether the image with digest `sha256` may be installed. Errors
  // (Untrusted): "release refused: no checked release statement names this
  // image", "release refused: the statement for this image expired at {time};
  // check for updates again".
  Result<void> admit(std::string_view sha256) const;

 private:
  trust::ReleaseKeys keys_;
  mutable std::mutex mutex_;
  // By lower-case digest, until when.
  std::map<std::string, std::optional<trust::Clock::time_point>> vouched_;
};

}  // namespace ta::update
