/*
 * Checks how a release version and download name are read and how an update check decides between
 * an update, no update and an error. The fixture runs a loopback HTTP server whose two endpoints
 * return the answers a test stores in it, so a test sets an answer first, then runs the check and
 * compares the resulting JSON. The current endpoint is asked first, and the older one only when
 * the first answer settles nothing. The expected results hold while the version compared against
 * is at least 0.3.0 and below 0.4.0. Two tests without the fixture cover a service that never
 * answers and one that cannot be reached.
 */
#include "update/update_check.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "support/loopback_server.hpp"
#include "support/release_signer.hpp"
#include "support/silent_server.hpp"

namespace ta::update {
namespace {

using testing::LoopbackServer;

// Text is split at dots only, and a part that is not wholly a 32-bit number is dropped, so later
// parts move up. In "1.2.3-beta.4" the part "3-beta" goes and 4 takes third place, giving 1, 2, 4.
// One leading plus is accepted, but two are not, nor is a blank. 4294967295 still fits while
// 4294967296 is dropped. Missing places are zero, and numbers after the third are ignored.
TEST(ParseSemver, DropsPartsThatAreNotNumbers) {
  const std::pair<const char*, VersionTriple> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"1.2", {1, 2, 0}},
      {"v1.2.3", {2, 3, 0}},
      {"1.2.3-beta.4", {1, 2, 4}},
      {"+1.2.3", {1, 2, 3}},
      {"4294967296.1", {1, 0, 0}},
      {"", {0, 0, 0}},
      {"0.3.0.9", {0, 3, 0}},
      {"1..2", {1, 2, 0}},
      {"+.-.3", {3, 0, 0}},
      {"4294967295", {4294967295u, 0, 0}},
      {"1. 2.3", {1, 3, 0}},
      {"++1.2", {2, 0, 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_semver(text), expected) << '"' << text << '"';
}

// The query has to be cut off before the last slash is looked for, or "?sig=a/b" would yield "b".
// An empty last segment gives the fixed fallback name. Percent escapes are not decoded, and a
// fragment stays part of the name.
TEST(FilenameFromUrl, TakesTheLastSegmentBeforeTheQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example/files/Manager-0.4.0.dmg?sig=a/b", "Manager-0.4.0.dmg"},
      {"https://cdn.example/files/", "TarnvaleAudioManager-update"},
      {"https://cdn.example/a%20b.dmg", "a%20b.dmg"},
      {"https://cdn.example/x.dmg#frag", "x.dmg#frag"},
      {"plain", "plain"},
      {"?only=query", "TarnvaleAudioManager-update"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(filename_from_url(url), expected) << url;
}

// A vendor service whose two endpoints answer what the test sets.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Tests fill this by position, so {200, body} leaves cut_off false. An answer left untouched is
  // an empty 404.
  struct Answer {
    int status = 404;
    std::string body;
    bool cut_off = false;  // announces twice the body's length and closes after the body
  };

  // The provider holds its own copy of the body because it runs after the handler has returned.
  // For a cut-off answer of n bytes, 2n are announced and n are sent, so the client is left
  // waiting for exactly n more.
  static void send(const Answer& answer, httplib::Response& response) {
    response.status = answer.status;
    if (!answer.cut_off) return response.set_content(answer.body, "application/json");
    response.set_content_provider(2 * answer.body.size(), "application/json",
                                  [body = answer.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(body.data(), body.size());
                                    return false;  // the connection ends here
                                  });
  }

  Answer latest, older;
  // Atomic because the server's handlers count on another thread than the one the test reads from.
  std::atomic<int> older_requests{0};
  std::string latest_query;

  // Declared after the answers and counters its handlers reach through this, so it is built after
  // them and destroyed before them. Keep that order when adding members the handlers use.
  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/api/manager/latest", [this](const httplib::Request& request, httplib::Response& response) {
      latest_query = request.get_param_value("platform");
      send(latest, response);
    });
    s.Get("/api/plugins/manager-version", [this](const httplib::Request&, httplib::Response& response) {
      ++older_requests;
      send(older, response);
    });
  }};

  ManagerReleases no_keys;

  Json check(const std::string& base_suffix = "") { return check_with(no_keys, base_suffix); }
  // Folds the three outcomes into one JSON value: a failure becomes a string starting with "error:
  // ", no update becomes null, and an update becomes its object. The caller passes the releases
  // object because the check records in it what may be installed.
  Json check_with(ManagerReleases& releases, const std::string& base_suffix = "") {
    auto result = check_for_update(server.url("") + base_suffix, "macos-arm64", releases);
    if (!result) return Json("error: " + result.error().message);
    return result.value() ? to_json(*result.value()) : Json(nullptr);
  }
};

