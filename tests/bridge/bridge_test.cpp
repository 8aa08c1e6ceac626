/*
 * Plays the web page against the bridge: a test hands in a JSON message with a token and a call
 * id, then compares the page calls that come back as script text. FakeShell stands in for the
 * window and its main loop, so work that a pool thread hands over stays queued until the test
 * pumps it. The probe commands, steered by a few global flags, make worker timing repeatable, and
 * the fixture resets those flags and joins the workers around each test. The later tests cover the
 * address rule for opening links and the making of the token.
 */
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/path_lock.hpp"
#include "bridge/commands/plugins.hpp"
#include "support/silent_server.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"

namespace ta::bridge {
namespace {

// Records the scripts the bridge evaluates, and the calls into the page they
// hold; posted tasks run when the test pumps.
class FakeShell : public Shell {
 public:
  // Called from worker threads as well as from the test thread, so the queue is touched under the
  // mutex. The notify wakes a pump that is already waiting for work.
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    wake_.notify_all();
  }
  void evaluate_script(const std::string& script) override {
    // The hook is taken out before it runs, so an evaluation started from inside it would not run
    // it again. It runs before the script is recorded, which lets a test act while this flush is
    // still under way.
    if (auto hook = std::exchange(on_next_evaluate, nullptr)) hook();
    scripts.push_back(script);
    // One call a line: a JSON value never holds a raw line break.
    std::size_t start = 0;
    // Cuts at each ";\n" and steps over both characters. "a;\nb" gives "a" here and leaves "b" for
    // the line after the loop, and a script with one call never enters the loop body.
    for (std::size_t end; (end = script.find(";\n", start)) != std::string::npos; start = end + 2)
      calls.push_back(script.substr(start, end - start));
    calls.push_back(script.substr(start));
  }
  void exit(int status) override { exit_status = status; }

