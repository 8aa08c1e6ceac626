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

// What the server sends for one request: the status line and headers (nothing
// at all when empty: an empty reply), the body bytes (possibly fewer than
// announced), and how long it then holds the connection open without sending
// anything before closing it, unless the client goes first.
struct Reply {
  std::string head;
  std::string body;
  std::chrono::milliseconds hold{0};
  // Stops listening before closing this connection, so the next connections
  // are refused until listen_again().
  bool then_refuse = false;
};

// One connection at a time on 127.0.0.1; `script` answers the n-th request
// (from 0) given its header text.
class ScriptedServer {
 public:
  using Script = std::function<Reply(const std::string& request, int number)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listen_again();
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package"; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Listens (again) on the same port; connections made before were refused.
  void listen_again() {
    std::lock_guard lock(mutex_);
    if (listener_ >= 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

 private:
  void serve() {
    for (int number = 0; !stopping_;) {
      const int listener = current_listener();
      pollfd ready{listener, POLLIN, 0};
      if (listener < 0 || ::poll(&ready, 1, 50) <= 0) {
        if (listener < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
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
      const std::string bytes = reply.head.empty() ? "" : reply.head + "\r\n" + reply.body;
      static_cast<void>(::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL));
      hold(connection, reply.hold);
      if (reply.then_refuse) {
        std::lock_guard lock(mutex_);
        ::close(listener_);
        listener_ = -1;
      }
      ::close(connection);
    }
  }

  // Until the hold ends, the client closes the connection or the server stops.
  void hold(int connection, std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    char byte;
    while (!stopping_ && std::chrono::steady_clock::now() < until) {
      pollfd closed{connection, POLLIN, 0};
      if (::poll(&closed, 1, 10) > 0 && ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0) return;
    }
  }

  int current_listener() const {
    std::lock_guard lock(mutex_);
    return listener_;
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

// The head of a 206 for bytes [start, end) of a body of `total` bytes.
std::string part(std::size_t start, std::size_t end, std::size_t total, const std::string& etag = "\"v1\"") {
  return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(end - start) +
         "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
         std::to_string(total) + "\r\nETag: " + etag + "\r\nConnection: close\r\n";
}

// The head of a 206 for `body` from byte `start` on.
std::string rest(const std::string& body, std::size_t start, const std::string& etag = "\"v1\"") {
  return part(start, body.size(), body.size(), etag);
}

// `head` without its ETag line.
std::string without_validator(std::string head) {
  const std::size_t line = head.find("ETag: ");
  return head.erase(line, head.find("\r\n", line) + 2 - line);
}

const std::string service_unavailable =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n";

constexpr DownloadTexts texts{"download request failed", "download request returned status",
                              "failed to read download chunk", "failed to write downloaded file",
                              "file integrity check failed (SHA-256 mismatch)"};

class ResumeTest : public testing::IsolatedTest {
 protected:
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b') + std::string(3000, 'c');
  testing::ProgressRecorder progress;

  // The pauses the download asked for, in order, instead of waiting them out.
  std::vector<std::chrono::seconds> pauses;
  // What happens while the download pauses, after the pause is noted.
  std::function<void()> during_pause;

  fs::path target() const { return tmp() / "p.zip"; }
  // The default budget, with the pauses noted rather than waited out.
  ResumePolicy policy(std::chrono::seconds stall_timeout = default_stall_timeout) {
    return {.stall_timeout = stall_timeout, .pause = [this](std::chrono::seconds pause) {
              pauses.push_back(pause);
              if (during_pause) during_pause();
            }};
  }
  Result<std::uint64_t> download(const std::string& url) { return download(url, policy()); }
  Result<std::uint64_t> download(const std::string& url, const ResumePolicy& policy) {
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
    if (number == 0) return {without_validator(whole(body)), body.substr(0, 5000)};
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
  EXPECT_EQ(server.requests().size(), 6u) << "the first request and five retries";
  using std::chrono::seconds;
  EXPECT_THAT(pauses, ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(8)));
  EXPECT_EQ(received_counts().back(), 6000u);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// Once a body has begun, each of these costs a retry after a growing pause,
// and the file ends up whole: resumed where it stopped, or started over when
// the server's body changed. No digest is given, so a spliced or short file
// would be taken as it is.
TEST_F(ResumeTest, OutagesAfterTheBodyBeganAreWaitedOut) {
  const std::string newer(12000, 'n');  // what the address serves once the body changed
  const Reply dropped{whole(body), body.substr(0, 4000)};
  const Reply the_rest{rest(body, 4000), body.substr(4000)};
  const std::string finished = R"({"percent":100.0,"received_bytes":9000,"total_bytes":9000})";
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::vector<Reply> replies;         // to each request that reaches the server, in order
    std::size_t listen_again_at_pause;  // for a server that stopped listening: the pause it comes back in
    std::vector<seconds> pauses;
    std::string last_range;  // the last request's Range header, empty for none
    std::string file;
    std::string last_progress;
  };
  const Case cases[] = {
      {"a refused retry",
       {{dropped.head, dropped.body, {}, true}, the_rest},
       2,
       {seconds(1), seconds(2)},
       "bytes=4000-",
       body,
       finished},
      {"an empty reply to a retry",
       {dropped, Reply{}, the_rest},
       0,
       {seconds(1), seconds(2)},
       "bytes=4000-",
       body,
       finished},
      {"a 503 to a retry",
       {dropped, {service_unavailable, ""}, the_rest},
       0,
       {seconds(1), seconds(2)},
       "bytes=4000-",
       body,
       finished},
      {"a 206 of a body with another total",
       {dropped, {part(4000, 12000, 12000), newer.substr(4000)}, {whole(newer, "\"v2\""), newer}},
       0,
       {seconds(1)},
       "",
       newer,
       R"({"percent":100.0,"received_bytes":12000,"total_bytes":12000})"},
      {"a 206 that ends before the total",
       {dropped, {part(4000, 6000, 9000), body.substr(4000, 2000)}, {rest(body, 6000), body.substr(6000)}},
       0,
       {seconds(1), seconds(2)},
       "bytes=6000-",
       body,
       finished},
      {"a 200 without a length after a restart",
       {{without_validator(whole(body)), body.substr(0, 4000)}, {"HTTP/1.1 200 OK\r\nConnection: close\r\n", body}},
       0,
       {seconds(1)},
       "",
       body,
       R"({"percent":null,"received_bytes":9000,"total_bytes":null})"},
  };
  // Each case on its own, so that a failed assertion ends only its case.
  const auto run = [&](const Case& c) {
    pauses.clear();
    testing::ProgressRecorder recorded;
    ScriptedServer server([&](const std::string&, int number) { return c.replies.at(number); });
    during_pause = [&] {
      if (pauses.size() == c.listen_again_at_pause) server.listen_again();
    };
    auto downloaded = download_to_file(server.url(), std::nullopt, target(), recorded, texts, policy());
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    const std::string file = testing::read_file(target());
    EXPECT_EQ(file.size(), c.file.size());
    EXPECT_TRUE(file == c.file) << "the file holds other bytes";
    EXPECT_EQ(pauses, c.pauses);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.replies.size());
    if (c.last_range.empty())
      EXPECT_THAT(requests.back(), ::testing::Not(::testing::HasSubstr("Range:")));
    else
      EXPECT_THAT(requests.back(), ::testing::HasSubstr("\r\nRange: " + c.last_range + "\r\n"));
    ASSERT_FALSE(recorded.messages().empty());
    EXPECT_EQ(Json::parse(recorded.messages().back()), Json::parse(c.last_progress));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// Before any body began nothing is lost by answering at once, so a server that
// cannot be reached, breaks off or refuses is the answer, with no retry.
TEST_F(ResumeTest, FailuresBeforeAnyBodyAreTheAnswerAtOnce) {
  std::string closed_port;
  {
    ScriptedServer gone([](const std::string&, int) { return Reply{}; });
    closed_port = gone.url();
  }
  auto refused = download(closed_port);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, StartsWith("download request failed: Failed to connect to 127.0.0.1 port"));

  const struct {
    Reply reply;
    std::string expected;
  } answers[] = {
      {Reply{}, "download request failed: Empty reply from server"},
      {{service_unavailable, ""}, "download request returned status 503 Service Unavailable"},
  };
  for (const auto& answer : answers) {
    ScriptedServer server([&](const std::string&, int) { return answer.reply; });
    auto downloaded = download(server.url());
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().message, answer.expected);
    EXPECT_EQ(server.requests().size(), 1u) << answer.expected;
  }
  EXPECT_THAT(pauses, ::testing::IsEmpty());
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ResumeTest, AStalledBodyCountsAsDroppedAndIsResumed) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    if (number == 0) return {whole(body), body.substr(0, 3000), std::chrono::milliseconds(2500)};
    return {rest(body, 3000), body.substr(3000)};
  });
  auto downloaded = download(server.url(), policy(std::chrono::seconds(1)));
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

// A server that takes the request and then says nothing, as a half-open
// connection does, is a stall like any other, even before the first answer.
TEST_F(ResumeTest, AStallBeforeTheFirstAnswerIsRetried) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    if (number == 0) return {"", "", std::chrono::seconds(30)};
    return {whole(body), body};
  });
  auto downloaded = download(server.url(), policy(std::chrono::seconds(1)));
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
  EXPECT_THAT(pauses, ElementsAre(std::chrono::seconds(1)));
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

// Nor does quitting wait out a pause between retries.
TEST_F(CancelTest, CancellingEndsAPauseBetweenRetries) {
  auto paused = std::async(std::launch::async, [] { pause_unless_cancelled(std::chrono::seconds(30)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paused by now, most likely; either way it ends
  cancel_transfers();
  EXPECT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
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
