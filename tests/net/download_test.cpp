// Downloads that drop or stall part-way: resumed with a guarded Range request,
// started over when the server sends the whole body again, given up after the
// last retry. The server is written by hand so each test decides every byte.

#include "net/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/sha256.hpp"
#include "base/worker_pool.hpp"
#include "net/cancellation.hpp"
#include "support/progress_recorder.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"

namespace ta::net {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using testing::part;
using testing::Reply;
using testing::rest;
using testing::ScriptedServer;
using testing::service_unavailable;
using testing::whole;
using testing::without_validator;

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
    return {.stall_timeout = stall_timeout, .pause = [this](std::chrono::seconds pause, const StopSignal&) {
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
  WorkerPool workers(2);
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
  auto paused = std::async(std::launch::async, [] { ResumePolicy{}.pause(std::chrono::seconds(30), StopSignal{}); });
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