  // Runs posted tasks on this (the "main") thread until `calls` holds `count` entries.
  void pump_until_calls(std::size_t count) {
    // One deadline covers the whole pump rather than each task, so a slow trickle of tasks cannot
    // stretch the wait past 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One task may evaluate a script with many calls, so the loop can end with more than `count`
    // entries. Tests that care compare the whole list afterwards.
    while (calls.size() < count) {
      std::unique_lock lock(mutex_);
      // On a timeout the assertion returns from this method but not from the test that called it.
      // The test goes on to its later steps, such as releasing a held worker, so that the join in
      // TearDown can finish.
      ASSERT_TRUE(wake_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) << "timed out";
      auto task = std::move(posted_.front());
      posted_.pop_front();
      // The task runs without the lock, because it may post again or evaluate a script whose hook
      // waits for workers that are themselves posting. Holding the mutex here would deadlock both.
      lock.unlock();
      task();
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  // Whole scripts, one entry an evaluation, so the size tells how many flushes took place.
  // `scripts` and `calls` have no lock: they belong to whichever thread is pumping or calling the
  // bridge.
  std::vector<std::string> scripts;
  std::vector<std::string> calls;
  std::optional<int> exit_status;
  std::function<void()> on_next_evaluate;  // runs once, inside the next evaluation

 private:
  // Guards `posted_` alone; the recorded results above are outside it.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

// Counts runs of the bodies of probe_inline and probe_worker, the two that raise it. A refused
// call must leave it at 0, which shows that the refusal came before the body.
std::atomic<int> body_runs{0};
// Holds probe_across_flush after its first message until the test sets it to true. A worker that
// reaches the wait late does not block, since the wait returns at once when the value is no longer
// false.
std::atomic<bool> flush_started{false};
// Holds a probe_install call that carries a `hold` argument, keeping both its worker and its key
// busy until the test sets this and notifies.
std::atomic<bool> held_install_released{false};

struct NamedProbe {
  std::string name;
  std::optional<std::string> note;
  // Ties each JSON key to a member. The order matters: arguments are checked in the order listed,
  // so with both values wrong the error names `name`. An optional member may be missing or null, a
  // plain string may not.
  static constexpr auto fields() {
    return std::tuple{field("name", &NamedProbe::name), field("note", &NamedProbe::note)};
  }
};

struct StreamingProbe {
  std::string url;
  // The page passes a channel as an object such as {"__channel": 3}; that number comes back as the
  // first argument of each __message and of the closing __end.
  Channel on_progress;
  static constexpr auto fields() {
    return std::tuple{field("url", &StreamingProbe::url), field("onProgress", &StreamingProbe::on_progress)};
  }
};

struct CountedProbe {
  // Arrives as text, such as "500", and is turned into a number by std::stoi in the command body.
  std::string count;
  Channel on_progress;
  static constexpr auto fields() {
    return std::tuple{field("count", &CountedProbe::count), field("onProgress", &CountedProbe::on_progress)};
  }
};

struct SlugProbe {
  std::string slug;
  // Its presence is what counts: with any text here probe_install waits for held_install_released,
  // and without it the call finishes at once.
  std::optional<std::string> hold;
  static constexpr auto fields() {
    return std::tuple{field("slug", &SlugProbe::slug), field("hold", &SlugProbe::hold)};
  }
};

// The progress message a probe sends as its `n`th: `n` bytes of 1000.
net::DownloadProgress nth(std::uint64_t n) { return net::DownloadProgress::of(n, 1000); }

// The table is a function-local static, so the reference handed to each fixture's bridge stays
// valid for the whole run. The commands keep their changing state in the globals above, which
// SetUp resets.
const std::vector<Command>& probe_table() {
  static const std::vector<Command> table = {
      command<NamedProbe>("probe_inline", Runs::Inline,
                          [](const NamedProbe& request, Context&) -> Result<Json> {
                            ++body_runs;
                            Json result = {{"name", request.name}, {"thread", current_thread_name()}};
                            if (request.note) result["note"] = *request.note;
                            return result;
                          }),
      command<StreamingProbe>("probe_worker", Runs::WorkerPool,
                              [](const StreamingProbe& request, Context&) -> Result<Json> {
                                ++body_runs;
                                // Sends 0, 500 and 1000 bytes of 1000, which the page receives as
                                // 0, 50 and 100 percent under the message indexes 0, 1 and 2.
                                for (int i = 0; i < 3; ++i) request.on_progress->send(nth(i * 500));
                                return Json(current_thread_name());
                              }),
      command<CountedProbe>("probe_stream", Runs::WorkerPool,
                            [](const CountedProbe& request, Context&) -> Result<Json> {
                              for (int i = 0; i < std::stoi(request.count); ++i) request.on_progress->send(nth(i));
                              return Json("streamed");
                            }),
      command<CountedProbe>("probe_across_flush", Runs::WorkerPool,
                            [](const CountedProbe& request, Context&) -> Result<Json> {
                              request.on_progress->send(nth(0));
                              // Message 0 is out before this wait and the rest come after it, so
                              // the test decides which flush each of them can fall into.
                              flush_started.wait(false);
                              for (int i = 1; i < std::stoi(request.count); ++i) request.on_progress->send(nth(i));
                              return Json("streamed");
                            }),
      serialized(command<SlugProbe>("probe_install", Runs::WorkerPool,
                                    [](const SlugProbe& request, Context&) -> Result<Json> {
                                      // While this waits, the call still occupies one of the two
                                      // workers and its serial key, so later calls with the same
                                      // key have to queue.
                                      if (request.hold) held_install_released.wait(false);
                                      return Json(request.slug);
                                    }),
                 {"slug", commands::install_key}),
      serialized(command<SlugProbe>("probe_uninstall", Runs::Inline,
                                    [](const SlugProbe& request, Context&) -> Result<Json> {
                                      // Names the thread in the answer, to show that an inline
                                      // command that had to wait behind a worker call still runs
                                      // on the main thread.
                                      return Json(request.slug + " on " + current_thread_name());
                                    }),
                 {"slug", commands::uninstall_key}),
      // The real update check, keyed as the command table declares it.
      *find_command(command_table(), "check_manager_update"),
      command<NoArgs>("probe_fail", Runs::Inline,
                      [](const NoArgs&, Context&) -> Result<Json> { return error(ErrorKind::Io, "could not: x"); }),
      command<NoArgs>(
          "probe_latin1", Runs::Inline,
          [](const NoArgs&, Context&) -> Result<Json> { return error(ErrorKind::Io, "bad name: caf\xe9"); }),
      command<NoArgs>("probe_exit", Runs::Inline,
                      [](const NoArgs&, Context& context) -> Result<Json> {
                        context.exit_app(0);
                        return Json(nullptr);
                      }),
      command<NoArgs>("probe_throw", Runs::Inline,
                      [](const NoArgs&, Context&) -> Result<Json> { throw std::runtime_error("boom"); }),
      command<CountedProbe>("probe_throw_worker", Runs::WorkerPool,
                            [](const CountedProbe& request, Context&) -> Result<Json> {
                              request.on_progress->send(nth(0));
                              // Throws something not derived from std::exception, so a handler for
                              // that type alone would miss it and the exception would escape on
                              // the worker thread.
                              throw 42;
                            }),
  };
  return table;
}

class BridgeTest : public testing::IsolatedTest {
 protected:
  // The flags are globals shared by all tests in the process. A flag left true by an earlier test
  // would let a probe run straight through the wait that the next test depends on.
  void SetUp() override {
    body_runs = 0;
    flush_started = false;
    held_install_released = false;
  }
  // Worker calls post into the bridge: they end while it still exists.
  void TearDown() override { finish_worker_calls(); }

  // Builds the message as the page would and hands it over on the test's thread, which plays the
  // main thread. Inline commands have therefore answered when this returns, unless they wait for a
  // serial key; worker commands need a pump.
  void call(std::uint64_t id, const std::string& command, Json args, const std::string& token = "secret") {
    Json message = {{"token", token}, {"id", id}, {"kind", "invoke"}, {"command", command}, {"args", std::move(args)}};
    bridge.handle_message(shell, message.dump());
  }

  // Waits until every worker call has run and posted its last call, with the
  // main loop standing still meanwhile. No worker call may follow.
  void finish_worker_calls() { workers.reset(); }

  // Gives the exact text of an answer call. With id 4, false and the payload "could not: x" it is
  // window.nativeBridge.__answer(4,false,"could not: x"), the quotes coming from the JSON dump.
  static std::string answer(std::uint64_t id, bool ok, const Json& payload) {
    return "window.nativeBridge.__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + payload.dump() +
           ")";
  }
  static std::string message(std::uint64_t channel, std::uint64_t index, const Json& value) {
    return "window.nativeBridge.__message(" + std::to_string(channel) + "," + std::to_string(index) + "," +
           value.dump() + ")";
  }
  // The index is the number of messages sent before the end, one past the last message's index. A
  // channel that carried nothing ends with index 0.
  static std::string end(std::uint64_t channel, std::uint64_t index) {
    return "window.nativeBridge.__end(" + std::to_string(channel) + "," + std::to_string(index) + ")";
  }
  // What a probe_stream call on `channel` sends: its numbers, the end marker, the answer.
  static std::vector<std::string> stream(std::uint64_t id, std::uint64_t channel, int count) {
    // Gives `count` messages with the indexes 0 to count - 1, then the end and the answer: count +
    // 2 calls, so 502 for a count of 500.
    std::vector<std::string> calls;
    for (int i = 0; i < count; ++i) calls.push_back(message(channel, i, to_json(nth(i))));
    calls.push_back(end(channel, count));
    calls.push_back(answer(id, true, "streamed"));
    return calls;
  }

  engine::Engine engine{places()};
  FakeShell shell;
  // Held in an optional so that a test can destroy the pool early, which runs what is queued and
  // joins the threads. The size of two matters: several tests block one worker and expect the
  // other to go on.
  std::optional<WorkerPool> workers{std::in_place, 2};
  // Declared after the shell, the engine and the pool, which it is built from or used with, so it
  // is destroyed before them. TearDown still ends the pool first, because running calls post into
  // the bridge.
  Bridge bridge{"secret", *workers, engine, probe_table()};
};

TEST_F(BridgeTest, NamesMatchExactly) {
  call(1, "probe_inline", {{"name", "n"}});
  for (const char* name : {"Probe_inline", "PROBE_INLINE", "probe_inline ", "probe", ""})
    call(2, name, {{"name", "n"}});
  // One call with the right name and five near misses give six answers. The last name is empty,
  // which leaves two spaces in a row in its error text.
  ASSERT_EQ(shell.scripts.size(), 6u);
  EXPECT_EQ(shell.scripts[0], answer(1, true, {{"name", "n"}, {"thread", "main"}}));
  EXPECT_EQ(shell.scripts[1], answer(2, false, "command Probe_inline not found"));
  EXPECT_EQ(shell.scripts[5], answer(2, false, "command  not found"));
  EXPECT_EQ(body_runs, 1);
}

TEST_F(BridgeTest, ArgumentErrorsNameTheFirstBadArgumentAndRunNothing) {
  struct Case {
    Json args;
    std::string error;
  };
  // The row with two wrong values shows that checking stops at the first bad field in declared
  // order. The row with "Name" shows that keys are case-sensitive: it counts as a missing `name`,
  // and the stray key is not reported.
  const Case cases[] = {
      {Json::object(), "invalid args `name` for command `probe_inline`: missing required key"},
      {{{"name", nullptr}}, "invalid args `name` for command `probe_inline`: expected a string, found null"},
      {{{"name", 5}}, "invalid args `name` for command `probe_inline`: expected a string, found a number"},
      {{{"name", 5}, {"note", 5}}, "invalid args `name` for command `probe_inline`: expected a string, found a number"},
      {{{"name", "n"}, {"note", true}},
       "invalid args `note` for command `probe_inline`: expected a string or null, found a boolean"},
      {{{"Name", "n"}}, "invalid args `name` for command `probe_inline`: missing required key"},
  };
  // Starts at 0 on purpose or not, this also shows that 0 is accepted as a call id and answered
  // like the others.
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    call(id, "probe_inline", c.args);
    EXPECT_EQ(shell.scripts.back(), answer(id, false, c.error)) << c.args;
    ++id;
  }
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, OptionalStringsTakeMissingAndNullAsNoValueButKeepTheEmptyText) {
  call(1, "probe_inline", {{"name", "n"}});
  call(2, "probe_inline", {{"name", "n"}, {"note", nullptr}});
  // The empty text comes back as a `note` of its own, unlike the null before it. The key `ignored`
  // matches no declared field and does not fail the call.
  call(3, "probe_inline", {{"name", "n"}, {"note", ""}, {"ignored", {1, 2}}});
  EXPECT_EQ(shell.scripts[0], answer(1, true, {{"name", "n"}, {"thread", "main"}}));
  EXPECT_EQ(shell.scripts[1], answer(2, true, {{"name", "n"}, {"thread", "main"}}));
  EXPECT_EQ(shell.scripts[2], answer(3, true, {{"name", "n"}, {"thread", "main"}, {"note", ""}}));
}

TEST_F(BridgeTest, CommandErrorsReachThePageUnchanged) {
  call(4, "probe_fail", Json::object());
  EXPECT_EQ(shell.scripts, std::vector<std::string>{answer(4, false, "could not: x")});
}

TEST_F(BridgeTest, WorkerCommandsRunOnTheNamedPoolAndStreamNumberedMessages) {
  call(7, "probe_worker", {{"url", "u"}, {"onProgress", {{"__channel", 3}}}});
  // This holds however fast the worker is: it can do no more than post, and nothing posted runs
  // before the pump below.
  EXPECT_TRUE(shell.scripts.empty()) << "a worker-pool call must not answer inline";
  // Three messages, the channel end and the answer make five calls. Nothing may remain posted
  // afterwards, so the bridge leaves no empty flush behind.
  shell.pump_until_calls(5);
  EXPECT_EQ(shell.pending(), 0u);
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                message(3, 0, Json::parse(R"({"percent":0.0,"received_bytes":0,"total_bytes":1000})")),
                message(3, 1, Json::parse(R"({"percent":50.0,"received_bytes":500,"total_bytes":1000})")),
                message(3, 2, Json::parse(R"({"percent":100.0,"received_bytes":1000,"total_bytes":1000})")), end(3, 3),
                answer(7, true, "worker")}));
}

