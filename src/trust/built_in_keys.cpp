// The release keys this manager is built with: TA_RELEASE_KEYS, set by the
// build for this one file so that changing them rebuilds nothing else.

#include "base/panic.hpp"
#include "trust/release_keys.hpp"

#ifndef TA_RELEASE_KEYS
#error "TA_RELEASE_KEYS must be set by the build (empty for none)"
#endif

namespace ta::trust {

const ReleaseKeys& ReleaseKeys::built_in() {
  static const ReleaseKeys keys = [] {
    auto parsed = parse(TA_RELEASE_KEYS);
    // The build checks each key's form; one that slipped through must not
    // leave the manager trusting everything.
    if (!parsed) panic("built-in " + parsed.error().message);
    return std::move(parsed.value());
  }();
  return keys;
}

}  // namespace ta::trust
