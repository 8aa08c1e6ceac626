#include "bridge/page_outbox.hpp"

#include <utility>

namespace ta::bridge {

void PageOutbox::post(shell::Shell& shell, std::string call) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    was_empty = queued_.empty();
    if (!was_empty) queued_ += ";\n";
    queued_ += call;
  }
  // A flush already scheduled takes this call too: it has not yet emptied the outbox.
  if (was_empty) shell.post_to_main([this, &shell] { flush(shell); });
}

void PageOutbox::flush(shell::Shell& shell) {
  std::string script;
  {
    std::lock_guard lock(mutex_);
    script = std::exchange(queued_, {});
  }
  if (!script.empty()) shell.evaluate_script(script);
}

}  // namespace ta::bridge
