#pragma once
// The demo account as the maker's service answers it on loopback: the
// sign-in, the refresh of a stale access token (or its refusal), and the
// check of the access token a request carries.

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "account/saved_sign_in.hpp"
#include "base/json.hpp"
#include "base/places.hpp"

namespace ta::testing {

class DemoAccount {
 public:
  // `places`: where another run keeps the sign-in it renewed (refreshed_meanwhile).
  explicit DemoAccount(const Places& places) : places_(places) {}

  std::atomic<int> token_generation = 1;  // the access token the service accepts is "access-{generation}"
  std::atomic<int> refresh_refusal = 0;   // the status a refresh is refused with; 0: none
  // Another run refreshes first: the kept tokens change just before this run's refresh is refused.
  std::atomic<bool> refreshed_meanwhile = false;
  std::atomic<int> refreshes = 0;

  static void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // The sign-in's two routes: "ana@studio.test" with "s3cret pass" signs in.
  void add_routes(httplib::Server& routes) {
    routes.Post("/api/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      if (body["email"] != "ana@studio.test" || body["password"] != "s3cret pass")
        return answer(res, 401, {{"error", "Invalid email or password"}});
      answer(res, 200, tokens());
    });
    routes.Post("/api/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
      ++refreshes;
      if (refresh_refusal != 0) {
        if (refreshed_meanwhile) {
          EXPECT_TRUE(
              account::save_sign_in(places_, {"access-other", "refresh-other", {{"email", "ana@studio.test"}}}));
        }
        return answer(res, refresh_refusal, {{"error", "Session expired"}});
      }
      if (Json::parse(req.body)["refreshToken"] != "refresh") return answer(res, 401, {{"error", "Session expired"}});
      answer(res, 200, tokens());
    });
  }

  Json tokens() const {
    return {{"accessToken", "access-" + std::to_string(token_generation)},
            {"refreshToken", "refresh"},
            {"user", {{"email", "ana@studio.test"}}}};
  }

  // Whether `req` carries the access token the service accepts now.
  bool signed_in(const httplib::Request& req) const {
    return req.get_header_value("Authorization") == "Bearer access-" + std::to_string(token_generation);
  }

 private:
  const Places& places_;
};

}  // namespace ta::testing
