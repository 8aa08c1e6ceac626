/*
 * Checks download_package against a small HTTP server running inside the test process. The tests
 * set what the server sends, then look at the returned path or error, at the folders below tmp()
 * and at the number of requests that arrived. They cover a download and its replacement, waiting
 * for the cache folder's lock, cleaning up after a failure, and refusing bad names.
 */
#include "net/download.hpp"
#include "plugins/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>

#include "base/path_lock.hpp"
#include "base/sha256.hpp"
#include "support/loopback_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::ProgressRecorder;
using ::testing::StartsWith;

// A loopback vendor server with one package. How a download streams, fails
// and reports its progress is net's (tests/net/download_test.cpp); these are
// the download stage's own rules: its cache folder, its turns, its names.
class PackageDownloadTest : public testing::IsolatedTest {
 protected:
  ProgressRecorder progress;
  std::string package_body = "package v1";
  std::atomic<int> requests{0};

  // Declared last because its handlers use package_body and requests through `this`: members are
  // built in order and destroyed in reverse, so both exist before the server and outlive it.
  LoopbackServer server{[this](httplib::Server& routes) {
    // Counts a request whatever its path, then returns Unhandled so that the routes below still
    // answer it.
    routes.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_body, "application/zip");
    });
    routes.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Announces a petabyte and sends its first bytes only.
      res.set_content_provider(
          std::size_t{1} << 50, "application/zip",
          [](std::size_t offset, std::size_t, httplib::DataSink& sink) { return offset == 0 && sink.write("PK", 2); });
    });
  }};
};

TEST_F(PackageDownloadTest, PackageIsStoredInTheCacheFolderAndReplacedByTheNextDownload) {
  // A mask of 022 turns the usual 0666 of a new file into 0644, so the permissions checked below
  // do not depend on who runs the test.
  const mode_t old_mask = ::umask(022);
  const fs::path expected = tmp() / "tarnvale-manager" / "downloads" / "reverb" / "reverb-1.0-macos-arm64.zip";
  for (const std::string content : {"package v1", "v2"}) {
    // The /package handler reads this member at each request, so the second download gets "v2"
    // under the same file name.
    package_body = content;
    auto path = download_package(
        places(), {server.url("/package"), hex_sha256(content), "reverb-1.0-macos-arm64.zip", "reverb"}, progress);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(path.value(), expected);
    EXPECT_EQ(testing::read_file(expected), content);
  }
  ::umask(old_mask);
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms(0644));
  EXPECT_EQ(std::distance(fs::directory_iterator(expected.parent_path()), fs::directory_iterator()), 1);
}

// Every installation of a plug-in shares its cache folder, also one that a
// copy of the manager is still finishing as it quits: a download waits its turn.
TEST_F(PackageDownloadTest, WaitsWhileAnotherInstallationHoldsTheCacheFolder) {
  fs::create_directories(download_cache_folder(places(), "reverb"));
  auto holding = PathLock::acquire(download_cache_folder(places(), "reverb"));
  ASSERT_TRUE(holding) << holding.error().message;
  // Held in an optional so that reset() can give up the lock at a chosen moment while the download
  // waits.
  std::optional<PathLock> other_installation(std::move(holding.value()));

  auto downloading = std::async(std::launch::async, [&] {
    return download_package(places(), {server.url("/package"), hex_sha256(package_body), "p.zip", "reverb"}, progress);
  });
  // A loopback download of these few bytes would normally end well within 300 ms, so a timeout
  // points to waiting for the lock.
  EXPECT_EQ(downloading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_THAT(progress.messages(), IsEmpty());
  other_installation.reset();
  auto path = downloading.get();
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(testing::read_file(path.value()), package_body);
  EXPECT_EQ(testing::tree(places().download_cache_root), (std::vector<std::string>{"reverb/", "reverb/p.zip"}));
}

TEST_F(PackageDownloadTest, AFailedDownloadLeavesNoCacheFolder) {
  struct Case {
    std::string path, expected_sha256, error;
  };
  const Case cases[] = {
      {"/package", hex_sha256("something else"), "file integrity check failed (SHA-256 mismatch)"},
      {"/huge", hex_sha256(""), "not enough free space: 1125899906842624 bytes needed, "},
  };
  for (const Case& c : cases) {
    auto path = download_package(places(), {server.url(c.path), c.expected_sha256, "p.zip", "reverb"}, progress);
    ASSERT_FALSE(path.ok()) << c.path;
    EXPECT_THAT(path.error().message, StartsWith(c.error));
    // Looks two levels above the plug-in's own folder, so an empty parent left behind fails the
    // test too.
    EXPECT_FALSE(fs::exists(tmp() / "tarnvale-manager")) << c.path << ": the folders made for it are taken back";
  }
}

TEST_F(PackageDownloadTest, NamesThatAreNotOnePathComponentAreRefusedBeforeAnything) {
  struct Case {
    std::string slug, filename, key;
  };
  // `key` is the field the message must name. The NUL case passes a length of 3, since a plain
  // literal would end at the NUL and become the valid name "a".
  const Case cases[] = {
      {"..", "p.zip", "pluginSlug"},
      {".", "p.zip", "pluginSlug"},
      {"", "p.zip", "pluginSlug"},
      {"a/b", "p.zip", "pluginSlug"},
      {std::string("a\0b", 3), "p.zip", "pluginSlug"},
      {"reverb", "/x", "filename"},
      {"reverb", "..", "filename"},
      {"reverb", "", "filename"},
      {"reverb", "sub/p.zip", "filename"},
  };
  for (const auto& c : cases) {
    auto path =
        download_package(places(), {server.url("/package"), hex_sha256(package_body), c.filename, c.slug}, progress);
    ASSERT_FALSE(path.ok()) << c.slug << " " << c.filename;
    EXPECT_THAT(path.error().message, StartsWith(c.key + " must be a single path component"));
  }
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists(tmp() / "tarnvale-manager"));
}

}  // namespace
}  // namespace ta::plugins
