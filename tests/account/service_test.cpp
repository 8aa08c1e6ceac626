// The maker's service as the command-line program's client speaks to it: the
// sign-in and its kept copy, the refresh of a stale token, and how long an
// answer may take.

#include "account/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include "account/saved_sign_in.hpp"
#include "support/demo_account.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace ta::account {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A service on loopback with the demo account and access tokens that go stale.
class ServiceTest : public testing::IsolatedTest {
 protected:
  testing::DemoAccount demo{places()};
  testing::LoopbackServer service{[this](httplib::Server& routes) {
    demo.add_routes(routes);
    routes.Get("/api/plugins/versions", [this](const httplib::Request& req, httplib::Response& res) {
      if (!demo.signed_in(req)) return testing::DemoAccount::answer(res, 401, {{"error", "Unauthorized"}});
      const Json release = {{"macos_arm64", {{"version", "1.0"}}}};
      testing::DemoAccount::answer(
          res, 200,
          {{"plugins", {{{"productId", "p1"}, {"slug", "delay"}, {"name", "Delay"}, {"platforms", release}}}}});
    });
  }};
  testing::ScopedEnv api_base{"TARNVALE_API_BASE", service.url("")};

  fs::path session() const { return home() / "Library/Application Support/TarnvaleAudio/Manager/session.json"; }
  // The kept sign-in's access token; nothing when none is kept.
  std::optional<std::string> kept_token() const {
    auto kept = load_saved_sign_in(places());
    EXPECT_TRUE(kept) << kept.error().message;
    if (!kept || !kept.value()) return std::nullopt;
    return kept.value()->access_token;
  }
  // The kept sign-in as the program uses it: renewed tokens kept, an ended sign-in forgotten.
  Account kept_account() {
    auto kept = load_saved_sign_in(places());
    EXPECT_TRUE(kept && kept.value());
    return Account(
        *kept.value(), [this](const SignIn& renewed) { EXPECT_TRUE(save_sign_in(places(), renewed)); },
        [this](const SignIn& ended) { EXPECT_TRUE(forget_ended_sign_in(places(), ended)); });
  }
};

TEST_F(ServiceTest, ASignInIsKeptForItsOwnerOnlyWithoutThePasswordAndARefusalIsASignInError) {
  auto refused = sign_in("ana@studio.test", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::SignIn);
  EXPECT_EQ(refused.error().message, "Invalid email or password");

  auto signed_in = sign_in("ana@studio.test", "s3cret pass");
  ASSERT_TRUE(signed_in) << signed_in.error().message;
  EXPECT_EQ(signed_in.value().access_token, "access-1");
  EXPECT_EQ(signed_in.value().user, Json({{"email", "ana@studio.test"}}));
  ASSERT_TRUE(save_sign_in(places(), signed_in.value()));
  struct stat saved {};
  ASSERT_EQ(::stat(session().c_str(), &saved), 0);
  EXPECT_EQ(saved.st_mode & 0777, 0600u);
  EXPECT_EQ(kept_token(), "access-1");
  EXPECT_THAT(testing::read_file(session()), Not(HasSubstr("s3cret")));

  EXPECT_EQ(forget_sign_in(places()).value(), true);
  EXPECT_FALSE(fs::exists(session()));
  EXPECT_EQ(forget_sign_in(places()).value(), false);
  EXPECT_EQ(kept_token(), std::nullopt);
}

TEST_F(ServiceTest, AStaleTokenIsRefreshedOnceAndTheNewPairIsKept) {
  ASSERT_TRUE(save_sign_in(places(), {"access-1", "refresh", {{"email", "ana@studio.test"}}}));
  demo.token_generation = 2;  // the kept access token has gone stale
  Account account = kept_account();
  auto catalogue = fetch_catalogue(account);
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  ASSERT_EQ(catalogue.value().size(), 1u);
  EXPECT_EQ(catalogue.value()[0].slug, "delay");
  EXPECT_EQ(demo.refreshes, 1);
  EXPECT_EQ(account.current().access_token, "access-2");
  EXPECT_EQ(kept_token(), "access-2");
}

// The page signs out when the service refuses to renew its tokens; so does
// the client, unless another run renewed the kept ones meanwhile.
TEST_F(ServiceTest, ARefusedRefreshForgetsTheKeptSignIn) {
  struct Case {
    const char* name;
    int refusal;               // the refresh's answer
    bool refreshed_meanwhile;  // another run renewed the kept tokens first
    const char* kept_token;    // the access token kept afterwards; nullptr: none
  };
  const std::vector<Case> cases = {
      {"refused with 401", 401, false, nullptr},
      {"refused with 403", 403, false, nullptr},
      {"the service failing", 500, false, "access-stale"},
      {"another run's tokens", 401, true, "access-other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_sign_in(places(), {"access-stale", "refresh", {{"email", "ana@studio.test"}}}));
    demo.refresh_refusal = c.refusal;
    demo.refreshed_meanwhile = c.refreshed_meanwhile;
    Account account = kept_account();
    auto refused = fetch_catalogue(account);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::SignIn);
    EXPECT_EQ(refused.error().message, "Unauthorized");
    EXPECT_EQ(kept_token(), c.kept_token ? std::optional<std::string>(c.kept_token) : std::nullopt);
  }
}

TEST_F(ServiceTest, AKeptSignInWithAFieldOfTheWrongTypeIsAnErrorNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "not an object"},
      {R"({"refreshToken": "r"})", "no access token"},
      {R"({"accessToken": 5})", "`accessToken` must be text"},
      {R"({"accessToken": "a", "refreshToken": 5})", "`refreshToken` must be text"},
      {R"({"accessToken": "a", "user": "ana"})", "`user` must be an object"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    testing::write_file(session(), text);
    auto kept = load_saved_sign_in(places());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message, "failed to read the saved sign-in " + session().string() + ": " + error);
  }
}

// A service that sends its answer a byte at a time never counts as stalled; each
// call has a deadline instead (the test's is 1 s).
TEST_F(ServiceTest, AServiceThatTricklesIsGivenUpOnAtTheDeadline) {
  testing::LoopbackServer trickling([](httplib::Server& routes) {
    const auto trickle = [](std::string body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/json", [body, sent](std::size_t, httplib::DataSink& sink) {
          if (*sent == body.size()) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          return sink.write(body.data() + (*sent)++, 1);
        });
      };
    };
    routes.Post("/api/auth/login", trickle(R"({"accessToken": "a", "refreshToken": "r", "user": {}})"));
    routes.Get("/api/plugins/versions", trickle(R"({"plugins": []})"));
  });
  testing::ScopedEnv trickling_base("TARNVALE_API_BASE", trickling.url(""));
  testing::ScopedEnv deadline("TARNVALE_SERVICE_TIMEOUT", "1");
  const std::string late = "Tarnvale servers did not answer within 1 s. Check your internet connection.";

  auto signed_in = sign_in("ana@studio.test", "s3cret pass");
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().kind, ErrorKind::Network);
  EXPECT_EQ(signed_in.error().message, late);

  Account account({"a", "r", Json::object()}, [](const SignIn&) { ADD_FAILURE() << "nothing was renewed"; });
  auto catalogue = fetch_catalogue(account);
  ASSERT_FALSE(catalogue);
  EXPECT_EQ(catalogue.error().kind, ErrorKind::Network);
  EXPECT_EQ(catalogue.error().message, late);
}

}  // namespace
}  // namespace ta::account
