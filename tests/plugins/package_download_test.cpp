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
#include "support/self_signed_certificate.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using testing::ProgressRecorder;
using ::testing::StartsWith;

TEST(ProgressMessage, KeysInOrderWithUnroundedPercent) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::string text;
  };
  const Case cases[] = {
      {7, std::nullopt, R"({"percent":null,"received_bytes":7,"total_bytes":null})"},
      {0, 0, R"({"percent":0.0,"received_bytes":0,"total_bytes":0})"},
      {1, 3, R"({"percent":33.33333333333333,"received_bytes":1,"total_bytes":3})"},
      {400, 1000, R"({"percent":40.0,"received_bytes":400,"total_bytes":1000})"},
      // More than announced never shows above 100.
      {1200, 1000, R"({"percent":100.0,"received_bytes":1200,"total_bytes":1000})"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::progress_message(c.received, c.total).dump(), c.text);
}

// A loopback vendor server whose streaming routes wait for the client's
// progress message of each chunk before sending the next, so every chunk
// reaches the client as one read.
class DownloadTest : public testing::IsolatedTest {
 protected:
  static constexpr std::size_t sized_length = 1000;

  const std::string sized_body = std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c');
  ProgressRecorder progress;
  std::string package_body = "package v1";
  std::atomic<int> requests{0};

  LoopbackServer server{[this](httplib::Server& routes) {
    routes.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          sized_length, "application/zip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::size_t chunk = offset < 800 ? 400 : 200;
            return progress.wait_for(offset / 400) && sink.write(sized_body.data() + offset, chunk);
          });
    });
    routes.Get("/unsized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 300) {
          sink.done();
          return true;
        }
        return progress.wait_for(offset / 100) && sink.write(sized_body.data(), 100);
      });
    });
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes, then drops the connection after 400.
      res.set_content_provider(sized_length, "application/zip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return offset == 0 && sink.write(std::string(400, 'x').data(), 400);
                               });
    });
    routes.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Announces a petabyte and sends its first bytes only.
      res.set_content_provider(
          std::size_t{1} << 50, "application/zip",
          [](std::size_t offset, std::size_t, httplib::DataSink& sink) { return offset == 0 && sink.write("PK", 2); });
    });
    routes.Get("/empty",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/zip"); });
    routes.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_body, "application/zip");
    });
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/package"); });
    routes.Get("/to-file",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such package", "text/plain");
    });
  }};

  // Downloads the address as the package "p.zip" and answers the bytes stored.
  // Resuming has tests of its own: here the retries come without their pauses.
  Result<std::string> fetch_url(const std::string& url, const std::string& expected_sha256) {
    const net::ResumePolicy without_pauses{.pause = [](std::chrono::seconds, const net::StopSignal&) {}};
    auto stored = download_package({url, expected_sha256, "p.zip", "reverb"}, progress, without_pauses);
    EXPECT_THAT(hidden_files(), IsEmpty()) << "no temporary file stays behind";
    if (!stored) return stored.error();
    return testing::read_file(stored.value());
  }
  Result<std::string> fetch(const std::string& path, const std::string& expected_sha256) {
    return fetch_url(server.url(path), expected_sha256);
  }

  std::vector<std::string> hidden_files() const {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(tmp()))
      if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().string());
    return hidden;
  }
};

TEST_F(DownloadTest, KnownLengthGivesOneMessagePerChunkWithPercent) {
  auto body = fetch("/sized", hex_sha256(sized_body));
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_EQ(body.value(), sized_body);
  EXPECT_THAT(progress.messages(),
              ::testing::ElementsAre(R"({"percent":40.0,"received_bytes":400,"total_bytes":1000})",
                                     R"({"percent":80.0,"received_bytes":800,"total_bytes":1000})",
                                     R"({"percent":100.0,"received_bytes":1000,"total_bytes":1000})"));
}

TEST_F(DownloadTest, UnknownLengthGivesNullPercentAndTotal) {
  auto body = fetch("/unsized", hex_sha256(std::string(300, 'a')));
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_THAT(progress.messages(),
              ::testing::ElementsAre(R"({"percent":null,"received_bytes":100,"total_bytes":null})",
                                     R"({"percent":null,"received_bytes":200,"total_bytes":null})",
                                     R"({"percent":null,"received_bytes":300,"total_bytes":null})"));
}

TEST_F(DownloadTest, EmptyBodySendsNoMessageAndIsStillVerified) {
  auto matching = fetch("/empty", hex_sha256(""));
  ASSERT_TRUE(matching.ok()) << matching.error().message;
  EXPECT_EQ(matching.value(), "");
  auto other = fetch("/empty", hex_sha256("x"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "file integrity check failed (SHA-256 mismatch)");
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, DigestMatchesIgnoringLetterCaseOnly) {
  const std::string digest = hex_sha256(package_body);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fetch("/package", upper).ok());

  for (const std::string& near_miss :
       {digest + " ", digest + "\n", " " + digest, digest.substr(0, 63), std::string()}) {
    auto body = fetch("/package", near_miss);
    ASSERT_FALSE(body.ok()) << "expected digest [" << near_miss << "]";
    EXPECT_EQ(body.error().message, "file integrity check failed (SHA-256 mismatch)");
  }
}

