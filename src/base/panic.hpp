#pragma once
// Panics: unrecoverable errors, each reported once to a process-wide hook with
// its message, source location and thread before the process ends.
//
// Three things count as a panic: an explicit call to panic(), an exception that
// escapes to std::terminate, and a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT).

#include <string_view>
#ifndef __clang__
#include <source_location>
#endif

namespace ta {

// Where a panic was raised. clang 14 cannot build libstdc++ 12's
// std::source_location, so it takes its own builtins; this can go when the
// oldest supported clang is 15.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

#ifdef __clang__
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

// Reports a state the code treats as impossible, then aborts.
[[noreturn]] void panic(std::string_view message, SourceLocation where = SourceLocation::current());

// Names the calling thread for crash lines (and for the system, first 15 bytes).
// `name` must outlive the thread; string literals do.
void set_current_thread_name(const char* name);

// The name crash lines use: the name given above, "main" on the main thread,
// otherwise "unnamed".
const char* current_thread_name();

// Installs the crash hook, which writes the crash line to the log (once one is
// attached) and appends it to ~/Library/Logs/<identifier>/panic.log under HOME,
// then calls the handler it replaced.
void install_panic_logger();

}  // namespace ta