TEST_F(UpdateCheckTest, CurrentEndpointWithADigestCanAutoInstall) {
  latest = {200, R"({"release":{"version":"0.4.0","downloadUrl":"https://cdn.example/files/Manager-0.4.0.dmg?x=1",
                    "sha256":"ABC","releaseNotes":"Faster."}})"};
  // The two trailing slashes on the base address must not keep the request from reaching the
  // endpoint's path.
  EXPECT_EQ(check("//").dump(),
            R"({"version":"0.4.0","downloadUrl":"https://cdn.example/files/Manager-0.4.0.dmg?x=1","sha256":"ABC",)"
            R"("filename":"Manager-0.4.0.dmg","releaseNotes":"Faster.","canAutoInstall":true})");
  EXPECT_EQ(latest_query, "macos-arm64");
  EXPECT_EQ(older_requests, 0);

  // Versions compare by number: 10 beats 3 here, although as text "0.10.0" sorts before "0.3.0". A
  // digest that is not a string counts as absent, which rules out automatic installation but not
  // the update itself.
  latest.body = R"({"release":{"version":"0.10.0","downloadUrl":"https://cdn.example/M.dmg","sha256":7}})";
  EXPECT_EQ(check().dump(),
            R"({"version":"0.10.0","downloadUrl":"https://cdn.example/M.dmg","sha256":"","filename":"M.dmg",)"
            R"("releaseNotes":null,"canAutoInstall":false})");
}

// With release keys, only the maker's signed word for this very release lets
// it be installed in place, and the check notes its digest for the install;
// the answer keeps its keys. Without keys no statement is read.
TEST_F(UpdateCheckTest, WithReleaseKeysOnlyTheMakersWordForTheReleaseLetsItInstallInPlace) {
  const testing::ReleaseSigner maker, other;
  const std::string digest = hex_sha256("the image");
  const Json good = testing::ReleaseSigner::manager_statement("0.4.0", digest);
  // Signs again after the change, so the signature is valid and only the altered field can cause
  // the refusal.
  const auto changed = [&](const std::string& key, const Json& value) {
    Json statement = good;
    statement[key] = value;
    return maker.sign(statement);
  };
  timespec ten_minutes_ago{};
  ::timespec_get(&ten_minutes_ago, TIME_UTC);
  // 600 seconds in the past is more than the tolerance for clock differences, so the statement
  // counts as expired.
  ten_minutes_ago.tv_sec -= 600;
  trust::SignedStatement changed_byte = maker.sign(good);
  std::string bytes = *trust::base64_decode(changed_byte.statement);
  // Turns "0.4.0" into "0.4.1" without changing the length. The signature still belongs to the
  // original bytes, so it no longer matches.
  bytes[bytes.find("0.4.0") + 4] = '1';
  changed_byte.statement = trust::base64_encode(bytes);

  struct Case {
    const char* name;
    std::optional<trust::SignedStatement> statement;
    bool can_auto_install;
  };
  const Case cases[] = {
      {"valid", maker.sign(good), true},
      {"signed by another key", other.sign(good), false},
      {"a byte changed after signing", changed_byte, false},
      {"expired beyond the clock's allowance", changed("expiresAt", iso_utc(ten_minutes_ago)), false},
      {"for another version", changed("version", "0.4.1"), false},
      {"for another image", changed("sha256", hex_sha256("another image")), false},
      {"for another platform", changed("platform", "linux-x64"), false},
      {"for a plug-in", maker.sign(testing::ReleaseSigner::plugin_statement("drift-delay", "0.4.0", digest)), false},
      {"absent", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Json release = {{"version", "0.4.0"}, {"downloadUrl", "https://cdn.example/M.dmg"}, {"sha256", digest}};
    if (c.statement) {
      release["statement"] = c.statement->statement;
      release["signature"] = c.statement->signature;
    }
    latest = {200, Json{{"release", release}}.dump()};
    const std::string answer = R"({"version":"0.4.0","downloadUrl":"https://cdn.example/M.dmg","sha256":")" + digest +
                               R"(","filename":"M.dmg","releaseNotes":null,"canAutoInstall":)";
    // A new object for each case, so a digest admitted by an earlier case cannot make a later one
    // pass.
    ManagerReleases checked(maker.keys());
    EXPECT_EQ(check_with(checked).dump(), answer + (c.can_auto_install ? "true}" : "false}")) << c.name;
    // Has to follow the check above, since it is that check which notes the digest. A refused
    // statement must leave nothing to admit.
    EXPECT_EQ(static_cast<bool>(checked.admit(digest)), c.can_auto_install) << c.name;
    // The same answer checked without keys can always be installed automatically here, even with a
    // bad statement, because the digest alone decides.
    EXPECT_EQ(check().dump(), answer + "true}") << c.name;
  }

  // What vouched for the release holds until its statement expires.
  const trust::SignedStatement valid = maker.sign(good);
  const Json release = {{"version", "0.4.0"},
                        {"downloadUrl", "https://cdn.example/M.dmg"},
                        {"sha256", digest},
                        {"statement", valid.statement},
                        {"signature", valid.signature}};
  EXPECT_EQ(read_current_release(Json{{"release", release}}.dump(), maker.keys()).vouched_until,
            trust::parse_iso_utc(good["expiresAt"].get<std::string>()));
}

