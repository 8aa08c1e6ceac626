/*
 * Carries the page's calls to native code and the answers back as scripts evaluated in the page. A
 * message that parses and bears the right token either opens an address or runs a command, inline
 * or on a worker, and its id travels along so that the answer names its call. Workers and channels
 * reach the page only through post_to_main. Jobs hold the shell by reference and the command by
 * pointer, so the shell and the command table must outlive them.
 */
#include "shell/bridge.hpp"

#include <sys/random.h>

#include <atomic>
#include <regex>

#include "commands/command.hpp"
#include "lib/process.hpp"

// The text of bridge.js, compiled in at build time.
extern "C" const unsigned char ta_bridge_script[];

namespace ta::shell {
namespace {

using commands::Command;

// Answers can carry file names that are not valid UTF-8; never let that throw.
std::string to_script_value(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer(Shell& shell, std::uint64_t id, const Result<Json>& result) {
  const bool ok = result.ok();
  // An error becomes a JSON string, so the payload is a valid script value in both cases.
  const std::string payload = to_script_value(ok ? result.value() : Json(result.error()));
  shell.evaluate_script("window.nativeBridge.__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                        payload + ")");
}

// Answers from any thread: the script runs on the main thread.
void answer_later(Shell& shell, std::uint64_t id, Result<Json> result) {
  shell.post_to_main([&shell, id, result = std::move(result)] { answer(shell, id, result); });
}

// The native end of one page Channel. Messages are numbered in send order;
// dropping the sender sends the end marker with the next number.
class PageChannel final : public commands::ProgressSender {
 public:
  PageChannel(Shell& shell, std::uint64_t channel_id) : shell_(shell), channel_id_(channel_id) {}
  // After three messages, numbered 0 to 2, the end marker carries 3: the number of messages that
  // came before it.
  ~PageChannel() override {
    post("window.nativeBridge.__end(" + std::to_string(channel_id_) + "," + std::to_string(next_index_) + ")");
  }

  void send(const Json& message) override {
    // Taken atomically, so concurrent senders get distinct numbers.
    const std::uint64_t index = next_index_++;
    post("window.nativeBridge.__message(" + std::to_string(channel_id_) + "," + std::to_string(index) + "," +
         to_script_value(message) + ")");
  }

 private:
  void post(std::string script) {
    // Captures the shell and not `this`: the script can run after the channel is gone, as the end
    // marker's does.
    shell_.post_to_main([&shell = shell_, script = std::move(script)] { shell.evaluate_script(script); });
  }

  Shell& shell_;
  std::uint64_t channel_id_;
  std::atomic<std::uint64_t> next_index_{0};
};

// A refused call never hands its channels to a command; ending them lets the
// page release its callbacks.
void end_channels(Shell& shell, const Json& args) {
  // The temporary channel dies at once, and its destructor sends the end marker with number 0.
  // Only the direct values of `args` are looked at, not nested ones.
  for (const Json& value : args)
    if (commands::is_channel_reference(value)) PageChannel(shell, value["__channel"].get<std::uint64_t>());
}

Result<Json> run_command(Shell& shell, const Command& command, const Json& args) {
  if (auto refusal = commands::check_args(command, args)) {
    end_channels(shell, args);
    return err(*refusal);
  }
  // A channel is shared with the command, so its end marker goes out when the last holder lets go,
  // which may be after the body returns.
  commands::Args reader(args, [&shell](const Json& reference) -> commands::Channel {
    return std::make_shared<PageChannel>(shell, reference["__channel"].get<std::uint64_t>());
  });
  commands::Context context{[&shell](int status) { shell.exit(status); }};
  return command.body(reader, context);
}

void invoke(Shell& shell, WorkerPool& workers, const std::vector<Command>& table, std::uint64_t id,
            const std::string& name, Json args) {
  const Command* command = commands::find_command(table, name);
  if (!command) {
    end_channels(shell, args);
    return answer(shell, id, err("command " + name + " not found"));
  }
  // An inline command holds up the calling thread until it returns. Its answer is evaluated
  // directly, ahead of channel messages that are still queued.
  if (command->runs == commands::Runs::Inline) return answer(shell, id, run_command(shell, *command, args));
  workers.submit([&shell, id, command, args = std::move(args)] {
    answer_later(shell, id, run_command(shell, *command, args));
  });
}

Result<Json> open_url(const std::string& url) {
  if (!shell_open_allowed(url)) return err("shell-open refused the address: " + url);
  if (auto started = process::start("xdg-open", {url}); !started)
    return err("could not open " + url + ": " + started.error());
  return Json(nullptr);
}

}  // namespace

void Bridge::handle_message(Shell& shell, std::string_view message) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and ends
  // here.
  Json parsed = Json::parse(message, nullptr, false);
  if (!parsed.is_object()) return;
  // Indexing adds a null for an absent key, so a missing field fails the type tests below instead
  // of throwing.
  const Json& token = parsed["token"];
  const Json& id = parsed["id"];
  if (!token.is_string() || token.get<std::string>() != token_ || !id.is_number_unsigned()) return;

  const std::string kind = parsed.value("kind", "");
  const std::uint64_t call_id = id.get<std::uint64_t>();
  if (kind == "invoke" && parsed["command"].is_string()) {
    Json args = parsed["args"].is_object() ? std::move(parsed["args"]) : Json::object();
    invoke(shell, workers_, table_, call_id, parsed["command"].get<std::string>(), std::move(args));
  } else if (kind == "open" && parsed["url"].is_string()) {
    answer(shell, call_id, open_url(parsed["url"].get<std::string>()));
  }
}

std::string bridge_script(std::string_view token) {
  std::string script = reinterpret_cast<const char*>(ta_bridge_script);
  const std::string_view placeholder = "__TA_BRIDGE_TOKEN__";
  // Replaces the first occurrence only. The script must contain the marker, since replacing at
  // npos throws.
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // May deliver fewer bytes than asked for or be interrupted, so each round continues from what
    // is already filled.
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    // High half first: 0x3f becomes "3f", and 16 bytes make 32 characters.
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

bool shell_open_allowed(std::string_view url) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url.begin(), url.end(), pattern);
}

}  // namespace ta::shell
