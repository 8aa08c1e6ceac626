// Downloads that drop or stall part-way: resumed with a guarded Range request,
// started over when the server sends the whole body again, given up after the
// last retry. The server is written by hand so each test decides every byte.

#include "net/download.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/sha256.hpp"
#include "net/cancellation.hpp"
#include "shell/worker_pool.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"

namespace ta::net {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// What the server sends for one request: the status line and headers, the
// body bytes (possibly fewer than announced), and how long it then holds the
// connection open without sending anything before closing it.
struct Reply {
  std::string head;
  std::string body;
  std::chrono::milliseconds hold{0};
};

// One connection at a time on 127.0.0.1; `script` answers the n-th request
// (from 0) given its header text.
class ScriptedServer {
 public:
  using Script = std::function<Reply(const std::string& request, int number)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (int number = 0; !stopping_;) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Reply reply = script_(request, number++);
      const std::string bytes = reply.head + "\r\n" + reply.body;
      static_cast<void>(::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      // Held open until the hold ends or the server stops.
      const auto until = std::chrono::steady_clock::now() + reply.hold;
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::close(connection);
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The head of a 200 for the whole `body`, with a strong validator.
std::string whole(const std::string& body, const std::string& etag = "\"v1\"") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nETag: " + etag +
         "\r\nConnection: close\r\n";
}

// The head of a 206 for `body` from byte `start` on.
std::string rest(const std::string& body, std::size_t start, const std::string& etag = "\"v1\"") {
  return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size() - start) +
         "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(body.size() - 1) + "/" +
         std::to_string(body.size()) + "\r\nETag: " + etag + "\r\nConnection: close\r\n";
}

constexpr DownloadTexts texts{"download request failed", "download request returned status",
                              "failed to read download chunk", "failed to write downloaded file",
                              "file integrity check failed (SHA-256 mismatch)"};

class ResumeTest : public testing::IsolatedTest {
 protected:
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b') + std::string(3000, 'c');
  testing::ProgressRecorder progress;

  fs::path target() const { return tmp() / "p.zip"; }
  Result<std::uint64_t> download(const std::string& url, ResumePolicy policy = {}) {
    return download_to_file(url, hex_sha256(body), target(), progress, texts, policy);
  }
  // The received_bytes of every progress message, in order.
  std::vector<std::uint64_t> received_counts() const {
    std::vector<std::uint64_t> counts;
    for (const std::string& message : progress.messages())
      counts.push_back(Json::parse(message)["received_bytes"].get<std::uint64_t>());
    return counts;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(ResumeTest, ADroppedBodyIsResumedFromTheBytesAlreadyReceived) {
  ScriptedServer server([&](const std::string& request, int number) -> Reply {
    if (number == 0) return {whole(body), body.substr(0, 4000)};  // drops after 4000 bytes
    EXPECT_THAT(request, ::testing::HasSubstr("Range: bytes=4000-\r\n"));
    EXPECT_THAT(request, ::testing::HasSubstr("If-Range: \"v1\"\r\n"));
    return {rest(body, 4000), body.substr(4000)};
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(downloaded.value(), body.size());
  EXPECT_EQ(testing::read_file(target()), body);
  EXPECT_EQ(server.requests().size(), 2u);
  const auto counts = received_counts();
  ASSERT_FALSE(counts.empty());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << "progress continues, never starts over";
  EXPECT_EQ(counts.back(), body.size());
  EXPECT_EQ(Json::parse(progress.messages().back())["percent"], 100.0);
}

TEST_F(ResumeTest, AServerThatSendsTheWholeBodyAgainStartsItOver) {
  // No range support, and the first answer names no validator: each retry is a plain GET.
  int answered = 0;
  ScriptedServer server([&](const std::string& request, int number) -> Reply {
    ++answered;
    if (number == 0) {
      std::string head = whole(body);
      head.erase(head.find("ETag"), std::string("ETag: \"v1\"\r\n").size());
      return {head, body.substr(0, 5000)};
    }
    EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Range:")));
    return {whole(body), body};
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body) << "the first attempt's bytes are not kept twice";
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(received_counts().back(), body.size());
}

TEST_F(ResumeTest, AChangedBodyAnsweredWholeToTheGuardedRequestStartsOver) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    if (number == 0) return {whole(body, "\"old\""), std::string(2000, 'x')};  // an older file, dropped
    return {whole(body, "\"v1\""), body};  // If-Range did not match: the whole new body
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

TEST_F(ResumeTest, AfterTheLastRetryTheFailureIsTheAnswerAndNothingStays) {
  ScriptedServer server([&](const std::string& request, int) -> Reply {
    // Every answer drops 1000 bytes further on.
    const std::size_t start = request.find("Range: bytes=") == std::string::npos
                                  ? 0
                                  : std::stoul(request.substr(request.find("Range: bytes=") + 13));
    return {start == 0 ? whole(body) : rest(body, start), body.substr(start, 1000)};
  });
  auto downloaded = download(server.url());
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error().message, StartsWith("failed to read download chunk: "));
  EXPECT_EQ(server.requests().size(), 4u) << "the first request and three retries";
  EXPECT_EQ(received_counts().back(), 4000u);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ResumeTest, AStalledBodyCountsAsDroppedAndIsResumed) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    if (number == 0) return {whole(body), body.substr(0, 3000), std::chrono::milliseconds(2500)};
    return {rest(body, 3000), body.substr(3000)};
  });
  auto downloaded = download(server.url(), {.attempts = 3, .stall_timeout = std::chrono::seconds(1)});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

TEST_F(ResumeTest, ARangeAnswerThatDoesNotStartWhereTheBodyStoppedIsRefused) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    if (number == 0) return {whole(body), body.substr(0, 4000)};
    return {rest(body, 3000), body.substr(3000)};
  });
  auto downloaded = download(server.url());
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message, "download request returned status 206 Partial Content");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

class CancelTest : public ResumeTest {
 protected:
  void TearDown() override { allow_transfers(); }
};

// Quitting as the application does: cancel every transfer, then join the
// workers. A download stuck waiting for a server that sends nothing more ends
// at once, with its text and without a file.
TEST_F(CancelTest, QuittingEndsAStalledDownloadPromptlyAndLeavesNoFile) {
  ScriptedServer server([&](const std::string&, int) -> Reply {
    return {whole(body), body.substr(0, 3000), std::chrono::minutes(5)};
  });
  std::promise<Result<std::uint64_t>> answer;
  shell::WorkerPool workers(2);
  workers.submit([&] { answer.set_value(download(server.url())); });
  ASSERT_TRUE(progress.wait_for(1));

  cancel_transfers();
  auto quit = std::async(std::launch::async, [&] { workers.join(); });
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto downloaded = answer.get_future().get();
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message, "download request failed: the download was cancelled");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(CancelTest, DownloadsStartedAfterCancellingEndAtOnceUntilAllowedAgain) {
  ScriptedServer server([&](const std::string&, int) -> Reply { return {whole(body), body}; });
  cancel_transfers();
  auto refused = download(server.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "download request failed: the download was cancelled");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  allow_transfers();
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

}  // namespace
}  // namespace ta::net
