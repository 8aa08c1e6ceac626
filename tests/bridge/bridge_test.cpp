#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/panic.hpp"

namespace ta::bridge {
namespace {

// Records the scripts the bridge evaluates; posted tasks run when the test pumps.
class FakeShell : public Shell {
 public:
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
    wake_.notify_all();
  }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  void exit(int status) override { exit_status = status; }

  // Runs posted tasks on this (the "main") thread until `scripts` holds `count` entries.
  void pump_until_scripts(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scripts.size() < count) {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(wake_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) << "timed out";
      auto task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
  }
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  std::vector<std::string> scripts;
  std::optional<int> exit_status;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

std::atomic<int> body_runs{0};

struct NamedProbe {
  std::string name;
  std::optional<std::string> note;
  static constexpr auto fields() {
    return std::tuple{field("name", &NamedProbe::name), field("note", &NamedProbe::note)};
  }
};

struct StreamingProbe {
  std::string url;
  Channel on_progress;
  static constexpr auto fields() {
    return std::tuple{field("url", &StreamingProbe::url), field("onProgress", &StreamingProbe::on_progress)};
  }
};

const std::vector<Command>& probe_table() {
  static const std::vector<Command> table = {
      command<NamedProbe>("probe_inline", Runs::Inline, "unknown",
                          [](const NamedProbe& request, Context&) -> Result<Json> {
                            ++body_runs;
                            Json result = {{"name", request.name}, {"thread", current_thread_name()}};
                            if (request.note) result["note"] = *request.note;
                            return result;
                          }),
      command<StreamingProbe>("probe_worker", Runs::WorkerPool, "string",
                              [](const StreamingProbe& request, Context&) -> Result<Json> {
                                ++body_runs;
                                for (int i = 0; i < 3; ++i) request.on_progress->send({{"percent", i * 50}});
                                return Json(current_thread_name());
                              }),
      command<NoArgs>("probe_fail", Runs::Inline, "null",
                      [](const NoArgs&, Context&) -> Result<Json> { return error(ErrorKind::Io, "could not: x"); }),
      command<NoArgs>("probe_latin1", Runs::Inline, "null", [](const NoArgs&, Context&) -> Result<Json> {
        return error(ErrorKind::Io, "bad name: caf\xe9");
      }),
      command<NoArgs>("probe_exit", Runs::Inline, "null", [](const NoArgs&, Context& context) -> Result<Json> {
        context.exit_app(0);
        return Json(nullptr);
      }),
  };
  return table;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { body_runs = 0; }

  void call(std::uint64_t id, const std::string& command, Json args, const std::string& token = "secret") {
    Json message = {{"token", token}, {"id", id}, {"kind", "invoke"}, {"command", command}, {"args", std::move(args)}};
    bridge.handle_message(shell, message.dump());
  }

  static std::string answer(std::uint64_t id, bool ok, const Json& payload) {
    return "window.nativeBridge.__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
           payload.dump() + ")";
  }

  FakeShell shell;
  WorkerPool workers{2};
  Bridge bridge{"secret", workers, probe_table()};
};

TEST_F(BridgeTest, NamesMatchExactly) {
  call(1, "probe_inline", {{"name", "n"}});
  for (const char* name : {"Probe_inline", "PROBE_INLINE", "probe_inline ", "probe", ""}) call(2, name, {{"name", "n"}});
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
  const Case cases[] = {
      {Json::object(), "invalid args `name` for command `probe_inline`: missing required key"},
      {{{"name", nullptr}}, "invalid args `name` for command `probe_inline`: expected a string, found null"},
      {{{"name", 5}}, "invalid args `name` for command `probe_inline`: expected a string, found a number"},
      {{{"name", 5}, {"note", 5}}, "invalid args `name` for command `probe_inline`: expected a string, found a number"},
      {{{"name", "n"}, {"note", true}},
       "invalid args `note` for command `probe_inline`: expected a string or null, found a boolean"},
      {{{"Name", "n"}}, "invalid args `name` for command `probe_inline`: missing required key"},
  };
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
  EXPECT_TRUE(shell.scripts.empty()) << "a worker-pool call must not answer inline";
  // Three messages, the end marker and the answer: five scripts, one answer.
  shell.pump_until_scripts(5);
  EXPECT_EQ(shell.pending(), 0u);
  std::vector<std::string> messages, answers, ends;
  for (const auto& script : shell.scripts) {
    if (script.rfind("window.nativeBridge.__message(", 0) == 0) messages.push_back(script);
    if (script.rfind("window.nativeBridge.__answer(", 0) == 0) answers.push_back(script);
    if (script.rfind("window.nativeBridge.__end(", 0) == 0) ends.push_back(script);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"window.nativeBridge.__message(3,0,{\"percent\":0})",
                                                "window.nativeBridge.__message(3,1,{\"percent\":50})",
                                                "window.nativeBridge.__message(3,2,{\"percent\":100})"}));
  EXPECT_EQ(ends, std::vector<std::string>{"window.nativeBridge.__end(3,3)"});
  EXPECT_EQ(answers, std::vector<std::string>{answer(7, true, "worker")});
}

