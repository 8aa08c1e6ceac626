#pragma once
// Putting a new copy of a file or folder in the place of the old one, so that
// a kill at any moment leaves one of the two versions whole under the target's
// name or its backup name, and the next swap mends what is left by one rule.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace ta {

// The hidden name beside `target` that the old version waits under while a
// swap without a one-step exchange runs: ".{name}.ta-install-old".
std::filesystem::path swap_backup_path(const std::filesystem::path& target);

struct SwapOptions {
  // Off, a swap takes the two-rename way that systems and file systems without
  // an exchange of two names take.
  bool exchange_in_one_step = true;
  // Given the replaced version's path once the new one is in place, to move
  // it elsewhere; whatever it leaves at that path is then removed.
  std::function<void(const std::filesystem::path& old_version)> set_aside_old_version = {};
};

// The texts that lead a failed step's error, each followed by ": {reason}".
struct SwapTexts {
  std::string_view restore_backup_failed;
  std::string_view clear_backup_failed;
  std::string_view move_aside_failed;
  std::string_view move_into_place_failed;
};

// Mends what a swap cut short left beside `target`. The backup name is only
// ever made by renaming the whole target, and a backup is only removed while
// the target is present; so a backup beside a missing target is the old
// version, complete, and goes back, and beside a present target it goes.
// Call it before making a new copy, while holding the target against other
// swaps (a PathLock).
Result<void> finish_interrupted_swap(const std::filesystem::path& target, const SwapTexts& texts);

// Puts `copy`, complete and in the target's folder, in the place of `target`
// and removes the old version (after the options' set_aside_old_version). An existing target is exchanged with the copy
// in one step where the system can, so its name never goes missing; otherwise
// it is renamed to the backup name and the copy renamed into place, and if
// that second rename fails the old version is put back. Either way `copy` is
// gone afterwards. Hold the target as for finish_interrupted_swap.
Result<void> swap_into_place(const std::filesystem::path& copy, const std::filesystem::path& target,
                             const SwapTexts& texts, const SwapOptions& options = {});

}  // namespace ta
