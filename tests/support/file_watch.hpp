#pragma once
// Seeing what other processes and threads do to a file, for tests that order
// their steps by it: inotify, so that nothing waits on a guess of how long.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace ta::testing {

class FileWatch {
 public:
  FileWatch() : watch_(::inotify_init1(IN_CLOEXEC)) { EXPECT_TRUE(watch_) << "inotify_init1 failed"; }

  // Watches for `events` (inotify's IN_* bits, such as IN_OPEN) on the file
  // `name` in `folder`, from now on.
  FileWatch& add(const std::filesystem::path& folder, std::string name, std::uint32_t events) {
    const int folder_watch = ::inotify_add_watch(watch_.get(), folder.c_str(), events | IN_MASK_ADD);
    EXPECT_GE(folder_watch, 0) << "cannot watch " << folder;
    watched_[folder_watch].emplace_back(std::move(name), events);
    return *this;
  }

  // Whether any watched event comes within `limit`.
  bool seen_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{watch_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t length = ::read(watch_.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        for (const auto& [name, events] : watched_[event->wd])
          if ((event->mask & events) != 0 && name == event->name) return true;
      }
    }
    return false;
  }

 private:
  UniqueFd watch_;
  std::map<int, std::vector<std::pair<std::string, std::uint32_t>>> watched_;
};

}  // namespace ta::testing
