/*
 * Splits a download between the caller's thread, which gathers chunks into blocks, and one worker,
 * which writes and hashes them in the order queued. The mutex guards the queue, the flags, the
 * failure and the offset; one condition variable signals every change in both directions. The
 * public methods share the block being gathered without a lock, so they belong to one thread at a
 * time.
 */
#include "net/body_writer.hpp"

#include "base/thread.hpp"

namespace ta::net {
namespace {

// Large enough that writes and digest updates cost little each, small enough
// that the blocks in flight stay a few megabytes.
constexpr std::size_t block_size = 1 << 20;
// With one block being gathered and one held by the worker, about six blocks of 1 MiB are in
// flight at most.
constexpr std::size_t max_waiting = 4;

}  // namespace

BodyWriter::BodyWriter(AtomicFile& file, std::uint64_t offset, Durability durability)
    : file_(file),
      start_writeback_(durability == Durability::to_disk),
      offset_(offset),
      worker_(start_thread("body writer", [this] { work(); })) {}

BodyWriter::~BodyWriter() {
  {
    // Only queued blocks are finished here; a partly gathered one is queued by drain(), so call
    // that first.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

Result<void> BodyWriter::append(std::string_view chunk) {
  while (!chunk.empty()) {
    if (filling_.capacity() < block_size) filling_.reserve(block_size);
    // A chunk of 2.5 MiB on an empty block queues two full blocks and leaves 0.5 MiB gathered.
    const std::size_t taken = std::min(chunk.size(), block_size - filling_.size());
    filling_.append(chunk.substr(0, taken));
    chunk.remove_prefix(taken);
    if (filling_.size() == block_size) flush_filling();
  }
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  return {};
}

void BodyWriter::hash_only(std::string_view bytes) {
  // Bytes gathered earlier go first, or the digest would take them out of order.
  flush_filling();
  queue({std::string(bytes), false});
}

Result<void> BodyWriter::drain() {
  flush_filling();
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: the worker may still hold the last block.
  changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
  if (failure_) return *failure_;
  return {};
}

Result<void> BodyWriter::restart() {
  static_cast<void>(drain());  // what failed before is dropped with the rest
  std::lock_guard lock(mutex_);
  failure_.reset();
  digest_ = Sha256();
  offset_ = 0;
  return file_.restart();
}

Result<std::string> BodyWriter::hex_digest() {
  if (auto drained = drain(); !drained) return drained.error();
  std::lock_guard lock(mutex_);
  return digest_.hex_digest();
}

void BodyWriter::flush_filling() {
  if (filling_.empty()) return;
  Block full{std::move(filling_), true};
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  filling_.clear();
  queue(std::move(full));
}

void BodyWriter::queue(Block block) {
  std::unique_lock lock(mutex_);
  // A full queue holds the caller here until the worker takes a block, which is what slows the
  // transfer.
  changed_.wait(lock, [this] { return waiting_.size() < max_waiting; });
  waiting_.push_back(std::move(block));
  changed_.notify_all();
}

void BodyWriter::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || closing_; });
    // Reached only when closing with nothing waiting, so queued blocks are still handled after
    // closing_ is set.
    if (waiting_.empty()) return;
    Block block = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    // After a failure blocks are still taken but not written, so that callers waiting in queue()
    // or drain() wake up.
    const bool write = block.write && !failure_;
    const std::uint64_t offset = offset_;
    lock.unlock();
    changed_.notify_all();

    std::optional<Error> failed;
    if (write) {
      if (auto written = file_.write(block.bytes); !written) {
        failed = written.error();
      } else if (start_writeback_) {
        file_.start_writeback(offset, block.bytes.size());
      }
    }
    // Runs without the lock: busy_ keeps drain(), and so the caller's use of the digest, waiting
    // until this is done.
    digest_.update(block.bytes);

    lock.lock();
    // Bytes for the digest only leave the offset alone, as the file already holds them.
    if (write && !failed) offset_ += block.bytes.size();
    if (failed && !failure_) failure_ = std::move(failed);
    if (block.write) spare_.push_back(std::move(block.bytes));
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace ta::net
