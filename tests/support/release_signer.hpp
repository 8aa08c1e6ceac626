#pragma once
// A maker's release key pair made for one test: its public key as the build
// takes it, and statements signed with it as the service sends them.

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "trust/release_keys.hpp"
#include "trust/release_statement.hpp"

namespace ta::testing {

class ReleaseSigner {
 public:
  ReleaseSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

  // The public key as base64 of its 32 bytes, as TA_RELEASE_KEYS lists it.
  std::string public_key() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return trust::base64_encode(raw);
  }

  // Keys that trust this signer alone.
  trust::ReleaseKeys keys() const { return trust::ReleaseKeys::parse(public_key()).value(); }

  // `bytes` signed as they are.
  trust::SignedStatement sign_bytes(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return {trust::base64_encode(bytes), trust::base64_encode(signature)};
  }

  trust::SignedStatement sign(const Json& statement) const { return sign_bytes(statement.dump()); }

  // A plug-in release's statement, issued now and expiring in an hour; the
  // fields may be changed before signing.
  static Json plugin_statement(const std::string& slug, const std::string& version, const std::string& sha256,
                               const std::string& platform = "macos-arm64") {
    return Json{{"kind", "plugin"},         {"slug", slug},     {"version", version},
                {"platform", platform},     {"sha256", sha256}, {"issuedAt", now_iso_utc()},
                {"expiresAt", in_an_hour()}};
  }

  // A manager release's statement, issued now and expiring in an hour.
  static Json manager_statement(const std::string& version, const std::string& sha256,
                                const std::string& platform = "macos-arm64") {
    return Json{{"kind", "manager"}, {"version", version},        {"platform", platform},
                {"sha256", sha256},  {"issuedAt", now_iso_utc()}, {"expiresAt", in_an_hour()}};
  }

  static std::string in_an_hour() {
    timespec later{};
    ::timespec_get(&later, TIME_UTC);
    later.tv_sec += 3600;
    return iso_utc(later);
  }

 private:
  struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, FreeKey> key_;
};

}  // namespace ta::testing
