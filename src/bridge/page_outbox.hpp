#pragma once
// Calls into the page, collected from any thread and evaluated on the main
// thread together: a download's progress messages then cost one script
// evaluation per main-loop turn rather than one each.

#include <mutex>
#include <string>

#include "shell/shell.hpp"

namespace ta::bridge {

class PageOutbox {
 public:
  // Queues `call` behind every call queued before it. The first call into an
  // empty outbox asks the main thread for a flush. Any thread.
  void post(shell::Shell& shell, std::string call);

  // Evaluates everything queued, in order, as one script. Main thread only.
  void flush(shell::Shell& shell);

 private:
  std::mutex mutex_;
  std::string queued_;  // the calls, one a line
};

}  // namespace ta::bridge