TEST_F(BridgeTest, RefusedCallsEndTheirChannels) {
  call(1, "probe_worker", {{"url", 5}, {"onProgress", {{"__channel", 4}}}});
  shell.pump_until_scripts(2);
  call(2, "no_such_command", {{"onProgress", {{"__channel", 5}}}});
  shell.pump_until_scripts(4);
  EXPECT_EQ(std::count(shell.scripts.begin(), shell.scripts.end(), "window.nativeBridge.__end(4,0)"), 1);
  EXPECT_EQ(std::count(shell.scripts.begin(), shell.scripts.end(), "window.nativeBridge.__end(5,0)"), 1);
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, WorkerArgumentErrorsAreAnsweredFromTheTask) {
  call(8, "probe_worker", {{"url", "u"}, {"onProgress", "not a channel"}});
  shell.pump_until_scripts(1);
  EXPECT_EQ(shell.scripts[0],
            answer(8, false, "invalid args `onProgress` for command `probe_worker`: expected a progress channel, found a string"));
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, CommandsCanAskForAnOrderlyExit) {
  call(9, "probe_exit", Json::object());
  EXPECT_EQ(shell.exit_status, 0);
}

TEST_F(BridgeTest, MessagesWithoutTheTokenOrMalformedRunNothing) {
  call(1, "probe_inline", {{"name", "n"}}, "wrong");
  for (const char* message : {"not json", "[]", R"({"id":1,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})",
                              R"({"token":"secret","id":-1,"kind":"invoke","command":"probe_inline","args":{"name":"n"}})",
                              R"({"token":"secret","id":1,"kind":"other"})"})
    bridge.handle_message(shell, message);
  EXPECT_TRUE(shell.scripts.empty());
  EXPECT_EQ(body_runs, 0);
}

TEST_F(BridgeTest, AnswersSurviveTextThatIsNotUtf8) {
  call(5, "probe_latin1", Json::object());
  EXPECT_EQ(shell.scripts, std::vector<std::string>{answer(5, false, "bad name: caf\uFFFD")});
}

TEST_F(BridgeTest, ShellOpenRefusalIsAnsweredToThePage) {
  Json message = {{"token", "secret"}, {"id", 6}, {"kind", "open"}, {"url", "file:///tmp/x"}};
  bridge.handle_message(shell, message.dump());
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_EQ(shell.scripts[0], answer(6, false, "shell-open refused the address: file:///tmp/x"));
}

TEST(ShellOpen, AcceptsOnlyWebMailAndTelephoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://tarnvale.example/account?forgot=1", true},
      {"http://localhost:8080/x", true},
      {"mailto:support@tarnvale.example", true},
      {"tel:0123456", true},
      {"https://_x.example", true},
      {"file:///etc/passwd", false},
      {"ftp://files.example/x", false},
      {"https://-bad.example", false},
      {"https://.example", false},
      {"https://a", false},
      {"javascript:alert(1)", false},
      {"HTTPS://upper.example", false},
      {" https://leading.space", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell_open_allowed(url), allowed) << url;
}

TEST(BridgeScript, CarriesTheToken) {
  const std::string script = bridge_script("0123abcd");
  EXPECT_NE(script.find("\"0123abcd\""), std::string::npos);
  EXPECT_EQ(script.find("__TA_BRIDGE_TOKEN__"), std::string::npos);
  EXPECT_EQ(random_token().size(), 32u);
  EXPECT_NE(random_token(), random_token());
}

}  // namespace
}  // namespace ta::bridge
