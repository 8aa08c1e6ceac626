// Downloads: their progress messages, digests, redirects, failures and free
// space; and those that drop or stall part-way, resumed with a guarded Range
// request, started over when the server sends the whole body again, given up
// after the last retry. For those the server is written by hand so that each
// test decides every byte.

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
#include "support/loopback_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/scripted_server.hpp"
#include "support/self_signed_certificate.hpp"
#include "support/temp_env.hpp"

namespace ta::net {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LoopbackServer;
using ::testing::StartsWith;

using testing::part;
using testing::Reply;
using testing::rest;
using testing::ScriptedServer;
using testing::service_unavailable;
using testing::whole;
using testing::without_validator;

// The tests match messages built from these texts. A cause follows after a colon, as in "download
// request failed: Empty reply from server", and a status after a space, as in "download request
// returned status 404 Not Found". The digest text stands alone.
constexpr DownloadTexts texts{"download request failed", "download request returned status",
                              "failed to read download chunk", "failed to write downloaded file",
                              "file integrity check failed (SHA-256 mismatch)"};

// A test scripts the server's answers, calls download() and then checks the file, the progress
// messages and the noted pauses. Since pauses are recorded and not slept, a test that uses up the
// retries still ends quickly.
class ResumeTest : public testing::IsolatedTest {
 protected:
  // 9000 bytes in three runs of different letters. A piece stored twice, left out or put in the
  // wrong place changes the length or the runs, and with them the digest.
  const std::string body = std::string(3000, 'a') + std::string(3000, 'b') + std::string(3000, 'c');
  testing::ProgressRecorder progress;

  // The pauses the download asked for, in order, instead of waiting them out.
  std::vector<std::chrono::seconds> pauses;
  // What happens while the download pauses, after the pause is noted.
  std::function<void()> during_pause;

  fs::path target() const { return tmp() / "p.zip"; }
  // The default budget, with the pauses noted rather than waited out.
  ResumePolicy policy(std::chrono::seconds stall_timeout = default_stall_timeout) {
    // The lambda holds this fixture by pointer, so the policy must not outlive the test. The pause
    // is noted before the hook runs, which lets the hook read pauses.size() as the number of the
    // current pause, counted from 1.
    return {.stall_timeout = stall_timeout, .pause = [this](std::chrono::seconds pause, const StopSignal&) {
              pauses.push_back(pause);
              if (during_pause) during_pause();
            }};
  }
  Result<std::uint64_t> download(const std::string& url) { return download(url, policy()); }
  // The expected digest is that of `body`, whatever the server sends, so a test that ends with
  // another body has to call download_to_file itself.
  Result<std::uint64_t> download(const std::string& url, const ResumePolicy& policy) {
    return download_to_file({.url = url,
                             .expected_sha256 = hex_sha256(body),
                             .path = target(),
                             .progress = progress,
                             .texts = texts,
                             .policy = policy});
  }
  // The received_bytes of every progress message, in order.
  std::vector<std::uint64_t> received_counts() const {
    // The counts are totals so far, not chunk sizes: a resumed download goes on from the earlier
    // count, and one started over falls back to a small one.
    std::vector<std::uint64_t> counts;
    for (const std::string& message : progress.messages())
      counts.push_back(Json::parse(message)["received_bytes"].get<std::uint64_t>());
    return counts;
  }
  // Lists every entry directly in the temporary directory, the finished "p.zip" included. An empty
  // list after a failed download therefore means that neither the target nor a partial file is
  // left; after a success it would never be empty.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp())) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(ResumeTest, ADroppedBodyIsResumedFromTheBytesAlreadyReceived) {
  // The handler gets the request's text and its number, counted from 0, so number 0 is the first
  // attempt and anything above it a retry.
  ScriptedServer server([&](const std::string& request, int number) -> Reply {
    if (number == 0) return {whole(body), body.substr(0, 4000)};  // drops after 4000 bytes
    // Offsets in a Range header start at 0, so with 4000 bytes stored the first missing one is
    // byte 4000. The open end asks for everything after it.
    EXPECT_THAT(request, ::testing::HasSubstr("Range: bytes=4000-\r\n"));
    // The validator comes from the first answer. With If-Range the server sends the rest only
    // while the body is still the same one, and otherwise the whole new body, so pieces of two
    // versions are not joined.
    EXPECT_THAT(request, ::testing::HasSubstr("If-Range: \"v1\"\r\n"));
    return {rest(body, 4000), body.substr(4000)};
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  // The result counts the whole file, 9000 bytes, and not only the 5000 that the second answer
  // brought.
  EXPECT_EQ(downloaded.value(), body.size());
  EXPECT_EQ(testing::read_file(target()), body);
  EXPECT_EQ(server.requests().size(), 2u);
  const auto counts = received_counts();
  ASSERT_FALSE(counts.empty());
  // Equal neighbours pass this check, but a fall does not, such as 4000 followed by 1000 if the
  // count began again with the second answer.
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
    // "Range:" is also the end of "If-Range:", so this one check rules out both headers.
    EXPECT_THAT(request, ::testing::Not(::testing::HasSubstr("Range:")));
    return {whole(body), body};
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body) << "the first attempt's bytes are not kept twice";
  EXPECT_EQ(answered, 2);
  // The count starts again with the body: it ends at 9000, not at the 14000 bytes received over
  // both attempts.
  EXPECT_EQ(received_counts().back(), body.size());
}

TEST_F(ResumeTest, AChangedBodyAnsweredWholeToTheGuardedRequestStartsOver) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    // The 2000 bytes of 'x' occur nowhere in the new body, so a single one kept from the first
    // attempt would fail the digest and the comparison below.
    if (number == 0) return {whole(body, "\"old\""), std::string(2000, 'x')};  // an older file, dropped
    return {whole(body, "\"v1\""), body};  // If-Range did not match: the whole new body
  });
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

