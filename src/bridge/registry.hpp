#pragma once
// The typed command registry: every command the page may call, with its
// request (the argument keys in order and their kinds), where it runs, the
// shape of its result, and the binding that does the work.
//
// A request is a plain struct whose `fields()` lists its members with their
// keys (base/record.hpp). Each member's type is its kind:
//   std::string                       text, required
//   std::optional<std::string>        text or null; missing means null
//   plugins::InstalledPluginRecord    one installed-manifest record
//   bool                              true or false, required
//   Channel                           a download's progress channel from the page
//   OptionalChannel<Message>          a channel of Message records, or none
//                                     when left out
// A channel carries typed records; they are written as JSON only as they
// leave for the page (PageSink).
// The registry checks the page's arguments against the request in order, then
// hands the binding the filled-in struct, so a binding cannot read a key its
// request does not declare.
//
// A binding answers a Result of the value the page receives: void (null), a
// text, a record, a list or an optional of them. The bridge writes it with
// to_json, and the page's result type follows from it (bridge/page_types.hpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "base/sink.hpp"
#include "bridge/page_types.hpp"
#include "engine/engine.hpp"
#include "net/download.hpp"
#include "plugins/manifest.hpp"

namespace ta::bridge {

enum class Runs { Inline, WorkerPool };

// Streams JSON messages to one page callback; when the last reference is
// dropped the page receives the end marker.
using JsonChannel = std::shared_ptr<Sink<Json>>;

// Turns the page's channel reference {"__channel": id} into a live channel.
using ChannelFactory = std::function<JsonChannel(const Json& reference)>;

// A page channel of `Message` records: the one place they become JSON
// (to_json), as they leave for the page.
template <class Message>
class PageSink final : public Sink<Message> {
 public:
  explicit PageSink(JsonChannel channel) : channel_(std::move(channel)) {}
  void send(const Message& message) override { channel_->send(to_json(message)); }

 private:
  JsonChannel channel_;
};

// A download's progress channel from the page.
using Channel = std::shared_ptr<net::ProgressSink>;

// What a command receives from the bridge besides its request.
struct Context {
  // The window's engine: its places, its installations' stops and turns.
  engine::Engine& engine;
  // Asks the window shell for an orderly exit with the given status.
  std::function<void(int status)> exit_app = nullptr;
};

// What kind of JSON value `value` is, as error texts name it: "null", "a string" ...
std::string type_name(const Json& value);

// Whether `value` is how the page passes a progress channel: {"__channel": id}.
bool is_channel_reference(const Json& value);

// A command without arguments.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};

// How each kind of argument is checked, read and named in the page's types.
template <class T>
struct ArgKind;

template <>
struct ArgKind<std::string> {
  static constexpr std::string_view page_type = "string";
  static std::optional<std::string> check(const Json* value);
  static std::string read(const Json* value, const ChannelFactory&) { return value->get<std::string>(); }
};

template <>
struct ArgKind<std::optional<std::string>> {
  static constexpr std::string_view page_type = "string | null";
  static std::optional<std::string> check(const Json* value);
  static std::optional<std::string> read(const Json* value, const ChannelFactory&);
};

template <>
struct ArgKind<plugins::InstalledPluginRecord> {
  static constexpr std::string_view page_type = page_record<plugins::InstalledPluginRecord>.name;
  static std::optional<std::string> check(const Json* value);
  static plugins::InstalledPluginRecord read(const Json* value, const ChannelFactory&);
};

template <>
struct ArgKind<Channel> {
  static constexpr std::string_view page_type = "Channel<DownloadProgress>";
  static std::optional<std::string> check(const Json* value);
  static Channel read(const Json* value, const ChannelFactory& channels) {
    return std::make_shared<PageSink<net::DownloadProgress>>(channels(*value));
  }
};

template <>
struct ArgKind<bool> {
  static constexpr std::string_view page_type = "boolean";
  static std::optional<std::string> check(const Json* value);
  static bool read(const Json* value, const ChannelFactory&) { return value->get<bool>(); }
};

// An argument the page may leave out, or pass as null: empty then.
template <class T>
struct MayBeLeftOut {
  std::optional<T> value;
};

template <class T>
struct ArgKind<MayBeLeftOut<T>> {
  static inline const std::string page_type = std::string(ArgKind<T>::page_type) + " | null";
  static constexpr bool may_be_left_out = true;
  static std::optional<std::string> check(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    return ArgKind<T>::check(value);
  }
  static MayBeLeftOut<T> read(const Json* value, const ChannelFactory& channels) {
    if (!value || value->is_null()) return {};
    return {ArgKind<T>::read(value, channels)};
  }
};

// Messages of one record type for a page that asks for them, such as an
// installation's status.
template <class Message>
struct OptionalChannel {
  std::shared_ptr<Sink<Message>> sink;  // null when the page gave none
};

// Whether `value` is how the page leaves out an optional channel or passes one.
std::optional<std::string> check_optional_channel(const Json* value);

template <class Message>
struct ArgKind<OptionalChannel<Message>> {
  static inline const std::string page_type = "Channel<" + std::string(page_record<Message>.name) + ">";
  static constexpr bool may_be_left_out = true;
  static std::optional<std::string> check(const Json* value) { return check_optional_channel(value); }
  static OptionalChannel<Message> read(const Json* value, const ChannelFactory& channels) {
    if (!value || value->is_null()) return {};
    return {std::make_shared<PageSink<Message>>(channels(*value))};
  }
};

using StatusChannel = OptionalChannel<plugins::InstallStatus>;

// The argument `key` of the page's arguments, or nullptr when it is missing.
const Json* find_arg(const Json& args, std::string_view key);

// An argument as the page's command types declare it.
struct ArgInfo {
  std::string_view key;
  std::string_view page_type;
  bool may_be_left_out = false;
};

// Calls of one command, or of several, that must not overlap: calls with the
// same key run one after another in the order they came; the key is made from
// the text argument `arg`.
struct SerialKey {
  std::string_view arg;
  std::string (*from)(const std::string& value);
  // Told the key of each call with acceptable arguments as it arrives, before
  // it waits for its turn, so that a request about waiting calls reaches them.
  void (*queued)(engine::Engine& engine, const std::string& key) = nullptr;
};

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgInfo> args;
  std::string result_page_type;
  std::optional<SerialKey> serial_key;
  // The first refused argument in request order as the bridge's argument error
  // text, or nothing when all are acceptable.
  std::function<std::optional<std::string>(const Json& args)> check;
  // Runs the command on arguments that passed `check`.
  std::function<Result<Json>(const Json& args, const ChannelFactory&, Context&)> run;
};

