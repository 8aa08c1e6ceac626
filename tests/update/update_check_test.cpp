#include "update/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/loopback_server.hpp"

namespace ta::update {
namespace {

using testing::LoopbackServer;

TEST(ParseSemver, DropsPartsThatAreNotNumbers) {
  const std::pair<const char*, VersionTriple> cases[] = {
      {"1.2.3", {1, 2, 3}},         {"1.2", {1, 2, 0}},          {"v1.2.3", {2, 3, 0}},
      {"1.2.3-beta.4", {1, 2, 4}},  {"+1.2.3", {1, 2, 3}},       {"4294967296.1", {1, 0, 0}},
      {"", {0, 0, 0}},              {"0.3.0.9", {0, 3, 0}},      {"1..2", {1, 2, 0}},
      {"+.-.3", {3, 0, 0}},         {"4294967295", {4294967295u, 0, 0}}, {"1. 2.3", {1, 3, 0}},
      {"++1.2", {2, 0, 0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_semver(text), expected) << '"' << text << '"';
}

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
  struct Answer {
    int status = 404;
    std::string body;
  };

  Answer latest, older;
  std::atomic<int> older_requests{0};
  std::string latest_query;

  LoopbackServer server{[this](httplib::Server& s) {
    s.Get("/api/manager/latest", [this](const httplib::Request& request, httplib::Response& response) {
      latest_query = request.get_param_value("platform");
      response.status = latest.status;
      response.set_content(latest.body, "application/json");
    });
    s.Get("/api/plugins/manager-version", [this](const httplib::Request&, httplib::Response& response) {
      ++older_requests;
      response.status = older.status;
      response.set_content(older.body, "application/json");
    });
  }};

  Json check(const std::string& base_suffix = "") {
    auto result = check_for_update(server.url("") + base_suffix, "macos-arm64");
    if (!result) return Json("error: " + result.error().message);
    return result.value() ? to_json(*result.value()) : Json(nullptr);
  }
};

TEST_F(UpdateCheckTest, CurrentEndpointWithADigestCanAutoInstall) {
  latest = {200, R"({"release":{"version":"0.4.0","downloadUrl":"https://cdn.example/files/Manager-0.4.0.dmg?x=1",
                    "sha256":"ABC","releaseNotes":"Faster."}})"};
  EXPECT_EQ(check("//").dump(),
            R"({"version":"0.4.0","downloadUrl":"https://cdn.example/files/Manager-0.4.0.dmg?x=1","sha256":"ABC",)"
            R"("filename":"Manager-0.4.0.dmg","releaseNotes":"Faster.","canAutoInstall":true})");
  EXPECT_EQ(latest_query, "macos-arm64");
  EXPECT_EQ(older_requests, 0);

  latest.body = R"({"release":{"version":"0.10.0","downloadUrl":"https://cdn.example/M.dmg","sha256":7}})";
  EXPECT_EQ(check().dump(),
            R"({"version":"0.10.0","downloadUrl":"https://cdn.example/M.dmg","sha256":"","filename":"M.dmg",)"
            R"("releaseNotes":null,"canAutoInstall":false})");
}

TEST_F(UpdateCheckTest, SameOrOlderReleaseSettlesItWithoutAskingTheOlderEndpoint) {
  older = {200, R"({"latestVersion":"9.0.0"})"};
  for (const char* version : {"0.3.0", "0.2.9", "0.3.0.9"}) {
    latest = {200, std::string(R"({"release":{"version":")") + version + R"(","downloadUrl":"https://x/y.dmg"}})"};
    EXPECT_EQ(check(), Json(nullptr)) << version;
  }
  EXPECT_EQ(older_requests, 0);
}

TEST_F(UpdateCheckTest, UnsettledCurrentAnswersFallThroughToTheOlderEndpoint) {
  older = {200, R"({"latestVersion":"0.4.0","downloadUrl":"https://cdn.example/old.dmg","releaseNotes":"n"})"};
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
  EXPECT_EQ(older_requests, 7);
}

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
  EXPECT_EQ(check().get<std::string>().rfind("error: failed to parse version response: ", 0), 0u);
}

TEST_F(UpdateCheckTest, AnswersAreBoundedToOneMebibyte) {
  // JSON may carry trailing blanks: pad a valid answer to the size wanted.
  const auto padded = [](std::string json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
  older = {200, padded(R"({"latestVersion":"0.4.0","downloadUrl":"https://cdn.example/old.dmg"})", 1048576)};
  EXPECT_EQ(check()["version"], "0.4.0");

  older.body += " ";
  EXPECT_EQ(check(), Json("error: version check request failed: response larger than 1048576 bytes"));

  // At the current endpoint too large an answer is one that did not settle it.
  latest = {200, padded(R"({"release":{"version":"0.5.0","downloadUrl":"https://x/y.dmg"}})", 1048577)};
  older = {200, R"({"latestVersion":"0.4.0","downloadUrl":"https://cdn.example/old.dmg"})"};
  EXPECT_EQ(check()["version"], "0.4.0");
}

TEST(UpdateCheck, UnreachableServiceIsARequestError) {
  // A port nobody listens on: take one from a server and close it.
  std::string base;
  {
    LoopbackServer closed([](httplib::Server&) {});
    base = closed.url("");
  }
  auto result = check_for_update(base, "macos-arm64");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("version check request failed: ", 0), 0u) << result.error().message;
}

}  // namespace
}  // namespace ta::update
