/*
 * Works in stages over one report. The receipt's entries are matched by path against a fresh walk
 * of each bundle, files whose metadata agrees are queued for hashing when the check is deep, a
 * leftover placing record is folded in, and the lists are finally reduced to one status. Queued
 * files point into both the report and the receipt, so neither may move or go away before hashing
 * ends. An error from reading a record, checking a path or walking a bundle ends the check without
 * a partial report.
 */
#include "plugins/verify.hpp"

#include <algorithm>
#include <map>

#include "base/files.hpp"
#include "plugins/placing_record.hpp"
#include "plugins/receipts.hpp"
#include "plugins/recorded_bundle.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

// A deep check's progress, sent at most once per whole percent of its bytes.
class ProgressLine {
 public:
  ProgressLine(Sink<VerifyProgress>* sink, std::uint64_t files_total, std::uint64_t bytes_total)
      : sink_(sink), progress_{0, files_total, 0, bytes_total} {}

  void read(std::uint64_t bytes) {
    progress_.bytes_done += bytes;
    send_if_moved();
  }
  void file_done() {
    progress_.files_done += 1;
    send_if_moved();
  }

 private:
  void send_if_moved() {
    if (!sink_) return;
    // Rounds down: 199 of 200 bytes gives 99. With no bytes to read the answer is 100, which also
    // avoids dividing by zero.
    const std::uint64_t percent = progress_.bytes_total == 0 ? 100 : progress_.bytes_done * 100 / progress_.bytes_total;
    // The second condition lets the last file_done through, so the final file count goes out even
    // when its bytes already sent 100.
    if (percent == last_percent_ && progress_.files_done != progress_.files_total) return;
    last_percent_ = percent;
    sink_->send(progress_);
  }

  Sink<VerifyProgress>* sink_;
  VerifyProgress progress_;
  // Larger than a real percentage, so the first call sends even at 0.
  std::uint64_t last_percent_ = ~std::uint64_t{0};
};

// A file whose metadata matches, for the deep check to read.
struct FileToRead {
  BundleCheck* check;
  fs::path path;
  const ReceiptEntry* recorded;
};

}  // namespace

Result<VerifyReport> verify_installed_plugin(const Places& places, std::string_view plugin_slug, bool deep,
                                             Sink<VerifyProgress>* progress) {
  auto receipt = read_receipt(places, plugin_slug);
  if (!receipt) return receipt.error();
  if (!receipt.value()) return VerifyReport{std::string(verified_unknown), {}};

  VerifyReport report{std::string(verified_ok), {}};
  std::vector<FileToRead> to_read;
  std::uint64_t bytes_to_read = 0;
  report.bundles.reserve(receipt.value()->bundles.size());  // to_read points into them
  for (const BundleReceipt& bundle : receipt.value()->bundles) {
    // Read back, so looked at only as a bundle that passes the check.
    auto recorded = RecordedBundle::check(places, bundle.path);
    if (!recorded) return recorded.error();
    auto found = walk_bundle(recorded.value().path());
    if (!found) return found.error();
    // Views into `found`, valid for this round only. Matched entries are erased below, so what
    // stays is what the receipt does not list.
    std::map<std::string_view, const ReceiptEntry*> present;
    for (const ReceiptEntry& entry : found.value()) present.emplace(entry.path, &entry);

    BundleCheck& check = report.bundles.emplace_back(BundleCheck{bundle.path, {}, {}, {}});
    for (const ReceiptEntry& recorded : bundle.entries) {
      const auto match = present.find(recorded.path);
      if (match == present.end()) {
        check.missing.push_back(recorded.path);
        continue;
      }
      if (!same_metadata(recorded, *match->second)) {
        check.changed.push_back(recorded.path);
      } else if (deep && recorded.type == "file") {
        const fs::path root(bundle.path);
        // Joining an empty path would add a trailing slash ("/a/B.vst3/"), which names a folder,
        // so a bundle that is itself a file keeps its plain path.
        to_read.push_back({&check, recorded.path.empty() ? root : root / recorded.path, &recorded});
        bytes_to_read += recorded.size;
      }
      present.erase(match);
    }
    for (const auto& [path, entry] : present) check.added.emplace_back(path);
  }

  ProgressLine line(progress, to_read.size(), bytes_to_read);
  for (const FileToRead& file : to_read) {
    auto digest = file_sha256(file.path, [&](std::uint64_t bytes) { line.read(bytes); });
    if (!digest || digest.value() != file.recorded->sha256) file.check->changed.push_back(file.recorded->path);
    line.file_done();
  }

  // A record of a placement that nobody is making now was left by one cut
  // short: the set of bundles is neither the recorded one nor the new one.
  auto placing = read_placing_record(places, plugin_slug);
  if (!placing) return placing.error();
  const bool cut_short = !placing.value().empty() && !is_placing_now(places, plugin_slug);
  if (cut_short) {
    // Appending may move the bundles, which is harmless here because the pointers in to_read are
    // no longer used.
    for (const RecordedBundle& bundle : placing.value()) {
      const std::string path = bundle.path().string();
      std::error_code ec;
      const bool recorded = std::any_of(report.bundles.begin(), report.bundles.end(),
                                        [&](const BundleCheck& check) { return check.path == path; });
      // The link itself is looked at, so a dangling link still counts as being on disk.
      if (!recorded && fs::symlink_status(bundle.path(), ec).type() != fs::file_type::not_found)
        report.bundles.push_back(BundleCheck{path, {}, {}, {""}});
    }
  }

  // Hashing appends to `changed` after the metadata pass, hence the sort. A later bundle that is
  // only changed cannot lower "missing" to "modified".
  for (BundleCheck& check : report.bundles) {
    std::sort(check.changed.begin(), check.changed.end());
    if (!check.missing.empty())
      report.status = verified_missing;
    else if ((!check.changed.empty() || !check.added.empty()) && report.status != verified_missing)
      report.status = verified_modified;
  }
  // The lists may show no difference at all, for instance when none of the newly placed bundles is
  // on disk.
  if (cut_short && report.status == verified_ok) report.status = verified_modified;
  return report;
}

}  // namespace ta::plugins
