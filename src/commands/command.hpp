#pragma once
// The shape of a page-callable command: its name, where it runs, the arguments
// the bridge reads (in order) and the body that does the work.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace ta::commands {

enum class Runs { Inline, WorkerPool };

// Streams messages to one page callback. Sending is fire-and-forget; when the
// last reference is dropped the page receives the end marker.
class ProgressSender {
 public:
  virtual ~ProgressSender() = default;
  virtual void send(const Json& message) = 0;
};
using Channel = std::shared_ptr<ProgressSender>;

// What a command receives from the bridge besides the page's arguments.
struct Context {
  // Asks the window shell for an orderly exit with the given status.
  std::function<void(int status)> exit_app;
};

// Checks one argument value (nullptr when the key is missing) and returns the
// reason it is refused, or nothing when it is acceptable.
using ArgCheck = std::optional<std::string> (*)(const Json* value);

struct ArgSpec {
  std::string_view key;
  ArgCheck check;
};

// Whether `value` is how the page passes a progress channel: {"__channel": id}.
bool is_channel_reference(const Json& value);

ArgSpec string_arg(std::string_view key);
ArgSpec optional_string_arg(std::string_view key);  // missing and null both mean "no value"
ArgSpec channel_arg(std::string_view key);

// Read access to arguments that already passed their checks.
class Args {
 public:
  using ChannelFactory = std::function<Channel(const Json& reference)>;

  Args(const Json& raw, ChannelFactory channels) : raw_(raw), channels_(std::move(channels)) {}

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  const Json& json(std::string_view key) const;
  Channel channel(std::string_view key) const;

 private:
  const Json& raw_;
  ChannelFactory channels_;
};

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
  std::function<Result<Json>(const Args&, Context&)> body;
};

// Every page-callable command, matched by exact name.
const std::vector<Command>& command_table();

// The command of `table` named exactly `name`, or nullptr.
const Command* find_command(const std::vector<Command>& table, std::string_view name);

// The first refused argument of `command` in table order, as the bridge's
// argument error text, or nothing when all are acceptable.
std::optional<std::string> check_args(const Command& command, const Json& args);

}  // namespace ta::commands
