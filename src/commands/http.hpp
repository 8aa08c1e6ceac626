#pragma once
// Plain HTTP GETs for the native side: a fresh client per request, no custom
// headers, no time limit, redirects followed (http and https only), certificate
// checks on.

#include <curl/curl.h>

#include <memory>
#include <string>

#include "lib/result.hpp"

namespace ta::commands {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A handle set up for a GET of `url`, reporting failures into `error_buffer`
// (CURL_ERROR_SIZE bytes). Nothing when libcurl cannot give one.
CurlHandle new_get_handle(const std::string& url, char* error_buffer);

// The client's text for a failed transfer: its detail buffer, else the code's text.
std::string curl_error_text(CURLcode code, const char* error_buffer);

bool is_success_status(long status);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// GETs `url` into memory. The error is the client's description when no
// complete response could be obtained.
Result<HttpResponse> http_get(const std::string& url);

}  // namespace ta::commands
