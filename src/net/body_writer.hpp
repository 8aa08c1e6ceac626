#pragma once
// A download's body written to its file and hashed on a thread of its own,
// so that both overlap receiving the next chunk. Chunks are gathered into
// blocks, and only a few blocks wait at a time: the memory held stays flat
// however fast the network is, and a slow disk slows the transfer down
// rather than filling memory.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "base/sha256.hpp"

namespace ta::net {

class BodyWriter {
 public:
  // Writes to `file` from `offset` on (what it already holds before that is
  // the caller's to feed with hash_only). For a file that will be flushed to
  // the disk, each block's write-back starts as soon as it is written, so
  // that the flush finds little left to do.
  BodyWriter(AtomicFile& file, std::uint64_t offset, Durability durability);
  // Finishes what waits, then ends the thread.
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Queues a copy of `chunk` for the file and the digest. The error is the
  // system's text of a write that failed before, after which nothing more is
  // written.
  Result<void> append(std::string_view chunk);
  // Queues bytes the file already holds for the digest only.
  void hash_only(std::string_view bytes);
  // Waits until everything queued is written and hashed. The error is that of
  // the first write that failed.
  Result<void> drain();
  // Drops everything: waits, then empties the file and starts the digest afresh.
  Result<void> restart();
  // The digest of everything queued, once it is all written.
  Result<std::string> hex_digest();

 private:
  struct Block {
    std::string bytes;
    bool write = true;  // false: for the digest only
  };

  void queue(Block block);
  void flush_filling();
  void work();

  AtomicFile& file_;
  const bool start_writeback_;
  std::string filling_;  // the block being gathered, on the caller's thread

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> waiting_;
  std::vector<std::string> spare_;  // emptied blocks, kept for reuse
  bool busy_ = false;               // the worker holds a block
  bool closing_ = false;
  std::optional<Error> failure_;
  // The worker's, or the caller's while the worker is idle with nothing waiting.
  Sha256 digest_;
  std::uint64_t offset_;

  std::jthread worker_;  // last: it starts once everything above is ready
};

}  // namespace ta::net