TEST_F(BridgeTest, EverythingWaitingForTheMainLoopArrivesInOneEvaluation) {
  call(1, "probe_stream", {{"count", "500"}, {"onProgress", {{"__channel", 4}}}});
  // Joining the workers first puts all 502 calls in the queue before the main loop moves. Without
  // it the pump could start midway and the number of evaluations would depend on timing.
  finish_worker_calls();
  shell.pump_until_calls(502);
  EXPECT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.calls, stream(1, 4, 500));
  EXPECT_EQ(shell.pending(), 0u);
}

TEST_F(BridgeTest, ConcurrentCallsKeepTheirOwnOrderAndAnswerLast) {
  call(1, "probe_stream", {{"count", "300"}, {"onProgress", {{"__channel", 1}}}});
  call(2, "probe_stream", {{"count", "200"}, {"onProgress", {{"__channel", 2}}}});
  finish_worker_calls();
  // An inline answer is evaluated at once, behind everything already waiting.
  call(3, "probe_inline", {{"name", "n"}});
  // Nothing is pumped in this test: the inline call itself flushes the 302 and 202 waiting calls
  // and its own answer as one script. Answering ahead of them would let the page see calls out of
  // order.
  ASSERT_EQ(shell.scripts.size(), 1u);
  ASSERT_EQ(shell.calls.size(), 302u + 202u + 1u);
  EXPECT_EQ(shell.calls.back(), answer(3, true, {{"name", "n"}, {"thread", "main"}}));

  // The two workers interleave as they ran; each call's own sequence is intact.
  for (const auto& [id, channel, count] : {std::tuple{1, 1, 300}, std::tuple{2, 2, 200}}) {
    // The comma after the channel number makes the prefix match the whole number, so channel 1
    // would not also pick up channel 10.
    const std::string own_message = "window.nativeBridge.__message(" + std::to_string(channel) + ",";
    std::vector<std::string> own;
    for (const auto& page_call : shell.calls)
      if (page_call.starts_with(own_message) || page_call == end(channel, count) ||
          page_call.starts_with("window.nativeBridge.__answer(" + std::to_string(id) + ","))
        own.push_back(page_call);
    EXPECT_EQ(own, stream(id, channel, count)) << "call " << id;
  }
}

