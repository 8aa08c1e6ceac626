/*
 * Fetches a package into memory over HTTP, checks its digest and only then writes it to the cache
 * folder. download_package checks the names and calls download_verified_package, which gets the
 * bytes from fetch_with_progress. There libcurl hands each chunk to a Transfer, which refuses a
 * bad status or too large a body and reports progress. A refusal travels back as a stored reason,
 * which fetch_with_progress reads once libcurl has returned.
 */
#include "commands/download.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "commands/file_io.hpp"
#include "commands/http.hpp"
#include "commands/sha256.hpp"
#include "lib/os_error.hpp"

namespace ta::commands {
namespace fs = std::filesystem;
namespace {

std::string size_limit_text(std::uint64_t limit) {
  return "download refused: the package is larger than the limit of " + std::to_string(limit) + " bytes";
}

// The parameter is unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can hold.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// One transfer's state, shared with libcurl's body callback.
class Transfer {
 public:
  // Handle, progress sender and texts are held by reference or pointer, so they must outlive the
  // transfer.
  Transfer(CURL* handle, ProgressSender& progress, const DownloadTexts& texts, std::uint64_t size_limit)
      : handle_(handle), progress_(progress), texts_(texts), size_limit_(size_limit) {}

  // libcurl calls this once per received chunk of the final response's body.
  // Answering anything but `size` makes libcurl stop the transfer.
  static std::size_t on_body(char* data, std::size_t, std::size_t size, void* self) {
    // The unnamed parameter is libcurl's element size, which is always 1, so `size` alone is the
    // byte count. `self` is the pointer set as CURLOPT_WRITEDATA.
    return static_cast<Transfer*>(self)->take_chunk(data, size) ? size : 0;
  }

  // Not const, so that fetch_with_progress can move the bytes out.
  std::string& body() { return body_; }
  // Why the body callback stopped the transfer, if it did.
  const std::optional<std::string>& stopped() const { return stopped_; }

 private:
  // The status and the announced length are settled before the first chunk.
  bool begin_body() {
    // Runs on the first chunk only, so an error page's body is never stored: a 404 stops here with
    // its status text.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success_status(status)) return stop(std::string(texts_.bad_status) + " " + status_text(status));

    // libcurl reports -1 when no length was announced; total_ then stays empty and the running
    // count in take_chunk alone enforces the limit.
    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
      total_ = static_cast<std::uint64_t>(length);
      // Tested before the reserve, so an oversized announcement is refused without asking for that
      // much memory.
      if (*total_ > size_limit_) return stop(size_limit_text(size_limit_));
      // One allocation of the final size instead of repeated doubling.
      try {
        body_.reserve(*total_);
      } catch (const std::bad_alloc&) {
        // Caught here because an exception must not unwind through libcurl's C frames, which
        // called this code.
        return stop(std::string(texts_.read_failed) + ": " + os_error_text(ENOMEM));
      }
    }
    started_ = true;
    return true;
  }

  bool take_chunk(const char* data, std::size_t size) {
    if (!started_ && !begin_body()) return false;
    // Checked before appending, so body_ never exceeds the limit. With a limit of 10 and 8 bytes
    // held, a chunk of 3 is refused and one of 2 still fits.
    if (received_ + size > size_limit_) return stop(size_limit_text(size_limit_));
    try {
      body_.append(data, size);
    } catch (const std::bad_alloc&) {
      return stop(std::string(texts_.read_failed) + ": " + os_error_text(ENOMEM));
    }
    received_ += size;
    progress_.send(progress_message(received_, total_));
    return true;
  }

  // Always answers false, so a caller can record the reason and refuse the chunk in one return
  // statement.
  bool stop(std::string reason) {
    stopped_ = std::move(reason);
    return false;
  }

  CURL* handle_;
  ProgressSender& progress_;
  const DownloadTexts& texts_;
  std::uint64_t size_limit_;
  bool started_ = false;
  std::string body_;
  std::uint64_t received_ = 0;
  // Empty until a length is announced, which progress_message turns into null for percent and
  // total.
  std::optional<std::uint64_t> total_;
  std::optional<std::string> stopped_;
};

}  // namespace

fs::path system_temp_dir() {
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) return tmpdir;
#ifdef __APPLE__
  char user_temp[PATH_MAX];
  // confstr answers 0 when it has no value, and the fallback below is used then.
  if (::confstr(_CS_DARWIN_USER_TEMP_DIR, user_temp, sizeof user_temp) > 0) return user_temp;
#endif
  return "/tmp";
}

fs::path download_cache_dir(std::string_view plugin_slug) {
  // Does not check the slug itself: an absolute one would replace the whole path and ".." would
  // climb out, so callers pass it through check_path_component first.
  return system_temp_dir() / "tarnvale-manager" / "downloads" / plugin_slug;
}

Result<void> check_path_component(std::string_view key, std::string_view value) {
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end after "/".
  if (value.empty() || value == "." || value == ".." || value.find_first_of(std::string_view("/\0", 2)) != value.npos)
    return err(std::string(key) + " must be a single path component without \"/\", not \"" + std::string(value) + "\"");
  return {};
}

// 512 of 2048 bytes gives 25.0. A total of zero is handled apart because 0/0 is not a number, and
// the cap holds percent at 100 if more arrives than was announced.
Json progress_message(std::uint64_t received_bytes, std::optional<std::uint64_t> total_bytes) {
  Json message;
  if (!total_bytes)
    message["percent"] = nullptr;
  else if (*total_bytes == 0)
    message["percent"] = 0.0;
  else
    message["percent"] =
        std::min(100.0, static_cast<double>(received_bytes) / static_cast<double>(*total_bytes) * 100.0);
  message["received_bytes"] = received_bytes;
  message["total_bytes"] = total_bytes ? Json(*total_bytes) : Json(nullptr);
  return message;
}