namespace detail {

template <class Request, class T>
ArgInfo arg_info(const Field<Request, T>& field) {
  if constexpr (requires { ArgKind<T>::may_be_left_out; })
    return {field.key, ArgKind<T>::page_type, ArgKind<T>::may_be_left_out};
  else
    return {field.key, ArgKind<T>::page_type};
}

template <class Request, class T>
std::optional<std::string> refusal(const Field<Request, T>& field, const Json& args) {
  return ArgKind<T>::check(find_arg(args, field.key));
}

template <class Request, class T>
void read(Request& request, const Field<Request, T>& field, const Json& args, const ChannelFactory& channels) {
  request.*field.member = ArgKind<T>::read(find_arg(args, field.key), channels);
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The value type of a binding's Result.
template <class T>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <class T>
Result<Json> answer_json(Result<T> answer) {
  if (!answer) return answer.error();
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return to_json(answer.value());
}

}  // namespace detail

// The registry entry for a command named `name` whose arguments fill a
// `Request` and whose work is `binding(const Request&, Context&) -> Result<T>`.
template <class Request, class Binding>
Command command(std::string_view name, Runs runs, Binding binding) {
  using Answer = typename detail::ResultValue<std::invoke_result_t<Binding, const Request&, Context&>>::type;
  Command entry{name, runs, {}, page_type<Answer>(), {}, {}, {}};
  std::apply([&](auto... fields) { (entry.args.push_back(detail::arg_info(fields)), ...); }, Request::fields());
  entry.check = [name](const Json& args) -> std::optional<std::string> {
    std::optional<std::string> error;
    auto refused = [&](const auto& field) {
      if (auto reason = detail::refusal(field, args)) error = detail::argument_error(name, field.key, *reason);
      return error.has_value();
    };
    // Left to right, stopping at the first refused argument.
    std::apply([&](const auto&... fields) { static_cast<void>((refused(fields) || ...)); }, Request::fields());
    return error;
  };
  entry.run = [binding](const Json& args, const ChannelFactory& channels, Context& context) -> Result<Json> {
    Request request{};
    std::apply([&](auto... fields) { (detail::read(request, fields, args, channels), ...); }, Request::fields());
    return detail::answer_json(binding(request, context));
  };
  return entry;
}

// `command` with calls keyed by `key`.
inline Command serialized(Command command, SerialKey key) {
  command.serial_key = key;
  return command;
}

// The key a call of `command` with `args` runs under, or nothing when it runs
// freely (no key declared, or the key's argument is not a text).
std::optional<std::string> serial_key_of(const Command& command, const Json& args);

// Every page-callable command, matched by exact name.
const std::vector<Command>& command_table();

// The command of `table` named exactly `name`, or nullptr.
const Command* find_command(const std::vector<Command>& table, std::string_view name);

// The page's command types (ui/src/lib/commandTable.ts) as the registry
// declares them.
std::string page_command_types(const std::vector<Command>& table);

}  // namespace ta::bridge