TEST_F(ResumeTest, AfterTheLastRetryTheFailureIsTheAnswerAndNothingStays) {
  // The answer starts where the request asks. The searched text is 13 characters long and
  // std::stoul stops at the dash, so "Range: bytes=3000-" gives 3000; a request without the header
  // gives 0.
  ScriptedServer server([&](const std::string& request, int) -> Reply {
    // Every answer drops 1000 bytes further on.
    const std::size_t start = request.find("Range: bytes=") == std::string::npos
                                  ? 0
                                  : std::stoul(request.substr(request.find("Range: bytes=") + 13));
    // The head promises everything from `start` to the end, but only 1000 bytes follow, so each
    // answer ends as a drop. The six requests start at 0, 1000, 2000, 3000, 4000 and 5000.
    return {start == 0 ? whole(body) : rest(body, start), body.substr(start, 1000)};
  });
  auto downloaded = download(server.url());
  ASSERT_FALSE(downloaded);
  EXPECT_THAT(downloaded.error().message, StartsWith("failed to read download chunk: "));
  EXPECT_EQ(server.requests().size(), 6u) << "the first request and five retries";
  using std::chrono::seconds;
  // The pause doubles from one second and stays at eight. Each attempt here brings 1000 new bytes,
  // and still the fifth retry is the last: progress does not renew the budget.
  EXPECT_THAT(pauses, ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(8)));
  // Six answers of 1000 bytes each, so the last message stands at 6000 of 9000.
  EXPECT_EQ(received_counts().back(), 6000u);
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// Once a body has begun, each of these costs a retry after a growing pause,
// and the file ends up whole: resumed where it stopped, or started over when
// the server's body changed. No digest is given, so a spliced or short file
// would be taken as it is.
TEST_F(ResumeTest, OutagesAfterTheBodyBeganAreWaitedOut) {
  // Longer than `body` as well as made of another letter, so a mix of the two shows in the size
  // and in the bytes.
  const std::string newer(12000, 'n');  // what the address serves once the body changed
  const Reply dropped{whole(body), body.substr(0, 4000)};
  const Reply the_rest{rest(body, 4000), body.substr(4000)};
  const std::string finished = R"({"percent":100.0,"received_bytes":9000,"total_bytes":9000})";
  using std::chrono::seconds;
  // One outage and all that must follow from it: how often the download asks, how long it pauses,
  // what its last request says and what ends up in the file.
  struct Case {
    const char* name;
    // A retry that is refused a connection has no entry here. The list must match the requests
    // exactly, since its length is compared with their number.
    std::vector<Reply> replies;         // to each request that reaches the server, in order
    // Pauses count from 1 by the time the hook looks, so 0 never matches and leaves the server
    // alone.
    std::size_t listen_again_at_pause;  // for a server that stopped listening: the pause it comes back in
    std::vector<seconds> pauses;
    std::string last_range;  // the last request's Range header, empty for none
    std::string file;
    std::string last_progress;
  };
  // In the first case the server stops listening after its dropped answer. The retry after the
  // one-second pause is refused, the server listens again during the two-second pause, and the
  // next retry gets the rest: three attempts, two pauses, but only two replies. In the case of the
  // short 206, bytes 4000 to 5999 arrive complete, yet the total is 9000, so it counts as another
  // drop and the next request starts at 6000.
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
    // The fixture's list is shared by all cases. Pauses left from the case before would shift the
    // number the hook compares and spoil the check of this case's pauses.
    pauses.clear();
    // A recorder for each case, so that its last message cannot come from an earlier one.
    testing::ProgressRecorder recorded;
    // at() throws when a request comes for which the case has no reply, where plain indexing would
    // read past the end.
    ScriptedServer server([&](const std::string&, int number) { return c.replies.at(number); });
    during_pause = [&] {
      if (pauses.size() == c.listen_again_at_pause) server.listen_again();
    };
    // Every case writes to the same target, so from the second case on the download has to replace
    // a finished file.
    auto downloaded = download_to_file(
        {.url = server.url(), .path = target(), .progress = recorded, .texts = texts, .policy = policy()});
    ASSERT_TRUE(downloaded) << downloaded.error().message;
    const std::string file = testing::read_file(target());
    EXPECT_EQ(file.size(), c.file.size());
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes; the size
    // check above already tells a short file from a wrong one.
    EXPECT_TRUE(file == c.file) << "the file holds other bytes";
    // Pauses and requests need not go together: after a 206 with another total the whole body is
    // asked for at once, so that case has three requests but a single pause.
    EXPECT_EQ(pauses, c.pauses);
    const auto requests = server.requests();
    // An assertion and not an expectation, because requests.back() below needs at least one
    // request.
    ASSERT_EQ(requests.size(), c.replies.size());
    if (c.last_range.empty())
      EXPECT_THAT(requests.back(), ::testing::Not(::testing::HasSubstr("Range:")));
    else
      EXPECT_THAT(requests.back(), ::testing::HasSubstr("\r\nRange: " + c.last_range + "\r\n"));
    ASSERT_FALSE(recorded.messages().empty());
    // Both sides are parsed, so the order of the keys does not matter here;
    // DownloadProgress.KeysInOrderWithUnroundedPercent checks the exact text.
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
    // The server lives only for this block. Its address is kept, and once it is gone nothing
    // listens on that port.
    ScriptedServer gone([](const std::string&, int) { return Reply{}; });
    closed_port = gone.url();
  }
  auto refused = download(closed_port);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, StartsWith("download request failed: Failed to connect to 127.0.0.1 port"));

  // The same two answers cost only a retry in OutagesAfterTheBodyBeganAreWaitedOut; what differs
  // is that no body has begun here.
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
    // The server would give the same answer to a retry, and the message would look the same, so
    // only the number of requests shows that none was made.
    EXPECT_EQ(server.requests().size(), 1u) << answer.expected;
  }
  EXPECT_THAT(pauses, ::testing::IsEmpty());
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(ResumeTest, AStalledBodyCountsAsDroppedAndIsResumed) {
  ScriptedServer server([&](const std::string&, int number) -> Reply {
    // After 3000 bytes the server stays silent for 2.5 seconds, longer than the one-second stall
    // limit set below, so the client gives up on the connection first.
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
    // Silence differs from an empty reply: a connection closed without an answer is final before
    // any body, while one that stays open and mute is retried.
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
    // The request asks for byte 4000 on, but this answer starts at 3000. Appended as it is, it
    // would store bytes 3000 to 3999 twice and make a file of 10000 bytes.
    return {rest(body, 3000), body.substr(3000)};
  });
  auto downloaded = download(server.url());
  ASSERT_FALSE(downloaded);
  // A 206 is a success status in itself, yet it is reported as a status failure because its range
  // does not fit.
  EXPECT_EQ(downloaded.error().message, "download request returned status 206 Partial Content");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

class CancelTest : public ResumeTest {
 protected:
  // Cancelling stays in force until it is lifted, beyond the test that did it. TearDown also runs
  // after a failed assertion, so the next test in the same process can download again.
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
  // The download blocks, so it runs on a worker while the test's own thread does the cancelling;
  // the promise carries the result back.
  workers.submit([&] { answer.set_value(download(server.url())); });
  // Waits for the first progress message, so that the cancellation meets a download in the middle
  // of its body and not one that has yet to start.
  ASSERT_TRUE(progress.wait_for(1));

  // This must come before the join, which waits for the worker and so for the stalled download.
  cancel_transfers();
  // The join runs on a thread of its own so that the wait for it can be limited to ten seconds,
  // far below the server's five minutes.
  auto quit = std::async(std::launch::async, [&] { workers.join(); });
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto downloaded = answer.get_future().get();
  ASSERT_FALSE(downloaded);
  // The text is that of a failed request even though part of the body had arrived; a dropped body
  // would give "failed to read download chunk".
  EXPECT_EQ(downloaded.error().message, "download request failed: the download was cancelled");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

// Nor does quitting wait out a pause between retries.
TEST_F(CancelTest, CancellingEndsAPauseBetweenRetries) {
  // Takes the pause of a default policy, since the fixture's policy() only notes pauses and never
  // waits.
  auto paused = std::async(std::launch::async, [] { ResumePolicy{}.pause(std::chrono::seconds(30), StopSignal{}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paused by now, most likely; either way it ends
  cancel_transfers();
  // Ten seconds is well short of the thirty asked for, so a pause that ran its full length would
  // fail here.
  EXPECT_EQ(paused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(CancelTest, DownloadsStartedAfterCancellingEndAtOnceUntilAllowedAgain) {
  ScriptedServer server([&](const std::string&, int) -> Reply { return {whole(body), body}; });
  cancel_transfers();
  // The server is up and would send the whole body, so only the earlier cancellation can end this
  // download.
  auto refused = download(server.url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "download request failed: the download was cancelled");
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  allow_transfers();
  auto downloaded = download(server.url());
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(testing::read_file(target()), body);
}

TEST(DownloadProgress, KeysInOrderWithUnroundedPercent) {
  struct Case {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::string text;
  };
  // An unknown total gives null, and 0 of 0 gives 0.0 where a plain division would have no result.
  // 1 of 3 keeps all its digits.
  const Case cases[] = {
      {7, std::nullopt, R"({"percent":null,"received_bytes":7,"total_bytes":null})"},
      {0, 0, R"({"percent":0.0,"received_bytes":0,"total_bytes":0})"},
      {1, 3, R"({"percent":33.33333333333333,"received_bytes":1,"total_bytes":3})"},
      {400, 1000, R"({"percent":40.0,"received_bytes":400,"total_bytes":1000})"},
      // More than announced never shows above 100.
      {1200, 1000, R"({"percent":100.0,"received_bytes":1200,"total_bytes":1000})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(DownloadProgress::of(c.received, c.total)).dump(), c.text);
}

// A loopback server whose streaming routes wait for the client's progress
// message of each chunk before sending the next, so every chunk reaches the
// client as one read.
class DownloadTest : public testing::IsolatedTest {
 protected:
  // Static, so that handlers which capture nothing, such as that of "/cut", can use it.
  static constexpr std::size_t sized_length = 1000;

  // The three runs, 400 + 400 + 200, are the chunks "/sized" sends and add up to sized_length.
  const std::string sized_body = std::string(400, 'a') + std::string(400, 'b') + std::string(200, 'c');
  testing::ProgressRecorder progress;
  std::string package_body = "package v1";
  std::atomic<int> requests{0};

  // Declared after the members its handlers use, so it is built after them and destroyed before
  // them; moved above them, a handler could reach a member that is already gone.
  LoopbackServer server{[this](httplib::Server& routes) {
    routes.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          sized_length, "application/zip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Offsets 0 and 400 send 400 bytes, offset 800 the last 200.
            const std::size_t chunk = offset < 800 ? 400 : 200;
            // offset / 400 is the number of chunks already sent: 0 waits for nothing, 400 for one
            // message, 800 for two. If the wait fails, the provider returns false and the transfer
            // breaks off.
            return progress.wait_for(offset / 400) && sink.write(sized_body.data() + offset, chunk);
          });
    });
    routes.Get("/unsized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](std::size_t offset, httplib::DataSink& sink) {
        // After three chunks of 100 bytes done() ends the body; with chunked encoding no length is
        // announced beforehand.
        if (offset == 300) {
          sink.done();
          return true;
        }
        // Every chunk is the first 100 bytes of sized_body, so the whole body is 300 times 'a'.
        return progress.wait_for(offset / 100) && sink.write(sized_body.data(), 100);
      });
    });
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes, then drops the connection after 400.
      res.set_content_provider(sized_length, "application/zip",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // At offset 400 this returns false, which makes the server close
                                 // the connection 600 bytes short.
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

  fs::path target() const { return tmp() / "p.zip"; }

  // Downloads the address to "p.zip" and answers the bytes stored. Resuming
  // has tests of its own: here the retries come without their pauses.
  Result<std::string> fetch_url(const std::string& url, const std::string& expected_sha256) {
    auto stored = download_to_file({.url = url,
                                    .expected_sha256 = expected_sha256,
                                    .path = target(),
                                    .progress = progress,
                                    .texts = texts,
                                    .policy = {.pause = [](std::chrono::seconds, const StopSignal&) {}}});
    // Checked before the result is looked at, so it holds for failed downloads as well as for
    // successful ones.
    EXPECT_THAT(hidden_files(), IsEmpty()) << "no temporary file stays behind";
    if (!stored) return stored.error();
    return testing::read_file(target());
  }
  Result<std::string> fetch(const std::string& path, const std::string& expected_sha256) {
    return fetch_url(server.url(path), expected_sha256);
  }

  // Looks for names that start with a dot, at any depth. The finished "p.zip" does not count, so
  // the check also works after a success.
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
  // The text is compared exactly, so a chunk split over two reads would show as an extra message.
  // The server's wait for each message is what keeps the chunks apart.
  EXPECT_THAT(progress.messages(), ElementsAre(R"({"percent":40.0,"received_bytes":400,"total_bytes":1000})",
                                               R"({"percent":80.0,"received_bytes":800,"total_bytes":1000})",
                                               R"({"percent":100.0,"received_bytes":1000,"total_bytes":1000})"));
}

TEST_F(DownloadTest, UnknownLengthGivesNullPercentAndTotal) {
  auto body = fetch("/unsized", hex_sha256(std::string(300, 'a')));
  ASSERT_TRUE(body.ok()) << body.error().message;
  EXPECT_THAT(progress.messages(), ElementsAre(R"({"percent":null,"received_bytes":100,"total_bytes":null})",
                                               R"({"percent":null,"received_bytes":200,"total_bytes":null})",
                                               R"({"percent":null,"received_bytes":300,"total_bytes":null})"));
}

TEST_F(DownloadTest, EmptyBodySendsNoMessageAndIsStillVerified) {
  auto matching = fetch("/empty", hex_sha256(""));
  ASSERT_TRUE(matching.ok()) << matching.error().message;
  EXPECT_EQ(matching.value(), "");
  // The digest is checked even when no byte arrived, so an empty body does not pass for just any
  // file.
  auto other = fetch("/empty", hex_sha256("x"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "file integrity check failed (SHA-256 mismatch)");
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, DigestMatchesIgnoringLetterCaseOnly) {
  const std::string digest = hex_sha256(package_body);
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(fetch("/package", upper).ok());

  // White space is not trimmed, and 63 of the 64 digits are not enough.
  for (const std::string& near_miss :
       {digest + " ", digest + "\n", " " + digest, digest.substr(0, 63), std::string()}) {
    auto body = fetch("/package", near_miss);
    ASSERT_FALSE(body.ok()) << "expected digest [" << near_miss << "]";
    EXPECT_EQ(body.error().message, "file integrity check failed (SHA-256 mismatch)");
  }
}

TEST_F(DownloadTest, StatusOutsideSuccessFailsWithReasonPhraseAndNoMessage) {
  // The digest is that of the error page itself, so the failure can only come from the status.
  auto body = fetch("/missing", hex_sha256("no such package"));
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().message, "download request returned status 404 Not Found");
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, RedirectsAreFollowedOverHttpOnly) {
  auto moved = fetch("/moved", hex_sha256(package_body));
  ASSERT_TRUE(moved.ok()) << moved.error().message;
  EXPECT_EQ(moved.value(), package_body);

  // A redirect to another scheme ends as a failed request, and the local file is not read.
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

  // Unlike the refused connection above, this one breaks after the body began, so the text names
  // the reading stage.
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
  // The certificate is signed by no authority the client knows, so the connection fails before any
  // request is sent. The digest would match, which leaves the certificate as the only reason to
  // fail.
  auto body = fetch_url(https.url("/package"), hex_sha256("p"));
  ASSERT_FALSE(body.ok());
  EXPECT_THAT(body.error().message, StartsWith("download request failed: "));
  EXPECT_THAT(body.error().message, HasSubstr("certificate"));
  EXPECT_THAT(progress.messages(), IsEmpty());
}

TEST_F(DownloadTest, AnnouncedLengthBeyondTheFreeSpaceIsRefusedBeforeWriting) {
  auto body = fetch("/huge", hex_sha256(""));
  ASSERT_FALSE(body.ok());
  // The number is 2 to the power of 50, the length "/huge" announces. The free space varies from
  // machine to machine, so only the text around it is checked.
  EXPECT_THAT(body.error().message, StartsWith("not enough free space: 1125899906842624 bytes needed, "));
  EXPECT_THAT(body.error().message, ::testing::EndsWith(" bytes free in " + tmp().string()));
  EXPECT_THAT(progress.messages(), IsEmpty());
  EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace ta::net
