#pragma once
// Plain HTTP GETs for the native side: a fresh client per request, no custom
// headers, no time limit, redirects followed (http and https only, and never
// from https down to http), certificate checks on.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace ta::net {

// One libcurl handle set up for a GET, with the buffer libcurl writes a
// failure's detail into.
class HttpGet {
 public:
  explicit HttpGet(const std::string& url);

  // False when libcurl could not give a handle; nothing else may be called then.
  bool ready() const { return handle_ != nullptr; }
  CURL* handle() const { return handle_.get(); }

  CURLcode perform() { return curl_easy_perform(handle_.get()); }
  // The final response's status, 0 when there was none.
  long status() const;
  // The client's text for a failed transfer: its detail, else the code's text.
  std::string error_text(CURLcode code) const;

 private:
  struct Cleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Cleanup> handle_;
  // libcurl keeps a pointer to the buffer, so it stays put when the owner moves.
  std::unique_ptr<char[]> error_buffer_;
};

// Extra request headers, in the list libcurl takes.
class HeaderList {
 public:
  void add(const std::string& header);
  curl_slist* get() const { return list_.get(); }

 private:
  struct Free {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, Free> list_;
};

bool is_success_status(long status);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// GETs `url` into memory. The error is the client's description when no
// complete response could be obtained, "response larger than {max_body_bytes}
// bytes" for a body that would not fit the bound, and "not enough memory for
// the response" when holding it failed.
Result<HttpResponse> http_get(const std::string& url, std::size_t max_body_bytes);

}  // namespace ta::net
