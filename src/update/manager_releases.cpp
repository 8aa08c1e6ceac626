/*
 * Keeps the image digests that update checks have vouched for, each with an optional expiry, and
 * answers whether one may be installed. Both methods lower the digest's case, so the spelling of
 * its hex letters does not matter.
 */
#include "update/manager_releases.hpp"

#include "base/text.hpp"
#include "trust/release_statement.hpp"

namespace ta::update {

void ManagerReleases::vouch_for(std::string_view sha256, std::optional<trust::Clock::time_point> until) {
  std::lock_guard lock(mutex_);
  // A later check of the same digest replaces its expiry, which is how an expired entry becomes
  // admissible again.
  vouched_.insert_or_assign(ascii_lower(sha256), until);
}

Result<void> ManagerReleases::admit(std::string_view sha256) const {
  // Read without the lock, as the keys are set only at construction.
  if (!checked()) return {};
  std::lock_guard lock(mutex_);
  const auto vouched = vouched_.find(ascii_lower(sha256));
  if (vouched == vouched_.end())
    return error(ErrorKind::Untrusted,
                 std::string(trust::release_refused) + ": no checked release statement names this image");
  // An update installed long after its check must be checked again, as a
  // stale answer would be.
  if (const auto& until = vouched->second; until && trust::Clock::now() > *until + trust::clock_skew_allowance)
    return error(ErrorKind::Untrusted, std::string(trust::release_refused) +
                                           ": the statement for this image expired at " + trust::iso_utc_text(*until) +
                                           "; check for updates again");
  return {};
}

}  // namespace ta::update
