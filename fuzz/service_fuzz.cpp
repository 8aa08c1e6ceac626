// Arbitrary text as an answer of the vendor service, read as each of its
// answers is (sign-in, refresh, catalogue, download request): nothing throws,
// and what is accepted is complete enough to act on and can be reported.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "account/library.hpp"
#include "account/service.hpp"
#include "base/json.hpp"

using namespace ta;
using namespace ta::account;

namespace {

void check_sign_in(const Json& answer) {
  auto signed_in = sign_in_from_json(answer);
  if (signed_in) {
    if (signed_in.value().access_token.empty() || !signed_in.value().user.is_object()) std::abort();
    auto again = sign_in_from_json(to_json(signed_in.value()));
    if (!again || to_json(again.value()) != to_json(signed_in.value())) std::abort();
  }
  const SignIn current{"access", "refresh", Json::object()};
  if (auto renewed = renewed_sign_in(current, answer)) {
    if (renewed.value().access_token.empty() || renewed.value().refresh_token.empty() ||
        !renewed.value().user.is_object())
      std::abort();
  }
}

void check_catalogue(const Json& answer) {
  auto catalogue = catalogue_from_json(answer);
  if (!catalogue) return;
  for (const CatalogueProduct& product : catalogue.value())
    if (product.product_id.empty() || product.slug.empty() || product.name.empty()) std::abort();
  for (const LibraryEntry& entry : my_plugins_list(merge_library(catalogue.value(), {}))) {
    (void)to_compact_text(entry_to_json(entry, "macos-arm64"));
    (void)card_state(entry, "macos-arm64");
    if (const PlatformRelease* release = release_for(entry, "macos-arm64"); release && release->version)
      (void)compare_versions(*release->version, "1.0.0");
  }
}

void check_download(const Json& answer) {
  auto download = download_from_json(answer);
  if (!download) return;
  if (download.value().url.empty() || download.value().sha256.empty()) std::abort();
  if (download.value().version && download.value().version->empty()) std::abort();
  // A statement comes whole, within its bounds, or not at all.
  if (const auto& release = download.value().release;
      release &&
      (release->statement.empty() || release->signature.empty() ||
       release->statement.size() > trust::max_statement_text || release->signature.size() > trust::max_signature_text))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = answer_from_body(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!answer) return 0;
  check_sign_in(answer.value());
  check_catalogue(answer.value());
  check_download(answer.value());
  return 0;
}
