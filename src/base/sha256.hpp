#pragma once
// SHA-256 digests, as hexadecimal text.

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ta {

// A digest fed piece by piece, for data that is never whole in memory.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits;
  // more may be fed after.
  std::string hex_digest() const;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string hex_sha256(std::string_view bytes);

// Whether `text` is a digest as hex_digest() writes it.
bool is_hex_sha256(std::string_view text);

// Whether a digest from hex_digest() equals `expected_sha256`, ignoring letter case.
bool digests_match(std::string_view hex_digest, std::string_view expected_sha256);

}  // namespace ta
