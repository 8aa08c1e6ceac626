#include "bridge/bridge.hpp"

#include <sys/random.h>

#include <atomic>
#include <regex>

#include "base/process.hpp"
#include "base/text.hpp"

// The text of bridge.js, compiled in at build time.
extern "C" const unsigned char ta_bridge_script[];

namespace ta::bridge {
namespace {

// Answers can carry file names that are not valid UTF-8; never let that throw.
std::string to_script_value(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The way to the page from one bridge: every call into it goes through the
// outbox, so an answer never overtakes the channel messages posted before it.
struct Page {
  Shell& shell;
  PageOutbox& outbox;

  // Any thread; evaluated with the next flush.
  void post(std::string call) const { outbox.post(shell, std::move(call)); }
  // Main thread; evaluated now, after everything queued before it.
  void evaluate(std::string call) const {
    post(std::move(call));
    outbox.flush(shell);
  }
};

std::string answer_call(std::uint64_t id, const Result<Json>& result) {
  const bool ok = result.ok();
  const std::string payload = to_script_value(ok ? result.value() : Json(result.error().message));
  return "window.nativeBridge.__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + payload + ")";
}

// The native end of one page Channel. Messages are numbered in send order;
// dropping the sender sends the end marker with the next number.
class PageChannel final : public net::ProgressSink {
 public:
  PageChannel(Page page, std::uint64_t channel_id) : page_(page), channel_id_(channel_id) {}
  ~PageChannel() override {
    page_.post("window.nativeBridge.__end(" + std::to_string(channel_id_) + "," + std::to_string(next_index_) + ")");
  }

  void send(const Json& message) override {
    const std::uint64_t index = next_index_++;
    page_.post("window.nativeBridge.__message(" + std::to_string(channel_id_) + "," + std::to_string(index) + "," +
               to_script_value(message) + ")");
  }

 private:
  Page page_;
  std::uint64_t channel_id_;
  std::atomic<std::uint64_t> next_index_{0};
};

// A refused call never hands its channels to a command; ending them lets the
// page release its callbacks.
void end_channels(Page page, const Json& args) {
  for (const Json& value : args)
    if (is_channel_reference(value)) PageChannel(page, value["__channel"].get<std::uint64_t>());
}

Result<Json> run_command(Page page, const Command& command, const Json& args) {
  if (auto refusal = command.check(args)) {
    end_channels(page, args);
    return error(ErrorKind::InvalidInput, *refusal);
  }
  const ChannelFactory channels = [page](const Json& reference) -> Channel {
    return std::make_shared<PageChannel>(page, reference["__channel"].get<std::uint64_t>());
  };
  Context context{[&shell = page.shell](int status) { shell.exit(status); }};
  return command.run(args, channels, context);
}

void invoke(Page page, WorkerPool& workers, const std::vector<Command>& table, std::uint64_t id,
            const std::string& name, Json args) {
  const Command* command = find_command(table, name);
  if (!command) {
    end_channels(page, args);
    return page.evaluate(answer_call(id, error(ErrorKind::NotFound, "command " + name + " not found")));
  }
  if (command->runs == Runs::Inline) return page.evaluate(answer_call(id, run_command(page, *command, args)));
  // The command's channels are dropped before its answer is posted, so the
  // answer follows their end markers.
  workers.submit([page, id, command, args = std::move(args)] {
    page.post(answer_call(id, run_command(page, *command, args)));
  });
}

Result<Json> open_url(const std::string& url) {
  if (!shell_open_allowed(url)) return error(ErrorKind::InvalidInput, "shell-open refused the address: " + url);
  if (auto started = process::start("xdg-open", {url}); !started)
    return started.error().within("could not open " + url);
  return Json(nullptr);
}

}  // namespace

void Bridge::handle_message(Shell& shell, std::string_view message) {
  auto read = parse_json_text(message, {}, DuplicateKeys::LastWins);
  if (!read || !read.value().is_object()) return;
  Json& parsed = read.value();
  // Copies: looking up a missing key adds it, which may move the others.
  const Json token = parsed["token"];
  const Json id = parsed["id"];
  if (!token.is_string() || token.get<std::string>() != token_ || !id.is_number_unsigned()) return;

  const std::string kind = parsed["kind"].is_string() ? parsed["kind"].get<std::string>() : "";
  const std::uint64_t call_id = id.get<std::uint64_t>();
  const Page page{shell, outbox_};
  if (kind == "invoke" && parsed["command"].is_string()) {
    Json args = parsed["args"].is_object() ? std::move(parsed["args"]) : Json::object();
    invoke(page, workers_, table_, call_id, parsed["command"].get<std::string>(), std::move(args));
  } else if (kind == "open" && parsed["url"].is_string()) {
    page.evaluate(answer_call(call_id, open_url(parsed["url"].get<std::string>())));
  }
}

std::string bridge_script(std::string_view token) {
  std::string script = reinterpret_cast<const char*>(ta_bridge_script);
  const std::string_view placeholder = "__TA_BRIDGE_TOKEN__";
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  return hex_encode(bytes, sizeof bytes);
}

bool shell_open_allowed(std::string_view url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url.begin(), url.end(), pattern);
}

}  // namespace ta::bridge