TEST_F(BridgeTest, CallsPostedWhileAFlushRunsGetAFlushOfTheirOwn) {
  // The first flush has taken message 0; the rest of the call is posted while it evaluates.
  shell.on_next_evaluate = [this] {
    flush_started = true;
    flush_started.notify_all();
    finish_worker_calls();
  };
  call(1, "probe_across_flush", {{"count", "3"}, {"onProgress", {{"__channel", 6}}}});
  // The first evaluation carries message 0. Its hook then lets the worker finish, so messages 1
  // and 2, the end and the answer are posted during that flush and must cause a second one: five
  // calls in two scripts.
  shell.pump_until_calls(5);
  EXPECT_EQ(shell.calls, stream(1, 6, 3));
  EXPECT_EQ(shell.scripts.size(), 2u);
  EXPECT_EQ(shell.pending(), 0u);
}

TEST_F(BridgeTest, RefusedCallsEndTheirChannelsBeforeTheAnswer) {
  call(1, "probe_worker", {{"url", 5}, {"onProgress", {{"__channel", 4}}}});
  // The argument error comes from a worker task and needs the pump, while the unknown command is
  // answered inline. Pumping in between fixes the order of the two pairs in `calls`.
  shell.pump_until_calls(2);
  call(2, "no_such_command", {{"onProgress", {{"__channel", 5}}}});
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                end(4, 0),
                answer(1, false, "invalid args `url` for command `probe_worker`: expected a string, found a number"),
                end(5, 0), answer(2, false, "command no_such_command not found")}));
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, WorkerArgumentErrorsAreAnsweredFromTheTask) {
  call(8, "probe_worker", {{"url", "u"}, {"onProgress", "not a channel"}});
  // One call is enough here: the bad value names no channel, so there is no end marker ahead of
  // the answer.
  shell.pump_until_calls(1);
  EXPECT_EQ(
      shell.calls[0],
      answer(8, false,
             "invalid args `onProgress` for command `probe_worker`: expected a progress channel, found a string"));
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, CallsOfOnePluginWaitForEachOtherInOrderWhileOthersGoOn) {
  call(1, "probe_install", {{"slug", "delay-lab"}, {"hold", "yes"}});
  call(2, "probe_uninstall", {{"slug", "delay-lab-beta"}});  // the same base slug
  call(3, "probe_install", {{"slug", "delay-lab"}});
  call(4, "probe_install", {{"slug", "tape-echo"}});
  // Call 1 blocks one worker, so call 4 can run only if call 3, queued on the same key, does not
  // sit waiting on the second one. A waiting call must not use up a thread.
  shell.pump_until_calls(1);
  EXPECT_EQ(shell.calls, std::vector<std::string>{answer(4, true, "tape-echo")});

  held_install_released = true;
  held_install_released.notify_all();
  // After the release the key passes from call 1 to 2 to 3. Call 2 runs on the main thread, so
  // this pump has to run it before call 3 can get its turn on a worker.
  shell.pump_until_calls(4);
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{answer(4, true, "tape-echo"), answer(1, true, "delay-lab"),
                                      answer(2, true, "delay-lab-beta on main"), answer(3, true, "delay-lab")}));
}