TEST_F(DownloadTest, StatusOutsideSuccessFailsWithReasonPhraseAndNoMessage) {
  auto body = fetch("/missing", hex_sha256("no such package"));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message, "download request returned status 404 Not Found");
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, RedirectsAreFollowedOverHttpOnly) {
  auto moved = fetch("/moved", hex_sha256(package_body));
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_EQ(moved.value(), package_body);

  auto to_file = fetch("/to-file", hex_sha256(""));
  ASSERT_FALSE(to_file.ok());
  EXPECT_THAT(to_file.error().message, StartsWith("download request failed: "));
}

TEST_F(DownloadTest, TransportFailuresNameTheirStage) {
  std::string closed_url;
  {
    LoopbackServer gone([](httplib::Server&) {});
    closed_url = gone.url("/package");
  }
  auto refused = fetch_url(closed_url, hex_sha256(""));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message, StartsWith("download request failed: "));

  auto cut = fetch("/cut", hex_sha256(std::string(1000, 'x')));
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(cut.error().message, StartsWith("failed to read download chunk: "));
}

TEST_F(DownloadTest, CertificatesAreChecked) {
  testing::SelfSignedCertificate certificate;
  LoopbackServer https(certificate.server(), [](httplib::Server& routes) {
    routes.Get("/package",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("p", "application/zip"); });
  });
  auto body = fetch_url(https.url("/package"), hex_sha256("p"));
  ASSERT_FALSE(body.ok());
  EXPECT_THAT(body.error().message, StartsWith("download request failed: "));
  EXPECT_THAT(body.error().message, HasSubstr("certificate"));
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, AnnouncedLengthBeyondTheFreeSpaceIsRefusedBeforeWriting) {
  auto body = fetch("/huge", hex_sha256(""));
  ASSERT_FALSE(body.ok());
  EXPECT_THAT(body.error().message, StartsWith("not enough free space: 1125899906842624 bytes needed, "));
  EXPECT_THAT(body.error().message, ::testing::EndsWith(" bytes free in " + download_cache_folder("reverb").string()));
  EXPECT_THAT(progress.messages(), IsEmpty());
  EXPECT_FALSE(fs::exists(tmp() / "tarnvale-manager")) << "the folders made for it are taken back";
}

TEST_F(DownloadTest, PackageIsStoredInTheCacheFolderAndReplacedByTheNextDownload) {
  const mode_t old_mask = ::umask(022);
  const fs::path expected = tmp() / "tarnvale-manager" / "downloads" / "reverb" / "reverb-1.0-macos-arm64.zip";
  for (const std::string content : {"package v1", "v2"}) {
    package_body = content;
    auto path = download_package({server.url("/package"), hex_sha256(content), "reverb-1.0-macos-arm64.zip", "reverb"},
                                 progress);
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
TEST_F(DownloadTest, WaitsWhileAnotherInstallationHoldsTheCacheFolder) {
  fs::create_directories(download_cache_folder("reverb"));
  auto holding = PathLock::acquire(download_cache_folder("reverb"));
  ASSERT_TRUE(holding) << holding.error().message;
  std::optional<PathLock> other_installation(std::move(holding.value()));

  auto downloading = std::async(std::launch::async, [&] {
    return download_package({server.url("/package"), hex_sha256(package_body), "p.zip", "reverb"}, progress);
  });
  EXPECT_EQ(downloading.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_THAT(progress.messages(), IsEmpty());
  other_installation.reset();
  auto path = downloading.get();
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(testing::read_file(path.value()), package_body);
  EXPECT_EQ(testing::tree(download_cache_root()), (std::vector<std::string>{"reverb/", "reverb/p.zip"}));
}

TEST_F(DownloadTest, MismatchLeavesNoCacheFolder) {
  auto path = download_package({server.url("/package"), hex_sha256("something else"), "p.zip", "reverb"}, progress);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().message, "file integrity check failed (SHA-256 mismatch)");
  EXPECT_FALSE(fs::exists(tmp() / "tarnvale-manager"));
}

TEST_F(DownloadTest, NamesThatAreNotOnePathComponentAreRefusedBeforeAnything) {
  struct Case {
    std::string slug, filename, key;
  };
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
    auto path = download_package({server.url("/package"), hex_sha256(package_body), c.filename, c.slug}, progress);
    ASSERT_FALSE(path.ok()) << c.slug << " " << c.filename;
    EXPECT_THAT(path.error().message, StartsWith(c.key + " must be a single path component"));
  }
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fs::exists(tmp() / "tarnvale-manager"));
}

}  // namespace
}  // namespace ta::plugins
