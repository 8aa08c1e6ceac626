/*
 * Hashes a byte range in one OpenSSL call and spells the digest in hexadecimal; a failed call
 * panics, so callers have no error to handle.
 */
#include "commands/sha256.hpp"

#include <openssl/evp.h>

#include "lib/panic.hpp"

namespace ta::commands {

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    panic("SHA-256 digest failed");

  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    hex += hex_digits[digest[i] >> 4];
    hex += hex_digits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace ta::commands
