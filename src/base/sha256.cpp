#include "base/sha256.hpp"

#include <openssl/evp.h>

#include "base/panic.hpp"
#include "base/text.hpp"

namespace ta {

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    panic("SHA-256 digest failed");
  return hex_encode(digest, length);
}

bool sha256_matches(std::string_view bytes, std::string_view expected_sha256) {
  // Only letter case is forgiven: no trimming, so a stray blank never matches.
  return hex_sha256(bytes) == ascii_lower(expected_sha256);
}

}  // namespace ta
