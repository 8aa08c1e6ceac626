#pragma once
// The native end of the command bridge. The page posts JSON messages
//   {"token", "id", "kind": "invoke", "command", "args"}   a command call
//   {"token", "id", "kind": "open", "url"}                 the shell-open facility
// and receives answers and channel messages as calls into window.nativeBridge,
// the waiting ones evaluated together once per main-loop turn.
//
// Every message that carries the page's token and a call id gets exactly one
// answer, an error for anything the bridge cannot carry out (text that is not
// JSON, a `kind` or name that is not text, an unknown kind, a command that
// throws). Without a readable token and id nobody could be answered: such a
// message is dropped with a warning in the log.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "base/worker_pool.hpp"
#include "bridge/page_outbox.hpp"
#include "bridge/registry.hpp"
#include "engine/engine.hpp"
#include "shell/shell.hpp"

namespace ta::bridge {

using shell::Shell;

class Bridge {
 public:
  // `token` is the secret the injected script carries; a message without it
  // did not come from our own page and is dropped.
  // Calls that declare the same serial key take turns in the engine's per_plugin().
  Bridge(std::string token, WorkerPool& workers, engine::Engine& engine,
         const std::vector<Command>& table = command_table())
      : token_(std::move(token)), workers_(workers), engine_(engine), table_(table) {}

  void handle_message(Shell& shell, std::string_view message);

 private:
  std::string token_;
  WorkerPool& workers_;
  engine::Engine& engine_;
  const std::vector<Command>& table_;
  PageOutbox outbox_;
};

// The script injected at document start, carrying `token`.
std::string bridge_script(std::string_view token);

// The system's random bytes, answered as read(2) answers.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length);

// A fresh random token, 32 hexadecimal digits. A source that fails (other than
// by an interruption) is a panic: the window cannot be opened without a token.
std::string random_token(RandomSource source = platform::random_bytes);

// Whether the shell-open facility accepts `url`: a mailto:, tel:, http:// or
// https:// address followed by a word character and more text.
bool shell_open_allowed(std::string_view url);

// Hands an address the window refused to show (a web or mail address) to the
// system's default handler, under the shell-open rule; anything else is
// refused. Either outcome is logged, since nobody waits for an answer.
void open_external_link(std::string_view url);

}  // namespace ta::bridge
