#pragma once
// Failures are values: a Result holds either the value or an Error, whose
// message is the exact text the page shows and whose kind says what went wrong.
//
// Passing a failure up is `return result.error();`; adding the caller's lead
// text is `return result.error().within("failed to write config");`.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ta {

enum class ErrorKind {
  InvalidInput,  // an argument or name the caller gave was refused
  NotFound,      // nothing by that name
  Io,            // the file system or a descriptor failed
  Network,       // no usable answer from a server
  Integrity,     // a digest did not match
  Corrupt,       // stored or received data could not be read
  Busy,          // the same work is already running
  Cancelled,     // the user cancelled the work: nothing of it is left
  Paused,        // the user paused the work: what it did is kept to continue
  SignIn,        // a sign-in, or the tokens of one, were refused or are missing
  Tool,          // a host tool could not be started or failed
  Untrusted,     // the maker's release keys do not vouch for what was offered
};

struct [[nodiscard]] Error {
  ErrorKind kind;
  std::string message;

  // The same failure under the caller's lead text: "{lead}: {message}".
  Error within(std::string_view lead) const {
    std::string text(lead);
    text += ": ";
    text += message;
    return {kind, std::move(text)};
  }
};

inline Error error(ErrorKind kind, std::string message) { return {kind, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_{};
  bool failed_ = false;
};

}  // namespace ta
