// The shared GET: where redirects may lead, and the bound on a body held in memory.

#include "net/http.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"
#include "support/self_signed_certificate.hpp"

namespace ta::net {
namespace {

using testing::LoopbackServer;

// A plain and a TLS server that answer "/answer" with their own name and
// redirect from the other paths.
class HttpRedirects : public ::testing::Test {
 protected:
  // GETs `url` trusting the test certificate; answers the body or "failed: {error}".
  std::string get(const std::string& url) {
    // The handle inside the request takes further options until perform runs, so the test adds its
    // own trust and its own sink for the body to the redirect rules that HttpGet sets.
    HttpGet request(url);
    const std::string authority = certificate.pem();
    // CURL_BLOB_COPY makes libcurl keep its own copy of the certificate text. The cast is needed
    // only because curl_blob holds a non-const pointer.
    curl_blob trusted{const_cast<char*>(authority.data()), authority.size(), CURL_BLOB_COPY};
    curl_easy_setopt(request.handle(), CURLOPT_CAINFO_BLOB, &trusted);
    std::string body;
    // The plus turns the lambda into a plain function pointer, which a variadic call needs.
    // libcurl passes the byte count as the third argument, and returning any other number would
    // abort the transfer.
    curl_easy_setopt(
        request.handle(), CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t size, void* out) {
          static_cast<std::string*>(out)->append(data, size);
          return size;
        });
    curl_easy_setopt(request.handle(), CURLOPT_WRITEDATA, &body);
    const CURLcode code = request.perform();
    // After a failure the text names the error, and whatever reached the body is dropped.
    return code == CURLE_OK ? body : "failed: " + request.error_text(code);
  }

  // The name is captured by value because the handler runs later, when the caller's string may be
  // gone.
  static void answer(httplib::Server& routes, const std::string& name) {
    routes.Get("/answer",
               [name](const httplib::Request&, httplib::Response& res) { res.set_content(name, "text/plain"); });
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/answer"); });
  }

  // Members are built in the order they are declared, so the certificate has to stand before the
  // server that is built from it.
  testing::SelfSignedCertificate certificate;
  LoopbackServer secure{certificate.server(), [this](httplib::Server& routes) {
                          answer(routes, "secure");
                          // The plain server is built after this one, so its address is asked for
                          // when a request arrives and not while the routes are set up.
                          routes.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
                            res.set_redirect(plain.url("/answer"));
                          });
                        }};
  LoopbackServer plain{[this](httplib::Server& routes) {
    answer(routes, "plain");
    routes.Get("/to-secure",
               [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.url("/answer")); });
  }};
};

TEST_F(HttpRedirects, HttpsIsNeverLeftForPlainHttp) {
  // Cutting the 17 characters of scheme and host leaves the port with its colon, to be put behind
  // a scheme in capitals below.
  const std::string secure_port = secure.url("").substr(std::string("https://127.0.0.1").size());
  // A chain may stay on its scheme or rise from http to https, but a step down fails. The last
  // case shows that the rule holds however the scheme's letters are written.
  const std::pair<std::string, std::string> cases[] = {
      {plain.url("/moved"), "plain"},
      {plain.url("/to-secure"), "secure"},
      {secure.url("/moved"), "secure"},
      {secure.url("/to-plain"), "failed: Protocol \"http\" not supported or disabled in libcurl"},
      {"HTTPS://127.0.0.1" + secure_port + "/to-plain",
       "failed: Protocol \"http\" not supported or disabled in libcurl"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(get(url), expected) << url;
}

TEST(HttpGetBody, OnlyASuccessfulAnswersBodyIsHeldUpToItsBound) {
  LoopbackServer server([](httplib::Server& routes) {
    routes.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
    });
    // No announced length: the bound holds as the chunks arrive.
    routes.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // Four chunks of 400 bytes make 1600. With a bound of 1000, two chunks fit with 800 bytes
      // and the third would bring 1200.
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 4; ++i) sink.write(std::string(400, 'y').data(), 400);
        sink.done();
        return true;
      });
    });
    routes.Get("/error-page", [](const httplib::Request&, httplib::Response& res) {
      res.status = 503;
      res.set_content(std::string(5000, 'e'), "text/html");
    });
  });
  // The bound is inclusive: 1000 bytes pass here, and 1001 are refused below.
  auto whole = http_get(server.url("/bytes/1000"), 1000);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole.value().status, 200);
  ASSERT_TRUE(whole.value().body);
  EXPECT_EQ(whole.value().body.value(), std::string(1000, 'x'));

  for (const char* path : {"/bytes/1001", "/chunked"}) {
    auto larger = http_get(server.url(path), 1000);
    // There are two results, one inside the other: the outer one says that an answer came, the
    // inner one whether its body could be held. An oversized body therefore still leaves the
    // status readable.
    ASSERT_TRUE(larger) << path << ": " << larger.error().message;
    EXPECT_EQ(larger.value().status, 200) << path;
    ASSERT_FALSE(larger.value().body) << path;
    EXPECT_EQ(larger.value().body.error().message, "response larger than 1000 bytes") << path;
  }

  // An error page is answered by its status alone, whatever its size.
  auto error_page = http_get(server.url("/error-page"), 1000);
  ASSERT_TRUE(error_page) << error_page.error().message;
  EXPECT_EQ(error_page.value().status, 503);
  // The 5000 bytes are well past the bound, yet the body is an empty value and not an error.
  ASSERT_TRUE(error_page.value().body) << error_page.value().body.error().message;
  EXPECT_EQ(error_page.value().body.value(), "");
}

}  // namespace
}  // namespace ta::net
