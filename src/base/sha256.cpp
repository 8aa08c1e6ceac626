/*
 * Computes SHA-256 through OpenSSL's EVP interface, either piece by piece in a context or in one
 * call, and writes digests as lower-case hexadecimal. An OpenSSL failure panics rather than
 * returning an error, so callers have no result to check.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/panic.hpp"
#include "base/text.hpp"

namespace ta {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) panic("SHA-256 digest failed");
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) panic("SHA-256 digest failed");
}

std::string Sha256::hex_digest() const {
  // Finished on a copy, so that the digest can go on.
  const std::unique_ptr<evp_md_ctx_st, Free> finished(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!finished || EVP_MD_CTX_copy_ex(finished.get(), context_.get()) != 1 ||
      EVP_DigestFinal_ex(finished.get(), digest, &length) != 1)
    panic("SHA-256 digest failed");
  return hex_encode(digest, length);
}

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    panic("SHA-256 digest failed");
  return hex_encode(digest, length);
}

// Upper-case digits are refused, since hex_encode never writes them.
bool is_hex_sha256(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only the expected side is lowered. The first argument must already be lower case, as hex_encode
// writes it, or equal digests would compare unequal.
bool digests_match(std::string_view hex_digest, std::string_view expected_sha256) {
  // Only letter case is forgiven: no trimming, so a stray blank never matches.
  return hex_digest == ascii_lower(expected_sha256);
}

}  // namespace ta
