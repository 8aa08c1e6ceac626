/*
 * Turns the comma-separated key text into raw Ed25519 public keys and checks signatures against
 * them through OpenSSL. Parsing goes through the strict base64 decoder here, which callers can
 * also use for statements and signatures. An empty key list is a valid result, and signed_by_one
 * then returns false, so a caller that wants "no keys, no check" must ask empty() first.
 */
#include "trust/release_keys.hpp"

#include <memory>

#include <openssl/evp.h>

#include "base/text.hpp"

namespace ta::trust {
namespace {

constexpr std::size_t signature_size = 64;

bool is_base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, FreeKey> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  if (!public_key || !context) return false;
  // Ed25519 hashes internally, so the digest argument stays null and the whole message goes
  // through the one-shot call below. That call can also return a negative value on error, hence
  // the comparison with exactly 1.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_base64_character(text[i])) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes, so those are cut off here: "QQ==" yields 3
  // bytes, less 2 of padding, leaving "A". "QR==" decodes to the same "A" but encodes back as
  // "QQ==", so the comparison below refuses it.
  bytes.resize(static_cast<std::size_t>(written) - padding);
  // Only the canonical form is taken: a text that reads as these bytes is the
  // one that writes them.
  if (base64_encode(bytes) != text) return std::nullopt;
  return bytes;
}

std::string base64_encode(std::string_view bytes) {
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  // EVP_EncodeBlock also writes a terminating NUL after the text; it lands on the string's own
  // terminator, so no extra byte is needed.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return text;
}

Result<ReleaseKeys> ReleaseKeys::parse(std::string_view comma_separated) {
  ReleaseKeys keys;
  if (trim_whitespace(comma_separated).empty()) return keys;
  std::size_t number = 0;
  // The bound is <= so that a trailing comma still yields one last, empty piece, which fails the
  // 32-byte test. Without a further comma, start ends at size + 1 and the loop stops.
  for (std::size_t start = 0; start <= comma_separated.size(); ++number) {
    const std::size_t comma = std::min(comma_separated.find(',', start), comma_separated.size());
    const auto bytes = base64_decode(trim_whitespace(comma_separated.substr(start, comma - start)));
    if (!bytes || bytes->size() != PublicKey{}.size())
      return error(ErrorKind::InvalidInput,
                   "release key " + std::to_string(number + 1) + " is not the base64 of 32 bytes");
    PublicKey& key = keys.keys_.emplace_back();
    std::copy(bytes->begin(), bytes->end(), key.begin());
    start = comma + 1;
  }
  return keys;
}

bool ReleaseKeys::signed_by_one(std::string_view message, std::string_view signature) const {
  if (signature.size() != signature_size) return false;
  for (const PublicKey& key : keys_)
    if (verifies(key, message, signature)) return true;
  return false;
}

}  // namespace ta::trust