TEST_F(UpdateCheckTest, SameOrOlderReleaseSettlesItWithoutAskingTheOlderEndpoint) {
  // Would be offered as an update if it were asked for, so a null result shows that the first
  // answer was final.
  older = {200, R"({"latestVersion":"9.0.0"})"};
  // The last version has a fourth number, which is dropped, so it equals 0.3.0 and is not newer.
  for (const char* version : {"0.3.0", "0.2.9", "0.3.0.9"}) {
    latest = {200, std::string(R"({"release":{"version":")") + version + R"(","downloadUrl":"https://x/y.dmg"}})"};
    EXPECT_EQ(check(), Json(nullptr)) << version;
  }
  EXPECT_EQ(older_requests, 0);
}

TEST_F(UpdateCheckTest, UnsettledCurrentAnswersFallThroughToTheOlderEndpoint) {
  older = {200, R"({"latestVersion":"0.4.0","downloadUrl":"https://cdn.example/old.dmg","releaseNotes":"n"})"};
  // The first row carries a valid newer release under status 500, which shows that the status is
  // judged before the body. The others lack a usable release object, version or download address.
  const Answer unsettled[] = {
      {500, R"({"release":{"version":"0.4.0","downloadUrl":"https://x/y.dmg"}})"},
      {200, "not json"},
      {200, R"({"other":1})"},
      {200, R"([1,2])"},
      {200, R"({"release":{"version":"","downloadUrl":"https://x/y.dmg"}})"},
      {200, R"({"release":{"version":"0.5.0","downloadUrl":""}})"},
      {200, R"({"release":{"version":"0.5.0"}})"},
  };
  for (const Answer& answer : unsettled) {
    latest = answer;
    EXPECT_EQ(check().dump(),
              R"({"version":"0.4.0","downloadUrl":"https://cdn.example/old.dmg","sha256":"","filename":"",)"
              R"("releaseNotes":"n","canAutoInstall":false})")
        << answer.body;
  }
  // One request for each row above, so this number changes with the table.
  EXPECT_EQ(older_requests, 7);
}

// The current endpoint keeps its default 404 throughout, so every check goes on to the older one.
// A missing download address is replaced by the vendor's page, while an empty one is passed on as
// it is. A version that is empty or not a string means no update, not an error.
TEST_F(UpdateCheckTest, OlderEndpointRules) {
  struct Case {
    Answer older;
    std::string expected;
  };
  const Case cases[] = {
      {{404, ""}, "null"},
      {{200, R"({"latestVersion":""})"}, "null"},
      {{200, R"({"latestVersion":4})"}, "null"},
      {{200, R"({"latestVersion":"0.3.0"})"}, "null"},
      {{200, R"({"latestVersion":"0.4.0"})"},
       R"({"version":"0.4.0","downloadUrl":")" + std::string(vendor_download_page()) +
           R"(","sha256":"","filename":"","releaseNotes":null,"canAutoInstall":false})"},
      {{200, R"({"latestVersion":"0.4.0","downloadUrl":""})"},
       R"({"version":"0.4.0","downloadUrl":"","sha256":"","filename":"","releaseNotes":null,"canAutoInstall":false})"},
  };
  for (const Case& c : cases) {
    older = c.older;
    EXPECT_EQ(check().dump(), c.expected) << c.older.body;
  }
  older = {200, "{not json"};
  // Searching backwards from position 0 makes this a prefix test, which leaves the parser's own
  // wording after it free to vary.
  EXPECT_EQ(check().get<std::string>().rfind("error: failed to parse version response: ", 0), 0u);
}

TEST_F(UpdateCheckTest, OnlySuccessfulAnswersAreReadAndThoseUpToOneMebibyte) {
  // JSON may carry trailing blanks: pad a valid answer to the size wanted.
  const auto padded = [](std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
  const std::string older_release = R"({"latestVersion":"0.4.0","downloadUrl":"https://cdn.example/old.dmg"})";
  // Exactly the limit, which is still accepted; the single blank added next takes it over.
  older = {200, padded(older_release, 1048576)};
  EXPECT_EQ(check()["version"], "0.4.0");

  // A 2xx body that cannot be read whole cannot be parsed.
  older.body += " ";
  EXPECT_EQ(check(), Json("error: failed to parse version response: response larger than 1048576 bytes"));
  older = {200, older_release, true};
  EXPECT_EQ(check(), Json("error: failed to parse version response: transfer closed with " +
                          std::to_string(older_release.size()) + " bytes remaining to read"));

  // An error page is not read, however large: at the older endpoint it means no update.
  older = {404, std::string(2 * 1048576, 'x')};
  EXPECT_EQ(check(), Json(nullptr));

  // At the current endpoint any of these is an answer that did not settle it.
  older = {200, older_release};
  const std::string newer_release = R"({"release":{"version":"0.5.0","downloadUrl":"https://x/y.dmg"}})";
  // The first two rows offer 0.5.0, so getting 0.4.0 below proves that their bodies were not used.
  // The first is one byte over the limit.
  const Answer unsettled[] = {
      {200, padded(newer_release, 1048577)},
      {200, newer_release, true},
      {500, std::string(2 * 1048576, 'x')},
  };
  for (const Answer& answer : unsettled) {
    latest = answer;
    EXPECT_EQ(check()["version"], "0.4.0") << answer.status << (answer.cut_off ? " cut off" : "");
  }
}

// A service that takes the requests and never answers, as one behind a
// half-open connection does, ends the check at the stall limit of each request.
TEST(UpdateCheck, ASilentServiceEndsTheCheckAtTheStallLimit) {
  testing::SilentServer silent;
  ManagerReleases releases;
  // Runs on its own thread so that a check that hangs fails the test instead of blocking it. The
  // one-second stall limit leaves ample room within the 20 seconds waited for.
  auto checked = std::async(std::launch::async, [&] {
    return check_for_update(silent.url(""), "macos-arm64", releases, std::chrono::seconds(1));
  });
  const bool ended = checked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before the assertion, which returns on failure: the destructor of a future from
  // std::async waits for its task, so a check still waiting would hang the test there.
  silent.close();  // ends a check still waiting, so the test can end
  ASSERT_TRUE(ended) << "the check still waits after 20 seconds";
  auto result = checked.get();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, ::testing::StartsWith("version check request failed: Operation too slow"));
}

TEST(UpdateCheck, UnreachableServiceIsARequestError) {
  // A port nobody listens on: take one from a server and close it.
  std::string base;
  {
    // The inner scope ends the server before the check runs, while the address it had is kept
    // outside.
    LoopbackServer closed([](httplib::Server&) {});
    base = closed.url("");
  }
  ManagerReleases releases;
  auto result = check_for_update(base, "macos-arm64", releases);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("version check request failed: ", 0), 0u) << result.error().message;
}

}  // namespace
}  // namespace ta::update
