// Arbitrary text as a message from the page: the bridge decodes it, checks
// the arguments and runs the command, inline or on the worker pool. It never
// crashes, every call it makes into the page is one of the page's entry
// points, and a message gets at most one answer, carrying its own id.
//
// The commands are stand-ins taking one argument of every kind, so checking
// and reading arguments is the registry's real code without the real work;
// the real table's argument checks see every message's arguments too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "bridge/bridge.hpp"
#include "engine/engine.hpp"
#include "net/download.hpp"

using namespace ta;
using namespace ta::bridge;

namespace {

constexpr std::string_view token = "fuzz-token";

// Posted tasks wait until the fuzzer runs them, as the main loop would.
class QueueShell : public Shell {
 public:
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  void evaluate_script(const std::string& script) override {
    std::size_t start = 0;
    for (std::size_t end; (end = script.find(";\n", start)) != std::string::npos; start = end + 2)
      calls.push_back(script.substr(start, end - start));
    calls.push_back(script.substr(start));
  }
  void exit(int) override {}

  void run_posted() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }

  std::vector<std::string> calls;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

struct EveryKind {
  std::string name;
  std::optional<std::string> folder;
  plugins::InstalledPluginRecord record;
  Channel progress;
  static constexpr auto fields() {
    return std::tuple{field("name", &EveryKind::name), field("folder", &EveryKind::folder),
                      field("record", &EveryKind::record), field("onProgress", &EveryKind::progress)};
  }
};

Result<Json> echo(const EveryKind& request, Context&) {
  request.progress->send(net::DownloadProgress::of(request.name.size(), 1000));
  return Json{{"name", request.name},
              {"folder", request.folder ? Json(*request.folder) : Json(nullptr)},
              {"record", plugins::to_json(request.record)}};
}

const std::vector<Command>& stand_in_table() {
  static const std::vector<Command> table = {
      command<EveryKind>("echo_inline", Runs::Inline, echo),
      command<EveryKind>("echo_pooled", Runs::WorkerPool, echo),
      command<NoArgs>("nothing", Runs::Inline, [](const NoArgs&, Context&) -> Result<Json> { return Json(); }),
  };
  return table;
}

// Waits until the pool has run everything submitted before: one thread runs
// tasks in order.
void wait_for(WorkerPool& pool) {
  std::promise<void> done;
  pool.submit([&done] { done.set_value(); });
  done.get_future().wait();
}

// The id an answer to `message` must carry: its top-level "id" as read up to
// the end of the text or up to where it stops parsing, since a message whose
// token and id came before a parse error is still answered.
std::optional<std::uint64_t> answerable_id(std::string_view message) {
  std::string key;
  Json id;
  const auto record = [&](int depth, Json::parse_event_t event, const Json& parsed) -> std::optional<std::string> {
    if (depth == 1 && event == Json::parse_event_t::key) key = parsed.get<std::string>();
    if (depth == 1 && event == Json::parse_event_t::value && key == "id") id = parsed;
    return std::nullopt;
  };
  static_cast<void>(parse_json_text(message, record, DuplicateKeys::LastWins));
  if (!id.is_number_unsigned()) return std::nullopt;
  return id.get<std::uint64_t>();
}

void check_calls(const std::vector<std::string>& calls, std::string_view message) {
  const std::optional<std::uint64_t> id = answerable_id(message);

  int answers = 0;
  for (const std::string& call : calls) {
    if (!call.starts_with("window.nativeBridge.__")) std::abort();
    if (!call.starts_with("window.nativeBridge.__answer(")) continue;
    ++answers;
    if (!id || !call.starts_with("window.nativeBridge.__answer(" + std::to_string(*id) + ",")) std::abort();
  }
  if (answers > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WorkerPool& pool = []() -> WorkerPool& {
    // The shell-open facility finds no program to start.
    ::setenv("PATH", "/nonexistent", 1);
    return *new WorkerPool(1);
  }();
  static engine::Engine engine{engine::Places{}};
  static Bridge bridge(std::string(token), pool, engine, stand_in_table());
  const std::string_view message(reinterpret_cast<const char*>(data), size);

  QueueShell shell;
  bridge.handle_message(shell, message);
  wait_for(pool);
  shell.run_posted();
  check_calls(shell.calls, message);

  // The real commands' argument checks, on whatever the message carries as arguments.
  if (auto parsed = parse_json_text(message, {}, DuplicateKeys::LastWins); parsed && parsed.value().is_object()) {
    const Json& args = parsed.value().contains("args") ? parsed.value()["args"] : parsed.value();
    for (const Command& command : command_table()) (void)command.check(args.is_object() ? args : Json::object());
  }
  return 0;
}
