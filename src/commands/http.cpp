#include "commands/http.hpp"

namespace ta::commands {
namespace {

// libcurl's global set-up is not safe to race with the first handle on another
// thread, so it runs once, before any handle exists.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::size_t append_to_string(char* data, std::size_t, std::size_t size, void* body) {
  static_cast<std::string*>(body)->append(data, size);
  return size;
}

}  // namespace

CurlHandle new_get_handle(const std::string& url, char* error_buffer) {
  if (!curl_ready()) return nullptr;
  CurlHandle handle(curl_easy_init());
  if (!handle) return nullptr;
  CURL* h = handle.get();
  error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  // Only HTTP(S), also after a redirect: these are downloads, not file readers.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  return handle;
}

std::string curl_error_text(CURLcode code, const char* error_buffer) {
  return error_buffer && *error_buffer ? error_buffer : curl_easy_strerror(code);
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

Result<HttpResponse> http_get(const std::string& url) {
  char detail[CURL_ERROR_SIZE];
  CurlHandle handle = new_get_handle(url, detail);
  if (!handle) return err(curl_easy_strerror(CURLE_FAILED_INIT));
  HttpResponse response;
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &append_to_string);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &response.body);
  if (CURLcode code = curl_easy_perform(handle.get()); code != CURLE_OK) return err(curl_error_text(code, detail));
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace ta::commands
