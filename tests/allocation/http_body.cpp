// An allocation failure while a response body arrives ends that request, and
// the body reads as an error; nothing is thrown through libcurl.

#include <gtest/gtest.h>

#include "failing_new.hpp"
#include "net/http.hpp"
#include "support/loopback_server.hpp"

namespace ta::net {
namespace {

TEST(HttpGetAllocationFailure, EndsTheRequestWithAnError) {
  testing::LoopbackServer server([](httplib::Server& routes) {
    routes.Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(256 * 1024, 'x'), "application/octet-stream");
    });
  });
  const std::string url = server.url("/body");
  Result<HttpResponse> response = error(ErrorKind::Io, "not asked");
  {
    // libcurl allocates with malloc; only the body's growth fails.
    testing::FailAllocationsFrom large(64 * 1024);
    response = http_get(url, 1024 * 1024);
  }
  ASSERT_TRUE(response) << response.error().message;
  ASSERT_FALSE(response.value().body);
  EXPECT_EQ(response.value().body.error().message, "not enough memory for the response");

  // The same request without the failure gets the whole body.
  auto whole = http_get(url, 1024 * 1024);
  ASSERT_TRUE(whole) << whole.error().message;
  ASSERT_TRUE(whole.value().body) << whole.value().body.error().message;
  EXPECT_EQ(whole.value().body.value().size(), 256u * 1024);
}

}  // namespace
}  // namespace ta::net
