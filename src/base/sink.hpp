#pragma once
// Where a stream of typed messages goes, such as a download's progress or an
// installation's phases. Sending is fire-and-forget; only the receiving end
// decides what a message becomes (a line on a terminal, JSON for the page).

namespace ta {

template <class Message>
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void send(const Message& message) = 0;
};

}  // namespace ta
