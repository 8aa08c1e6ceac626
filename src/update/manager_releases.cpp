#include "update/manager_releases.hpp"

#include "base/text.hpp"
#include "trust/release_statement.hpp"

namespace ta::update {

void ManagerReleases::vouch_for(std::string_view sha256) {
  std::lock_guard lock(mutex_);
  vouched_.insert(ascii_lower(sha256));
}

Result<void> ManagerReleases::admit(std::string_view sha256) const {
  if (!checked()) return {};
  std::lock_guard lock(mutex_);
  if (vouched_.contains(ascii_lower(sha256))) return {};
  return error(ErrorKind::Untrusted,
               std::string(trust::release_refused) + ": no checked release statement names this image");
}

}  // namespace ta::update
