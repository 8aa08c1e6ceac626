/*
 * Decides which entries of an archive may be written at the same time. Names are reduced to folded
 * steps, entries with the same folded path form a group, and the groups are dealt out to the
 * workers by size. When folded paths can't show that different names stay apart, the plan falls
 * back to one list holding the whole archive in order.
 */
#include "archive/extract_plan.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "archive/zip_extract.hpp"
#include "base/text.hpp"

namespace ta::archive {

// "Docs//./ReadMe.TXT" gives {"docs", "readme.txt"}. A name such as "./" gives an empty list,
// which callers must tell apart from nothing.
std::optional<std::vector<std::string>> folded_entry_steps(std::string_view name) {
  std::vector<std::string> steps;
  while (!name.empty()) {
    const auto slash = name.find('/');
    std::string step(name.substr(0, slash));
    name = slash == name.npos ? std::string_view() : name.substr(slash + 1);
    if (step == "..") return std::nullopt;
    if (step.empty() || step == ".") continue;
    if (std::ranges::any_of(step, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return std::nullopt;
    steps.push_back(ascii_lower(step));
  }
  return steps;
}

namespace {

// The first `count` steps, each followed by "/".
std::string joined(const std::vector<std::string>& steps, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) (path += steps[i]) += '/';
  return path;
}

}  // namespace

std::vector<std::vector<zip_uint64_t>> plan_workers(zip_t* archive, unsigned workers) {
  const auto count = static_cast<zip_uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive, 0), 0));
  // Keys end in "/" as those in `folders` do, so a file "a" and an entry "A/b" meet at "a/".
  std::map<std::string, std::pair<zip_uint64_t, std::vector<zip_uint64_t>>> files;  // size and entries
  std::set<std::string> folders;
  std::vector<zip_uint64_t> folder_entries;
  bool order_matters = false;
  for (zip_uint64_t index = 0; index < count && !order_matters; ++index) {
    zip_stat_t info;
    const char* name = zip_get_name(archive, index, 0);
    const auto steps = name ? folded_entry_steps(name) : std::nullopt;
    if (!steps || steps->empty() || zip_stat_index(archive, index, 0, &info) != 0) {
      // Nameless, skipped or failing: on its own, in its turn.
      order_matters = name && (!steps || !steps->empty()) && is_safe_entry_name(name);
      // Joined paths end in "/", so this key can't meet one of them.
      files["#" + std::to_string(index)].second.push_back(index);
      continue;
    }
    const bool folder = std::string_view(name).ends_with('/');
    // "a/b/c.txt" adds "a/" and "a/b/"; the folder entry "a/b/" adds its own full path too.
    for (std::size_t depth = 1; depth < steps->size() + (folder ? 1 : 0); ++depth)
      folders.insert(joined(*steps, depth));
    if (folder) {
      folder_entries.push_back(index);
      continue;
    }
    auto& file = files[joined(*steps, steps->size())];
    file.first += info.valid & ZIP_STAT_SIZE ? info.size : 0;
    file.second.push_back(index);
  }
  // Checked after the loop because a file may be listed before the entry that needs its path as a
  // folder.
  for (const auto& [path, file] : files) order_matters = order_matters || folders.contains(path);
  if (order_matters || workers < 2) {
    std::vector<zip_uint64_t> all(count);
    for (zip_uint64_t index = 0; index < count; ++index) all[index] = index;
    return {all};
  }

  // Folder entries make no file; the first list creates them, in order.
  std::vector<std::vector<zip_uint64_t>> lists(workers);
  lists[0] = std::move(folder_entries);
  // Largest first, each to the lightest list.
  std::vector<const std::pair<zip_uint64_t, std::vector<zip_uint64_t>>*> by_size;
  for (const auto& entry : files) by_size.push_back(&entry.second);
  std::ranges::stable_sort(by_size, std::greater{}, [](const auto* file) { return file->first; });
  std::vector<zip_uint64_t> load(workers);
  for (const auto* file : by_size) {
    // Ties go to the first list. With two workers, sizes 70, 50 and 40 end up as 70 and 50 + 40.
    const auto lightest = static_cast<std::size_t>(std::ranges::min_element(load) - load.begin());
    load[lightest] += file->first;
    lists[lightest].insert(lists[lightest].end(), file->second.begin(), file->second.end());
  }
  // Groups were appended by size. Ascending numbers let the later duplicate win, and a worker
  // stops at the first number past an earlier failure.
  for (auto& list : lists) std::ranges::sort(list);
  return lists;
}

}  // namespace ta::archive