// The phrase comes from this table and not from the server, since HTTP/2 responses carry none. An
// unlisted code such as 299 becomes just "299".
std::string status_text(long status) {
  const char* reason = [status]() -> const char* {
    switch (status) {
      case 100: return "Continue";
      case 101: return "Switching Protocols";
      case 102: return "Processing";
      case 103: return "Early Hints";
      case 200: return "OK";
      case 201: return "Created";
      case 202: return "Accepted";
      case 203: return "Non-Authoritative Information";
      case 204: return "No Content";
      case 205: return "Reset Content";
      case 206: return "Partial Content";
      case 207: return "Multi-Status";
      case 208: return "Already Reported";
      case 226: return "IM Used";
      case 300: return "Multiple Choices";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 303: return "See Other";
      case 304: return "Not Modified";
      case 305: return "Use Proxy";
      case 307: return "Temporary Redirect";
      case 308: return "Permanent Redirect";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 402: return "Payment Required";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 405: return "Method Not Allowed";
      case 406: return "Not Acceptable";
      case 407: return "Proxy Authentication Required";
      case 408: return "Request Timeout";
      case 409: return "Conflict";
      case 410: return "Gone";
      case 411: return "Length Required";
      case 412: return "Precondition Failed";
      case 413: return "Payload Too Large";
      case 414: return "URI Too Long";
      case 415: return "Unsupported Media Type";
      case 416: return "Range Not Satisfiable";
      case 417: return "Expectation Failed";
      case 418: return "I'm a teapot";
      case 421: return "Misdirected Request";
      case 422: return "Unprocessable Entity";
      case 423: return "Locked";
      case 424: return "Failed Dependency";
      case 425: return "Too Early";
      case 426: return "Upgrade Required";
      case 428: return "Precondition Required";
      case 429: return "Too Many Requests";
      case 431: return "Request Header Fields Too Large";
      case 451: return "Unavailable For Legal Reasons";
      case 500: return "Internal Server Error";
      case 501: return "Not Implemented";
      case 502: return "Bad Gateway";
      case 503: return "Service Unavailable";
      case 504: return "Gateway Timeout";
      case 505: return "HTTP Version Not Supported";
      case 506: return "Variant Also Negotiates";
      case 507: return "Insufficient Storage";
      case 508: return "Loop Detected";
      case 510: return "Not Extended";
      case 511: return "Network Authentication Required";
      default: return nullptr;
    }
  }();
  return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

Result<std::string> fetch_with_progress(const std::string& url, ProgressSender& progress, const DownloadTexts& texts,
                                        std::uint64_t size_limit) {
  const std::string request_failed = std::string(texts.request_failed) + ": ";
  // Declared before the handle, so the buffer is still alive whenever the handle may write to it.
  char detail[CURL_ERROR_SIZE];
  CurlHandle handle = new_get_handle(url, detail);
  if (!handle) return err(request_failed + curl_easy_strerror(CURLE_FAILED_INIT));

  CURL* h = handle.get();
  Transfer transfer(h, progress, texts, size_limit);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  // Comes before the look at `code`: a chunk refused by the callback shows up there only as a
  // general write error, while stopped() holds the real reason.
  if (transfer.stopped()) return err(*transfer.stopped());

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    const std::string description = curl_error_text(code, detail);
    // A success status with a failed transfer means the response had begun and then broke off, so
    // this counts as a read failure.
    if (is_success_status(status)) return err(std::string(texts.read_failed) + ": " + description);
    // No final response: none at all, or a redirect that could not be followed.
    if (status < 400) return err(request_failed + description);
  }
  // Still needed after the callback's own check: a response without a body never calls it, so a
  // bare 404 is caught only here.
  if (!is_success_status(status)) return err(std::string(texts.bad_status) + " " + status_text(status));
  // The explicit move hands over the buffer; returning the reference as it is would copy the whole
  // body.
  return std::move(transfer.body());
}

bool sha256_matches(std::string_view bytes, std::string_view expected_sha256) {
  // Only letter case is forgiven: no trimming, so a stray blank never matches.
  return hex_sha256(bytes) == ascii_lower(expected_sha256);
}

Result<std::string> download_verified_package(const std::string& url, std::string_view expected_sha256,
                                              ProgressSender& progress, std::uint64_t size_limit) {
  auto body = fetch_with_progress(url, progress, package_download_texts, size_limit);
  if (!body) return body;
  // On a mismatch the body is dropped here, so no caller gets unverified bytes.
  if (!sha256_matches(body.value(), expected_sha256)) return err(package_download_texts.mismatch);
  return body;
}

Result<fs::path> download_package(const PackageDownload& request, ProgressSender& progress) {
  // Both names become parts of the target path, so they are checked before any network traffic; a
  // filename like "../x" ends the call here.
  if (auto refused = check_path_component("pluginSlug", request.plugin_slug); !refused) return err(refused.error());
  if (auto refused = check_path_component("filename", request.filename); !refused) return err(refused.error());

  auto body = download_verified_package(request.url, request.expected_sha256, progress);
  if (!body) return err(body.error());

  const fs::path package = download_cache_dir(request.plugin_slug) / request.filename;
  std::error_code ec;
  // A folder that already exists is no error, so repeated downloads for one plug-in pass.
  fs::create_directories(package.parent_path(), ec);
  if (ec) return err("failed to create cache directory: " + os_error_text(ec));
  // Written beside and renamed into place, so an earlier package is replaced
  // whole and a failed write never leaves a torn package behind.
  if (auto written = write_file_atomic(package, body.value()); !written)
    return err("failed to write downloaded file: " + written.error());
  return package;
}

}  // namespace ta::commands
