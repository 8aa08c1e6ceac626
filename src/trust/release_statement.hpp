#pragma once
// The maker's signed word for one release: a small JSON statement naming the
// package (its kind, plug-in, version, platform and SHA-256) and how long the
// word holds, with an Ed25519 signature over its exact bytes. Nothing of a
// package is used until its statement has been checked here.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/record.hpp"
#include "base/result.hpp"
#include "trust/release_keys.hpp"

namespace ta::trust {

// A statement as it travels in the service's answers, receipts and packs:
// the base64 of its bytes and of its signature.
struct SignedStatement {
  std::string statement;
  std::string signature;

  static constexpr auto fields() {
    return std::tuple{field("statement", &SignedStatement::statement), field("signature", &SignedStatement::signature)};
  }
};

// Bounds for whoever reads a statement from outside: a statement is a few
// hundred bytes, and the base64 texts of the largest one read and of a
// signature (64 bytes) are these long.
inline constexpr std::size_t max_statement_bytes = 16 * 1024;
inline constexpr std::size_t max_statement_text = (max_statement_bytes + 2) / 3 * 4;
inline constexpr std::size_t max_signature_text = 88;

using Clock = std::chrono::system_clock;

struct ReleaseStatement {
  std::string kind;  // "plugin" or "manager"
  std::string slug;  // a plug-in's base slug; empty for the manager
  std::string version;
  std::string platform;
  std::string sha256;  // lower case
  std::optional<std::uint64_t> size;
  std::optional<Clock::time_point> issued_at;
  std::optional<Clock::time_point> expires_at;
};

// A statement's bytes read, each field checked. Unknown fields are ignored, so
// the maker may add some. Error (Untrusted): "release refused: the statement
// cannot be read ({why})".
Result<ReleaseStatement> read_statement(std::string_view bytes);

// "2026-12-19T20:22:29Z" or with a fraction of a second, "…29.123Z".
std::optional<Clock::time_point> parse_iso_utc(std::string_view text);
// `when` as the manager writes times: "2026-12-19T20:22:29.123Z".
std::string iso_utc_text(Clock::time_point when);

// What the package about to be used must be.
struct Expected {
  std::string_view kind;      // "plugin" or "manager"
  std::string_view slug;      // the plug-in's base slug; empty for the manager
  std::string_view platform;  // the platform this manager runs on
  std::string_view sha256;    // the digest the package is checked against
  // The version the caller means to install, when it names one.
  std::optional<std::string_view> version;
  // The version installed now: the statement's may not be lower unless the
  // user chose that downgrade.
  std::optional<std::string_view> installed_version;
  bool allow_downgrade = false;
  // When the statement is checked; nothing checks no expiry (an offline pack
  // or a kept package, whose word was checked when it was fetched).
  std::optional<Clock::time_point> now;
};

// How late a statement may be used after its expiry, for a clock that runs behind.
inline constexpr std::chrono::minutes clock_skew_allowance{5};

// The lead of every refusal, and of the one a chosen downgrade would lift.
inline constexpr std::string_view release_refused = "release refused";
inline constexpr std::string_view older_than_installed = "release refused: older than the installed version";

// The statement, once its signature is valid under one of `keys` and it names
// exactly the expected package; otherwise the first check that failed, as an
// Untrusted error: "release refused: {why}". Without keys every package passes
// and nothing is read.
Result<std::optional<ReleaseStatement>> check_release(const ReleaseKeys& keys,
                                                      const std::optional<SignedStatement>& signed_statement,
                                                      const Expected& expected);

}  // namespace ta::trust
