#pragma once
// The maker's release keys: the Ed25519 public keys that sign what the
// manager may install. They are fixed when the manager is built
// (TA_RELEASE_KEYS); with none, nothing is checked.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ta::trust {

// The bytes of standard base64 `text` (with its "=" padding); nothing when it
// is not that, so white space or a URL-safe alphabet is refused.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

using PublicKey = std::array<unsigned char, 32>;

class ReleaseKeys {
 public:
  ReleaseKeys() = default;

  // Keys as the build takes them: each the base64 of its 32 raw bytes,
  // separated by commas (blanks around them ignored); an empty text is no key.
  // Error (InvalidInput): "release key {n} is not the base64 of 32 bytes".
  static Result<ReleaseKeys> parse(std::string_view comma_separated);

  // The keys this manager was built with.
  static const ReleaseKeys& built_in();

  // Without keys nothing is checked, as before releases were signed.
  bool empty() const { return keys_.empty(); }

  // Whether `signature` is an Ed25519 signature of exactly `message` by one of the keys.
  bool signed_by_one(std::string_view message, std::string_view signature) const;

 private:
  std::vector<PublicKey> keys_;
};

}  // namespace ta::trust