// However many update checks a service that never answers holds, they take
// one worker at most: the pool here has two, and an install still goes on.
TEST_F(BridgeTest, UpdateChecksNeverHoldBackAnInstall) {
  testing::SilentServer silent;
  const Json check = {{"apiBase", silent.url("")}, {"platform", "macos-arm64"}};
  call(1, "check_manager_update", check);
  call(2, "check_manager_update", check);
  call(3, "probe_install", {{"slug", "delay-lab"}});
  // With each check taking a worker, both would be stuck on the silent service and this would time
  // out.
  shell.pump_until_calls(1);
  EXPECT_EQ(shell.calls, std::vector<std::string>{answer(3, true, "delay-lab")});
  // Closing the server ends the checks, so the workers can be joined.
}

// The command-line program places a bundle the window is asked to uninstall:
// the uninstall waits for the placement without holding up the main loop, and
// then removes the bundle.
TEST_F(BridgeTest, AnUninstallWaitingForAPlacementLeavesTheWindowFree) {
  const std::filesystem::path bundle = home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3";
  testing::write_file(bundle / "Contents/Info.plist", "version 1");
  ASSERT_TRUE(
      plugins::save_manifest(places(), {{"delay", "1.0.0", "2024-05-01T10:00:00Z", {bundle.string()}, "", false}}));
  int ready[2], release[2];
  // Two pipes order the processes: over `ready` the child reports whether it has the lock, and
  // `release` keeps it holding. The child closes its own write end of `release`, since otherwise
  // its read would never see the end of the pipe.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t placing = ::fork();
  if (placing == 0) {
    ::close(release[1]);
    // The lock is taken in another process because that is the case under test. It is held while
    // the child sits in the read loop, which ends when the parent closes the last write end of
    // `release`.
    auto held = PathLock::acquire(bundle);
    if (::write(ready[1], held ? "y" : "n", 1) == 1) {
      char ignored;
      while (::read(release[0], &ignored, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = 0;
  // Blocks until the child has tried the lock, so the uninstall below cannot get there first. The
  // parent has closed its copy of the write end, so a child that died early gives 0 bytes here
  // instead of a hang.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'y');
  const auto end_placement = [&] {
    // The descriptor becomes -1 after the first run, so a second call would neither close an
    // unrelated descriptor nor wait for the child again.
    if (release[1] < 0) return;
    ::close(std::exchange(release[1], -1));
    ::waitpid(placing, nullptr, 0);
  };

  // Built without a table argument and able to carry out the real uninstall_plugin, which
  // probe_table does not hold. It shares the fixture's pool, so that pool must be finished before
  // this local bridge is destroyed.
  Bridge window{"secret", *workers, engine};
  const Json uninstall = {{"token", "secret"},
                          {"id", 1},
                          {"kind", "invoke"},
                          {"command", "uninstall_plugin"},
                          {"args", {{"pluginSlug", "delay"}}}};
  window.handle_message(shell, uninstall.dump());
  // A marker queued behind whatever the uninstall has already posted. It is reached only when none
  // of that blocks the main loop.
  shell.post_to_main([&] { shell.evaluate_script("the main loop goes on"); });
  auto main_loop = std::async(std::launch::async, [&] { shell.pump_until_calls(1); });
  // The limit of 10 seconds is shorter than the pump's own 20, so a blocked loop is noticed here
  // first. The lock is released before the result is checked, so that a failing run can end too.
  const bool free = main_loop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  end_placement();
  // Joins the pumping thread before this one reads `calls` and pumps again; the recorded calls
  // have no lock of their own.
  main_loop.get();
  EXPECT_TRUE(free) << "the main loop waited for the placement";
  EXPECT_EQ(shell.calls.front(), "the main loop goes on");

  shell.pump_until_calls(2);
  EXPECT_EQ(shell.calls.back(), answer(1, true, Json::array({bundle.string()})));
  EXPECT_FALSE(std::filesystem::exists(bundle));
  finish_worker_calls();  // before the window's bridge goes
}

TEST(CommandTable, InstallsAndUninstallsOfOnePluginShareOneKey) {
  const struct {
    const char* command;
    Json args;
    // No value means that the call has no serial key and waits for nobody. That differs from the
    // empty key, which "-beta" yields once its suffix is removed.
    std::optional<std::string> key;
  } cases[] = {
      {"download_and_install_plugin", {{"pluginSlug", "delay-lab"}}, "delay-lab"},
      {"uninstall_plugin", {{"pluginSlug", "delay-lab"}}, "delay-lab"},
      {"uninstall_plugin", {{"pluginSlug", "delay-lab-beta"}}, "delay-lab"},
      {"uninstall_plugin", {{"pluginSlug", "delay-lab-beta-beta"}}, "delay-lab-beta"},
      {"uninstall_plugin", {{"pluginSlug", "-beta"}}, ""},
      {"uninstall_plugin", {{"pluginSlug", 5}}, std::nullopt},  // refused by the argument check instead
      {"uninstall_plugin", {{"plugin_slug", "delay-lab"}}, std::nullopt},
      {"upsert_installed_plugin", {{"pluginSlug", "delay-lab"}}, std::nullopt},
      {"download_and_open_manager_update", {{"pluginSlug", "delay-lab"}}, std::nullopt},
  };
  // Uninstalling drops one "-beta" from the slug, and no more: "delay-lab-beta-beta" becomes
  // "delay-lab-beta". Thus a beta uninstall and an install of "delay-lab" meet on one key and
  // cannot overlap.
  for (const auto& c : cases)
    EXPECT_EQ(serial_key_of(*find_command(command_table(), c.command), c.args), c.key) << c.command << " " << c.args;
}

TEST_F(BridgeTest, CommandsCanAskForAnOrderlyExit) {
  call(9, "probe_exit", Json::object());
  // The command is inline, so the status has reached the shell when the call returns, with no
  // pump.
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(BridgeTest, EveryMessageWithTheTokenAndAnIdGetsOneAnswer) {
  struct Case {
    std::string message;
    std::optional<std::string> error;  // the answer to call 7, or nothing for no answer at all
  };
  // The prefix is 25 characters long, which the columns in the parse errors count in. The text cut
  // off after "n" has 25 + 59 = 84 characters, so its end is reported at column 85; the lone
  // surrogate is reported at its closing quote, column 89.
  const std::string head = R"({"token":"secret","id":7,)";
  const Case cases[] = {
      // Nobody to answer: no verifiable token, or no call id.
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"(["secret",7])", std::nullopt},
      {R"({"id":7,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":"wrong","id":7,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":5,"id":7,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":"secret","id":-1,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":"secret","id":"7","kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":"secret","id":1.5,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"token":"secret","kind":"invoke","command":"probe_inline","args":{"name":"n"}})", std::nullopt},
      {R"({"kind":"invoke","args":{"name":"n"},"token":"secret")", std::nullopt},
      {R"({"args":{"token":"secret","id":7},"kind":"invoke","command":"probe_inline"})", std::nullopt},
      // Token and id were read before the text stopped parsing.
      {head + R"("kind":"invoke","command":"probe_inline","args":{"name":"n")",
       "invalid bridge message: parse error at line 1, column 85: syntax error while parsing object - unexpected end "
       "of input; expected '}'"},
      {head + R"("kind":"invoke","command":"probe_inline","args":{"name":"\ud800"}})",
       "invalid bridge message: parse error at line 1, column 89: syntax error while parsing value - invalid string: "
       R"(surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '"\ud800"')"},
      // Parsed, but not something the bridge can carry out.
      {head + R"("command":"probe_inline","args":{"name":"n"}})", "invalid bridge message: missing `kind`"},
      {head + R"("kind":5,"command":"probe_inline","args":{"name":"n"}})",
       "invalid bridge message: `kind` must be a string, found a number"},
      {head + R"("kind":["invoke"]})", "invalid bridge message: `kind` must be a string, found an array"},
      {head + R"("kind":"other"})", "invalid bridge message: unknown kind `other`"},
      {head + R"("kind":"Invoke","command":"probe_inline","args":{"name":"n"}})",
       "invalid bridge message: unknown kind `Invoke`"},
      {head + R"("kind":"invoke","args":{"name":"n"}})", "invalid bridge message: missing `command`"},
      {head + R"("kind":"invoke","command":null,"args":{"name":"n"}})",
       "invalid bridge message: `command` must be a string, found null"},
      {head + R"("kind":"invoke","command":{"name":"probe_inline"}})",
       "invalid bridge message: `command` must be a string, found an object"},
      {head + R"("kind":"open"})", "invalid bridge message: missing `url`"},
      {head + R"("kind":"open","url":true})", "invalid bridge message: `url` must be a string, found a boolean"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison covers exactly what this one message caused,
    // including an answer too many.
    shell.calls.clear();
    bridge.handle_message(shell, c.message);
    if (c.error)
      EXPECT_EQ(shell.calls, std::vector<std::string>{answer(7, false, *c.error)}) << c.message;
    else
      EXPECT_TRUE(shell.calls.empty()) << c.message;
  }
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, ACallRefusedForItsNameStillEndsItsChannels) {
  bridge.handle_message(
      shell, R"({"token":"secret","id":3,"kind":"invoke","command":5,"args":{"onProgress":{"__channel":2}}})");
  // The channel is found in `args` although the command name is unusable, so a page waiting on it
  // is not left without an end.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                end(2, 0), answer(3, false, "invalid bridge message: `command` must be a string, found a number")}));
}

TEST_F(BridgeTest, ACommandThatThrowsFailsItsOwnCallOnly) {
  // The log goes under the test's own home folder, where the end of this test reads it back.
  ASSERT_TRUE(log::attach({.folder = log::log_folder(home()), .to_stdout = false}));
  call(1, "probe_throw", Json::object());
  call(2, "probe_throw_worker", {{"count", "1"}, {"onProgress", {{"__channel", 4}}}});
  // One inline answer, then the message sent before the throw, the channel end and the worker's
  // answer. The end carries index 1, so the message that did go out is counted.
  shell.pump_until_calls(4);
  const std::string inline_error = "command `probe_throw` failed unexpectedly: boom";
  const std::string worker_error =
      "command `probe_throw_worker` failed unexpectedly: an exception that is not a std::exception";
  EXPECT_EQ(shell.calls, (std::vector<std::string>{answer(1, false, inline_error), message(4, 0, to_json(nth(0))),
                                                   end(4, 1), answer(2, false, worker_error)}));
  // The bridge goes on answering.
  call(3, "probe_inline", {{"name", "n"}});
  EXPECT_EQ(shell.calls.back(), answer(3, true, {{"name", "n"}, {"thread", "main"}}));

  const std::string log_text = testing::read_file(log::log_folder(home()) / "manager.log");
  EXPECT_NE(log_text.find("[app_lib::commands][ERROR] " + inline_error + "\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("[app_lib::commands][ERROR] " + worker_error + "\n"), std::string::npos) << log_text;
}

TEST_F(BridgeTest, AnswersSurviveTextThatIsNotUtf8) {
  call(5, "probe_latin1", Json::object());
  // The single byte 0xe9 is not valid UTF-8 and arrives as U+FFFD. The rest of the error text is
  // kept, and the call is still answered.
  EXPECT_EQ(shell.scripts, std::vector<std::string>{answer(5, false, "bad name: caf\uFFFD")});
}

TEST_F(BridgeTest, ShellOpenRefusalIsAnsweredToThePage) {
  Json message = {{"token", "secret"}, {"id", 6}, {"kind", "open"}, {"url", "file:///tmp/x"}};
  bridge.handle_message(shell, message.dump());
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0], answer(6, false, "shell-open refused the address: file:///tmp/x"));
}

TEST_F(BridgeTest, ShellOpenHandsAnAllowedAddressToTheSystemsOpen) {
  const std::string address = "https://tarnvale.example/account?forgot=1";
  const auto handed = tmp() / "handed";
  {
    testing::ToolFolder tools;
    // printf repeats its format for each argument, so "-u" and the address come out as
    // "-u|address|" and any extra or split argument would show. The output is renamed into place
    // when complete, so the polling loop cannot read a half-written file.
    tools.add("open", "printf '%s|' \"$@\" > '" + handed.string() + ".part' && mv '" + handed.string() + ".part' '" +
                          handed.string() + "'");
    bridge.handle_message(shell, Json({{"token", "secret"}, {"id", 7}, {"kind", "open"}, {"url", address}}).dump());
    // The answer does not tell when the started program is done, so this polls for its file: 200
    // rounds of 50 ms, about 10 seconds at most.
    for (int i = 0; i < 200 && !std::filesystem::exists(handed); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::read_file(handed), "-u|" + address + "|");
  }
  {
    // With PATH naming a folder that holds no `open`, starting it fails with error 2, and the page
    // must be told so instead of getting a success.
    testing::ScopedEnv no_tools("PATH", (tmp() / "no-tools").string());
    bridge.handle_message(shell, Json({{"token", "secret"}, {"id", 8}, {"kind", "open"}, {"url", address}}).dump());
  }
  EXPECT_EQ(shell.scripts,
            (std::vector<std::string>{
                answer(7, true, nullptr),
                answer(8, false, "could not open " + address + ": No such file or directory (os error 2)"),
            }));
}

// The rule: a mailto:, tel:, http:// or https:// start, a word character
// (ASCII letter, digit or "_"), then one more character that ends no line.
TEST(ShellOpen, AcceptsOnlyWebMailAndTelephoneAddresses) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"https://tarnvale.example/account?forgot=1", true},
      {"http://localhost:8080/x", true},
      {"mailto:support@tarnvale.example", true},
      {"tel:0123456", true},
      {"https://_x.example", true},
      {"https://ab", true},
      {"tel:1-", true},
      {"mailto:a\x01", true},
      {"https://a\xc3\xa9", true},
      {"https://a\0"s, true},
      {"https://ab\n", true},
      {"file:///etc/passwd", false},
      {"ftp://files.example/x", false},
      {"https://-bad.example", false},
      {"https://.example", false},
      {"https://a", false},
      {"https://", false},
      {"tel:1", false},
      {"https://a\nb", false},
      {"mailto:a\rb", false},
      {"https://\xc3\xa9t\xc3\xa9.example", false},
      {"https:/a.example", false},
      {"https:a.example", false},
      {"httpss://a.example", false},
      {"javascript:alert(1)", false},
      {"HTTPS://upper.example", false},
      {"Mailto:a@b.example", false},
      {" https://leading.space", false},
      {"x\nhttps://after.a.line", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell_open_allowed(url), allowed) << url;
}

// Far longer than a backtracking matcher's recursion can take on the main thread.
TEST(ShellOpen, DecidesOnALongAddress) {
  const std::string path(100'000, 'a');
  EXPECT_TRUE(shell_open_allowed("https://tarnvale.example/" + path));
  EXPECT_FALSE(shell_open_allowed("ftp://tarnvale.example/" + path));
}

TEST(BridgeScript, CarriesTheToken) {
  const std::string script = bridge_script("0123abcd");
  EXPECT_NE(script.find("\"0123abcd\""), std::string::npos);
  // The placeholder must be gone from the script, which shows that the token replaced it rather
  // than being added beside it.
  EXPECT_EQ(script.find("__TA_BRIDGE_TOKEN__"), std::string::npos);
  EXPECT_EQ(random_token().size(), 32u);
  EXPECT_NE(random_token(), random_token());
}

// Fills at most five bytes a call, each after an interruption.
ssize_t interrupted_and_short(void* buffer, std::size_t length) {
  // Static, so it alternates across calls: the first fails with EINTR, the second fills, and so
  // on. Sixteen bytes at five a time take at least four fills, each behind one interruption.
  static bool interrupt = false;
  if ((interrupt = !interrupt)) {
    errno = EINTR;
    return -1;
  }
  // Capped by the requested length, so a last short request is not overrun.
  const std::size_t filled = std::min<std::size_t>(length, 5);
  std::memset(buffer, 0xab, filled);
  return static_cast<ssize_t>(filled);
}

ssize_t unavailable(void*, std::size_t) {
  // The caller builds its message from errno, so it has to be set here; -1 alone carries no
  // reason.
  errno = ENOSYS;
  return -1;
}

// Zero bytes is no error and sets no errno, so it needs a message of its own. Treating it as a
// short read to retry would loop forever.
ssize_t no_bytes(void*, std::size_t) { return 0; }

// The "fast" style runs the dying statement straight after the fork, in the same home folder. The
// "threadsafe" style would start the test program anew and go through the fixture's setup again.
class RandomTokenTest : public testing::IsolatedTest {
 protected:
  // The crash happens in a forked child; this test reads what it left in HOME.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(RandomTokenTest, InterruptionsAndShortReadsAreRetried) {
  // Sixteen bytes of 0xab, two hex digits each, make the 32 characters. A gap or an overlap
  // between the short reads would leave other digits in the text.
  std::string expected;
  for (int i = 0; i < 16; ++i) expected += "ab";
  EXPECT_EQ(random_token(interrupted_and_short), expected);
}

TEST_F(RandomTokenTest, ASourceThatFailsEndsInACrashLine) {
  // The logger is installed inside the statement, so it takes effect in the child and not in the
  // test process. The pattern is a regular expression matched against the child's stderr, hence
  // the escaped parentheses; 38 is ENOSYS on Linux.
  EXPECT_DEATH(
      {
        install_panic_logger();
        static_cast<void>(random_token(unavailable));
      },
      "cannot make the bridge token: Function not implemented \\(os error 38\\)");
  EXPECT_DEATH(
      {
        install_panic_logger();
        static_cast<void>(random_token(no_bytes));
      },
      "cannot make the bridge token: the random source gave no bytes");
  // Read after both deaths: the two lines must stand in one file, so the second crash has to add
  // to the log and not replace it.
  const std::string panic_log = testing::read_file(log::log_folder(home()) / "panic.log");
  EXPECT_NE(panic_log.find("| cannot make the bridge token: Function not implemented (os error 38)\n"),
            std::string::npos)
      << panic_log;
  EXPECT_NE(panic_log.find("| cannot make the bridge token: the random source gave no bytes\n"), std::string::npos)
      << panic_log;
}

}  // namespace
}  // namespace ta::bridge
