#include "net/cancellation.hpp"

#include <atomic>

namespace ta::net {
namespace {

std::atomic<bool> cancelled{false};

}  // namespace

void cancel_transfers() { cancelled.store(true); }

void allow_transfers() { cancelled.store(false); }

bool transfers_cancelled() { return cancelled.load(); }

}  // namespace ta::net
