// The commands the page may call. The bridge matches names exactly and reads
// the arguments in the order listed here.

#include "commands/command.hpp"
#include "commands/frontend_log.hpp"

namespace ta::commands {

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"frontend_log", Runs::Inline, {string_arg("level"), string_arg("message")},
       [](const Args& args, Context&) -> Result<Json> {
         frontend_log(args.string("level"), args.string("message"));
         return Json(nullptr);
       }},
  };
  return table;
}

}  // namespace ta::commands
