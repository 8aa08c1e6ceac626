#include "update/image_download.hpp"

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "update/update_check.hpp"

namespace ta::update {
namespace fs = std::filesystem;
namespace {

constexpr net::DownloadTexts update_download_texts{"update download request failed", "update download returned status",
                                                   "failed to read update chunk",
                                                   "update integrity check failed (SHA-256 mismatch)"};

}  // namespace

fs::path update_dir() { return manager_temp_dir() / "update"; }

Result<std::string> image_file_name(const UpdateRequest& request) {
  std::string name = trim_whitespace(request.filename).empty() ? filename_from_url(request.url) : request.filename;
  if (auto checked = check_path_component("filename", name); !checked) return checked.error();
  return name;
}

Result<std::string> download_verified(const std::string& url, std::string_view expected_sha256,
                                      net::ProgressSink& progress) {
  auto body = net::fetch_with_progress(url, progress, update_download_texts);
  if (!body) return body;
  if (!expected_sha256.empty() && !sha256_matches(body.value(), expected_sha256))
    return error(ErrorKind::Integrity, update_download_texts.mismatch);
  return body;
}

Result<void> create_update_dir() {
  std::error_code ec;
  fs::create_directories(update_dir(), ec);
  if (ec) return error(ErrorKind::Io, os_error_text(ec)).within("failed to create update directory");
  return {};
}

Result<void> write_image(const fs::path& path, std::string_view bytes) {
  if (auto written = write_file_atomic(path, bytes); !written)
    return written.error().within("failed to write update file");
  return {};
}

}  // namespace ta::update
