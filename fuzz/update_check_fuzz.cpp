// Arbitrary text as either update endpoint's answer: a release it offers is
// newer than the running version and complete enough to act on, and under a
// release key one the statement does not vouch for cannot install in place.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/app_info.hpp"
#include "update/update_check.hpp"

using namespace ta::update;

namespace {

void check_offer(const ManagerUpdateInfo& info) {
  if (info.version.empty() || info.download_url.empty()) std::abort();
  if (!(parse_semver(info.version) > parse_semver(ta::app_info::version))) std::abort();
  (void)ta::to_compact_text(to_json(info));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto current = read_current_release(body); current.newer) {
    const ManagerUpdateInfo& info = *current.newer;
    check_offer(info);
    // Installing needs the file's name and digest.
    if (info.filename.empty() || info.can_auto_install != !info.sha256.empty()) std::abort();
  }
  // Under a release key the same answer offers no more: a refused release cannot install in place.
  static const auto keys = ta::trust::ReleaseKeys::parse("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").value();
  if (auto checked = read_current_release(body, keys); checked.newer) {
    check_offer(*checked.newer);
    if (checked.newer->can_auto_install && (!checked.refused.empty() || checked.newer->sha256.empty())) std::abort();
  }
  if (auto older = read_older_release(body); older && older.value()) check_offer(*older.value());
  return 0;
}
