/*
 * Checks when a signed release statement is accepted and when it is refused, along with the key
 * list, base64 and time parsing this rests on. The cases start from a matching pair, a statement
 * for drift-delay 1.4.2 and the result of `drift_delay_expected()`, and change what they want to
 * see refused or allowed. Each `ReleaseSigner` has a key of its own, so a case can put a good
 * signature on bad content or a stranger's signature on good content. Refusals are compared by
 * message, which also pins which check speaks first.
 */
#include "trust/release_statement.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/release_signer.hpp"

namespace ta::trust {
namespace {

using testing::ReleaseSigner;

// 64 hex digits, the length of a SHA-256 written as text. A letter is used so that a later case
// can write the same digest in capitals.
const std::string digest(64, 'a');

// Agrees with `plugin_statement("drift-delay", "1.4.2", digest)` and has an older version
// installed, so a refusal comes from what the test changed.
Expected drift_delay_expected() {
  return {.kind = "plugin",
          .slug = "drift-delay",
          .platform = "macos-arm64",
          .sha256 = digest,
          .version = "1.4.2",
          .installed_version = "1.4.0",
          .now = Clock::now()};
}

TEST(ReleaseKeys, ReadsTheBuildsListAndRefusesWhatIsNotAKey) {
  const ReleaseSigner one, two;
  EXPECT_TRUE(ReleaseKeys::parse("").value().empty());
  EXPECT_TRUE(ReleaseKeys::parse("  ").value().empty());
  EXPECT_FALSE(ReleaseKeys::parse(one.public_key() + " , " + two.public_key()).value().empty());
  // In order: an empty item after the comma, four characters that decode to 3 bytes, a key moved
  // by one character so that it ends in `==` and has room for 31 bytes at most, and a good key
  // followed by a bad one, which spoils the whole list.
  for (const std::string& bad : {one.public_key() + ",", std::string("AAAA"), one.public_key().substr(1) + "=",
                                 one.public_key() + "," + "not base64!"}) {
    auto parsed = ReleaseKeys::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind, ErrorKind::InvalidInput);
    EXPECT_TRUE(parsed.error().message.ends_with("is not the base64 of 32 bytes")) << parsed.error().message;
  }
}

TEST(ReleaseKeys, EitherOfTwoKeysVouchesSoTheMakerCanRotate) {
  const ReleaseSigner old_key, new_key, stranger;
  const auto keys = ReleaseKeys::parse(old_key.public_key() + "," + new_key.public_key()).value();
  const Json statement = ReleaseSigner::plugin_statement("drift-delay", "1.4.2", digest);
  for (const ReleaseSigner* signer : {&old_key, &new_key})
    EXPECT_TRUE(check_release(keys, signer->sign(statement), drift_delay_expected()));
  // Without this refusal the loop above would also pass if signatures were not looked at.
  EXPECT_FALSE(check_release(keys, stranger.sign(statement), drift_delay_expected()));
}

TEST(Base64, OnlyTheCanonicalFormReads) {
  EXPECT_EQ(base64_decode("aGk=").value(), "hi");
  EXPECT_EQ(base64_decode("").value(), "");
  // In order: missing padding, leftover bits that are not zero (`k` is 100100 and `l` is 100101,
  // where the last two bits carry no data), a blank, too much padding, a lone character with just
  // 6 bits, a line end, and the URL-safe alphabet.
  for (std::string_view bad : {"aGk", "aGl=", "aG k", "aGk==", "a===", "aGk=\n", "_-8="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(ReleaseCheck, WithoutKeysEverythingPassesUnread) {
  auto checked = check_release(ReleaseKeys(), std::nullopt, drift_delay_expected());
  ASSERT_TRUE(checked);
  // Success with nothing inside: the outer result says the release was not refused, the inner one
  // that no statement was read.
  EXPECT_FALSE(checked.value());
}

TEST(ReleaseCheck, AStatementNamingThisPackageIsTaken) {
  const ReleaseSigner signer;
  auto checked =
      check_release(signer.keys(), signer.sign(ReleaseSigner::plugin_statement("drift-delay", "1.4.2", digest)),
                    drift_delay_expected());
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(checked.value()->version, "1.4.2");
}

// Each hostile statement is refused with the check that failed.
TEST(ReleaseCheck, RefusesEachHostileStatementNamingTheCheck) {
  const ReleaseSigner signer, stranger;
  const auto good = [] { return ReleaseSigner::plugin_statement("drift-delay", "1.4.2", digest); };
  // Signs after the edit, so the signature holds and the refusal has to come from the changed
  // field.
  const auto with = [&](const char* key, Json value) {
    Json statement = good();
    statement[key] = std::move(value);
    return signer.sign(statement);
  };
  struct Case {
    const char* name;
    std::function<std::optional<SignedStatement>()> statement;
    std::function<void(Expected&)> expect;
    std::string refusal;
  };
  const auto as_given = [](Expected&) {};
  const std::vector<Case> cases{
      {"no statement", [] { return std::nullopt; }, as_given, "release refused: no signed statement came with it"},
      {"another key's signature", [&] { return stranger.sign(good()); }, as_given,
       "release refused: the signature is not by the maker's key"},
      {"a changed byte",
       [&] {
         SignedStatement signed_statement = signer.sign(good());
         std::string bytes = base64_decode(signed_statement.statement).value();
         // Turns 1.4.2 into 9.4.2 under the old signature. The version no longer matches either,
         // so the expected message shows that the signature is judged first.
         bytes[bytes.find("1.4.2")] = '9';
         signed_statement.statement = base64_encode(bytes);
         return signed_statement;
       },
       as_given, "release refused: the signature is not by the maker's key"},
      {"a signature cut short",
       [&] {
         SignedStatement signed_statement = signer.sign(good());
         // 44 characters are eleven whole base64 groups, so the shortened text can still decode,
         // to 33 bytes.
         signed_statement.signature = signed_statement.signature.substr(0, 44);
         return signed_statement;
       },
       as_given, "release refused: the signature is not by the maker's key"},
      {"another plug-in", [&] { return with("slug", "halo-verb"); }, as_given,
       "release refused: the statement is for the plug-in halo-verb, not drift-delay"},
      {"the manager's", [&] { return with("kind", "manager"); }, as_given,
       "release refused: the statement is for a manager release, not a plugin one"},
      {"another platform", [&] { return with("platform", "windows-x64"); }, as_given,
       "release refused: the statement is for windows-x64, not macos-arm64"},
      {"another digest", [&] { return with("sha256", std::string(64, 'b')); }, as_given,
       "release refused: the statement names another package (its SHA-256 differs)"},
      {"another version", [&] { return with("version", "1.4.3"); }, as_given,
       "release refused: the statement is for version 1.4.3, not 1.4.2"},
      {"expired", [&] { return with("expiresAt", "2026-01-01T00:00:00Z"); }, as_given,
       "release refused: the statement expired at 2026-01-01T00:00:00.000Z"},
      {"older than installed", [&] { return signer.sign(good()); },
       [](Expected& expected) { expected.installed_version = "1.10.0"; },
       "release refused: older than the installed version 1.10.0 (this is 1.4.2)"},
      {"not JSON", [&] { return signer.sign_bytes("kind=plugin"); }, as_given,
       "release refused: the statement cannot be read (parse error"},
      {"a doubled key",
       [&] {
         std::string bytes = good().dump();
         // Goes in right after the opening brace and gives the object two `slug` keys. A parser
         // that keeps the last one would see drift-delay and accept it, so the repetition itself
         // has to be refused.
         bytes.insert(1, R"("slug":"halo-verb",)");
         return signer.sign_bytes(bytes);
       },
       as_given, "release refused: the statement cannot be read ("},
      {"no digest",
       [&] {
         Json statement = good();
         statement.erase("sha256");
         return signer.sign(statement);
       },
       as_given, "release refused: the statement cannot be read (no `sha256`)"},
      {"a size as text", [&] { return with("size", "133000"); }, as_given,
       "release refused: the statement cannot be read (`size` must be a whole number of bytes)"},
      {"a time that is not one", [&] { return with("expiresAt", "tomorrow"); }, as_given,
       "release refused: the statement cannot be read (`expiresAt` is not an ISO 8601 UTC time from 1970 to 2200)"},
      {"a control character", [&] { return with("version", "1.4.2\x1b[2J"); }, as_given,
       "release refused: the statement cannot be read (`version` is empty, too long or not printable)"},
      {"not base64",
       [] {
         // The signature is empty too, yet the message is about the statement's text: it is
         // decoded before the signature is judged.
         return SignedStatement{"{not base64}", ""};
       },
       as_given, "release refused: the statement cannot be read (not base64)"},
  };
  for (const Case& test : cases) {
    Expected expected = drift_delay_expected();
    // Changes something in one case: an installed 1.10.0 is newer than 1.4.2 because 10 > 4 as
    // numbers, although text order would say the opposite.
    test.expect(expected);
    auto checked = check_release(signer.keys(), test.statement(), expected);
    ASSERT_FALSE(checked) << test.name;
    EXPECT_EQ(checked.error().kind, ErrorKind::Untrusted) << test.name;
    // Compares the start, since some messages go on with the parser's own detail.
    EXPECT_TRUE(checked.error().message.starts_with(test.refusal)) << test.name << ": " << checked.error().message;
  }
}

TEST(ReleaseCheck, LooseOnlyWhereTheCallerSaysSo) {
  const ReleaseSigner signer;
  Json statement = ReleaseSigner::plugin_statement("drift-delay", "1.4.2", digest);
  // Expired a minute ago: within the allowance for a clock that runs behind.
  timespec a_minute_ago{};
  ::timespec_get(&a_minute_ago, TIME_UTC);
  a_minute_ago.tv_sec -= 60;
  statement["expiresAt"] = iso_utc(a_minute_ago);
  EXPECT_TRUE(check_release(signer.keys(), signer.sign(statement), drift_delay_expected()));

  // Long expired, but checked with no time (a pack imported months later).
  statement["expiresAt"] = "2020-01-01T00:00:00Z";
  Expected offline = drift_delay_expected();
  offline.now.reset();
  EXPECT_TRUE(check_release(signer.keys(), signer.sign(statement), offline));

  // Older than installed, and the user chose the downgrade.
  Expected downgrade = drift_delay_expected();
  downgrade.installed_version = "2.0.0";
  downgrade.allow_downgrade = true;
  // The statement still carries its expiry in 2020, so the time is dropped as well; with it the
  // statement would be refused whatever this flag says.
  downgrade.now.reset();
  EXPECT_TRUE(check_release(signer.keys(), signer.sign(statement), downgrade));

  // A digest in capitals names the same package.
  statement["sha256"] = std::string(64, 'A');
  EXPECT_TRUE(check_release(signer.keys(), signer.sign(statement), offline));
}

TEST(IsoUtc, ReadsWhatTheServiceAndTheManagerWrite) {
  const auto second = parse_iso_utc("2026-12-19T20:22:29Z");
  ASSERT_TRUE(second);
  EXPECT_EQ(parse_iso_utc("2026-12-19T20:22:29.500Z").value() - *second, std::chrono::milliseconds(500));
  // 20,806 days of 86,400 seconds since 1970 make 1,797,638,400, and 20:22:29 adds 73,349.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(second->time_since_epoch()).count(), 1797711749);
  // A day and an hour that do not exist, a blank instead of `T`, no `Z`, a dot without digits, an
  // offset, a year past the accepted range, and an empty text.
  for (std::string_view bad :
       {"2026-02-30T00:00:00Z", "2026-12-19T24:00:00Z", "2026-12-19 20:22:29Z", "2026-12-19T20:22:29",
        "2026-12-19T20:22:29.Z", "2026-12-19T20:22:29+01:00", "9999-12-31T23:59:59Z", ""})
    EXPECT_FALSE(parse_iso_utc(bad)) << bad;
}

}  // namespace
}  // namespace ta::trust
