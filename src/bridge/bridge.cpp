#include "bridge/bridge.hpp"

#include <atomic>
#include <cerrno>
#include <exception>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/panic.hpp"
#include "base/text.hpp"
#include "host/desktop.hpp"

// The text of bridge.js, compiled in at build time.
extern "C" const unsigned char ta_bridge_script[];

namespace ta::bridge {
namespace {

// The way to the page from one bridge: every call into it goes through the
// outbox, so an answer never overtakes the channel messages posted before it.
struct Page {
  Shell& shell;
  PageOutbox& outbox;
  engine::Engine& engine;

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
  const std::string payload = to_compact_text(ok ? result.value() : Json(result.error().message));
  return "window.nativeBridge.__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + payload + ")";
}

// The native end of one page Channel. Messages are numbered in send order;
// dropping the sender sends the end marker with the next number.
class PageChannel final : public Sink<Json> {
 public:
  PageChannel(Page page, std::uint64_t channel_id) : page_(page), channel_id_(channel_id) {}
  ~PageChannel() override {
    page_.post("window.nativeBridge.__end(" + std::to_string(channel_id_) + "," + std::to_string(next_index_) + ")");
  }

  void send(const Json& message) override {
    const std::uint64_t index = next_index_++;
    page_.post("window.nativeBridge.__message(" + std::to_string(channel_id_) + "," + std::to_string(index) + "," +
               to_compact_text(message) + ")");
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

Result<Json> check_and_run(Page page, const Command& command, const Json& args) {
  if (auto refusal = command.check(args)) {
    end_channels(page, args);
    return error(ErrorKind::InvalidInput, *refusal);
  }
  const ChannelFactory channels = [page](const Json& reference) -> JsonChannel {
    return std::make_shared<PageChannel>(page, reference["__channel"].get<std::uint64_t>());
  };
  Context context{page.engine, [&shell = page.shell](int status) { shell.exit(status); }};
  return command.run(args, channels, context);
}

// A command that throws fails its own call only: the exception becomes the
// call's error answer and an error line in the log. Channels the command held
// were dropped on the way out, so their end markers still reach the page.
Result<Json> run_command(Page page, const Command& command, const Json& args) {
  std::string reason;
  try {
    return check_and_run(page, command, args);
  } catch (const std::exception& exception) {
    reason = exception.what();
  } catch (...) {
    reason = "an exception that is not a std::exception";
  }
  const std::string text = "command `" + std::string(command.name) + "` failed unexpectedly: " + reason;
  log::write(log::commands_target, log::Level::Error, text);
  return error(ErrorKind::Io, text);
}

void invoke(Page page, WorkerPool& workers, const std::vector<Command>& table, std::uint64_t id,
            const std::string& name, Json args) {
  const Command* command = find_command(table, name);
  if (!command) {
    end_channels(page, args);
    return page.evaluate(answer_call(id, error(ErrorKind::NotFound, "command " + name + " not found")));
  }
  const std::optional<std::string> key = serial_key_of(*command, args);
  if (command->runs == Runs::Inline && !key) return page.evaluate(answer_call(id, run_command(page, *command, args)));
  if (key && command->serial_key->queued && !command->check(args)) command->serial_key->queued(page.engine, *key);

  std::function<void()> call;
  KeyedExecutor::Runner runner;
  if (command->runs == Runs::Inline) {
    // Its turn may come on a worker thread; inline commands still run on the main thread.
    call = [page, id, command, args = std::move(args)] {
      page.evaluate(answer_call(id, run_command(page, *command, args)));
    };
    runner = [&shell = page.shell](std::function<void()> task) { shell.post_to_main(std::move(task)); };
  } else {
    // The command's channels are dropped before its answer is posted, so the
    // answer follows their end markers.
    call = [page, id, command, args = std::move(args)] {
      page.post(answer_call(id, run_command(page, *command, args)));
    };
    runner = [&workers](std::function<void()> task) { workers.submit(std::move(task)); };
  }
  if (key) return page.engine.per_plugin().submit(*key, std::move(runner), std::move(call));
  runner(std::move(call));
}

Result<Json> open_url(const std::string& url) {
  if (!shell_open_allowed(url)) return error(ErrorKind::InvalidInput, "shell-open refused the address: " + url);
  if (auto opened = host::open_address(url); !opened) return opened.error().within("could not open " + url);
  return Json(nullptr);
}

void log_dropped_message(std::string_view reason) {
  log::write(log::commands_target, log::Level::Warn, "bridge: dropped a page message " + std::string(reason));
}

// The error answer for a message the bridge cannot carry out.
Error message_error(std::string_view problem) {
  return error(ErrorKind::InvalidInput, "invalid bridge message: " + std::string(problem));
}

// The text member `key` of a parsed message.
Result<std::string> text_member(const Json& message, const std::string& key) {
  auto found = message.find(key);
  if (found == message.end()) return message_error("missing `" + key + "`");
  if (!found->is_string()) return message_error("`" + key + "` must be a string, found " + type_name(*found));
  return found->get<std::string>();
}

// The top-level "token" and "id" of a message, noted while it is parsed. The
// bridge script writes them first, so they are known even when the text after
// them does not parse.
struct Envelope {
  Json token;
  Json id;
  std::string key;  // the last top-level key read

  JsonEventCheck recorder() {
    return [this](int depth, Json::parse_event_t event, const Json& parsed) -> std::optional<std::string> {
      if (depth != 1) return std::nullopt;
      if (event == Json::parse_event_t::key) key = parsed.get<std::string>();
      if (event == Json::parse_event_t::value && key == "token") token = parsed;
      if (event == Json::parse_event_t::value && key == "id") id = parsed;
      return std::nullopt;
    };
  }
};

}  // namespace

void Bridge::handle_message(Shell& shell, std::string_view message) {
  Envelope envelope;
  auto read = parse_json_text(message, envelope.recorder(), DuplicateKeys::LastWins);
  if (!envelope.token.is_string() || envelope.token.get<std::string>() != token_)
    return log_dropped_message(read ? "without the page's token" : "that is not JSON and has no readable token");
  if (!envelope.id.is_number_unsigned()) return log_dropped_message("without a call id");

  const std::uint64_t call_id = envelope.id.get<std::uint64_t>();
  const Page page{shell, outbox_, engine_};
  if (!read) return page.evaluate(answer_call(call_id, message_error(read.error().message)));
  Json& parsed = read.value();

  const auto kind = text_member(parsed, "kind");
  if (!kind) return page.evaluate(answer_call(call_id, kind.error()));
  if (kind.value() == "invoke") {
    auto found_args = parsed.find("args");
    Json args = found_args != parsed.end() && found_args->is_object() ? std::move(*found_args) : Json::object();
    const auto command = text_member(parsed, "command");
    if (!command) {
      end_channels(page, args);
      return page.evaluate(answer_call(call_id, command.error()));
    }
    return invoke(page, workers_, table_, call_id, command.value(), std::move(args));
  }
  if (kind.value() == "open") {
    const auto url = text_member(parsed, "url");
    return page.evaluate(answer_call(call_id, url ? open_url(url.value()) : Result<Json>(url.error())));
  }
  page.evaluate(answer_call(call_id, message_error("unknown kind `" + kind.value() + "`")));
}

std::string bridge_script(std::string_view token) {
  std::string script = reinterpret_cast<const char*>(ta_bridge_script);
  const std::string_view placeholder = "__TA_BRIDGE_TOKEN__";
  script.replace(script.find(placeholder), placeholder.size(), token);
  return script;
}

std::string random_token(RandomSource source) {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = source(bytes + filled, sizeof bytes - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      panic("cannot make the bridge token: " + last_os_error_text());
    } else if (n == 0) {
      panic("cannot make the bridge token: the random source gave no bytes");
    }
  }
  return hex_encode(bytes, sizeof bytes);
}

// The rule is the pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ read
// without backtracking: a word character after the scheme, then any one
// character that ends no line (the rest of the address is not looked at).
bool shell_open_allowed(std::string_view url) {
  for (const std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    const std::string_view rest = url.substr(scheme.size());
    return rest.size() >= 2 && (is_ascii_alphanumeric(rest[0]) || rest[0] == '_') && rest[1] != '\n' && rest[1] != '\r';
  }
  return false;
}

void open_external_link(std::string_view url) {
  const std::string address(url);
  if (auto opened = open_url(address); !opened)
    log::write(log::commands_target, log::Level::Warn, "window: stayed on the page; " + opened.error().message);
  else
    log::write(log::commands_target, log::Level::Info,
               "window: stayed on the page and opened " + address + " with the system's handler");
}

}  // namespace ta::bridge
