#include "cli/install_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/thread.hpp"
#include "cli/install_step.hpp"
#include "plugins/install.hpp"

namespace ta::cli {
namespace {

// A package about to be installed needs about three times its size: the
// package, what it unpacks to, and the bundles placed from that.
constexpr std::uint64_t bytes_needed_per_package_byte = 3;

// One entry's install. Its worker thread hands what it reports to the run;
// only the main thread writes the report.
struct Job {
  using Message = std::variant<plugins::InstallStatus, net::DownloadProgress>;

  explicit Job(const LibraryEntry& entry) : entry(entry) {}

  const LibraryEntry& entry;
  std::optional<InstallProgress> progress;  // made as it starts
  std::jthread worker;
  // Guarded by the run's mutex:
  std::deque<Message> messages;
  bool downloaded = false;                          // its package is whole, or it ended
  std::optional<Result<engine::Installed>> result;  // once it ended
};

class Run {
 public:
  Run(Report& report, engine::Engine& engine, account::Account& account, const std::vector<LibraryEntry>& entries,
      const std::string& platform, const InstallRunOptions& options)
      : report_(report), engine_(engine), account_(account), platform_(platform), options_(options) {
    for (const LibraryEntry& entry : entries) jobs_.push_back(std::make_unique<Job>(entry));
  }

  InstallTally go() {
    std::unique_lock lock(mutex_);
    while (taken_ < started_ || (started_ < jobs_.size() && !report_.interruption().interrupted())) {
      if (started_ < jobs_.size() && !report_.interruption().interrupted() && may_start(started_)) {
        lock.unlock();
        start(*jobs_[started_]);
        lock.lock();
        ++started_;
        continue;
      }
      if (deliver(lock)) continue;
      if (jobs_[taken_]->result) {
        lock.unlock();
        take(*jobs_[taken_]);
        lock.lock();
        ++taken_;
        continue;
      }
      changed_.wait(lock);
    }
    return tally_;
  }

 private:
  // The sinks of a job's worker: what they are sent waits for the main thread.
  template <class Record>
  struct Relay : Sink<Record> {
    Relay(Run& run, Job& job) : run(run), job(job) {}
    void send(const Record& record) override { run.post(job, record); }
    Run& run;
    Job& job;
  };

  void post(Job& job, Job::Message message) {
    {
      std::lock_guard lock(mutex_);
      // As Install All reads the phases: past verifying, the package is whole.
      if (const auto* status = std::get_if<plugins::InstallStatus>(&message)) {
        using plugins::InstallPhase;
        const InstallPhase phase = status->phase;
        if (phase == InstallPhase::waiting || phase == InstallPhase::unpacking || phase == InstallPhase::installing)
          job.downloaded = true;
      }
      job.messages.push_back(std::move(message));
    }
    changed_.notify_all();
  }

  // Whether the job at `index` may start now (the mutex held).
  bool may_start(std::size_t index) {
    if (index == 0) return true;
    const Job& previous = *jobs_[index - 1];
    if (previous.result) return true;
    if (!previous.downloaded || taken_ + 1 < index) return false;
    if (!room_checked_for_ || *room_checked_for_ != index) {
      room_checked_for_ = index;
      room_beside_previous_ = room_for({&previous.entry, &jobs_[index]->entry});
    }
    return room_beside_previous_;
  }

  // Whether the disks hold what installing `entries` writes, by the sizes the
  // catalogue gives; yes when it gives none or the free space is unknown (the
  // install's own checks still refuse what does not fit).
  bool room_for(const std::vector<const LibraryEntry*>& entries) const {
    std::uint64_t sizes = 0;
    bool known = false;
    for (const LibraryEntry* entry : entries) {
      const account::PlatformRelease* release = account::release_for(*entry, platform_);
      if (!release || !release->size_bytes) continue;
      sizes += *release->size_bytes;
      known = true;
    }
    if (!known) return true;
    const auto free = plugins::free_space_for_installs(engine_.places());
    if (!free) return true;
    const plugins::FreeSpace& space = free.value();
    return bytes_needed_per_package_byte * sizes <= std::min({space.download_cache, space.vst3, space.au});
  }

  void start(Job& job) {
    const account::CatalogueProduct& product = job.entry.product;
    job.progress.emplace(report_, product.slug, product.name);
    auto request = request_from_service(account_, product, platform_);
    if (!request) {
      std::lock_guard lock(mutex_);
      job.result = request.error();
      return;
    }
    job.worker = start_thread("install", [this, &job, request = std::move(request.value())]() mutable {
      Relay<net::DownloadProgress> transfer(*this, job);
      Relay<plugins::InstallStatus> phases(*this, job);
      request.progress = &transfer;
      request.status = &phases;
      request.allow_downgrade = options_.allow_downgrade;
      auto installed = install_noted(report_, engine_, request, options_.action);
      {
        std::lock_guard lock(mutex_);
        job.downloaded = true;
        job.result = std::move(installed);
      }
      changed_.notify_all();
    });
  }

  // Hands the jobs' waiting messages to their progress (the mutex held, and
  // let go while they write): with --json all of them, else the earliest
  // running job's; the others keep only their latest of each kind, to draw
  // once their turn on the line comes. Answers whether it handed any.
  bool deliver(std::unique_lock<std::mutex>& lock) {
    std::vector<std::pair<Job*, std::deque<Job::Message>>> handed;
    for (std::size_t index = taken_; index < started_; ++index) {
      Job& job = *jobs_[index];
      if (job.messages.empty()) continue;
      if (report_.json || index == taken_) {
        handed.emplace_back(&job, std::exchange(job.messages, {}));
        continue;
      }
      std::deque<Job::Message> latest;
      for (std::size_t kind : {0, 1}) {
        const auto last = std::find_if(job.messages.rbegin(), job.messages.rend(),
                                       [&](const Job::Message& message) { return message.index() == kind; });
        if (last != job.messages.rend()) latest.push_back(std::move(*last));
      }
      job.messages = std::move(latest);
    }
    if (handed.empty()) return false;
    lock.unlock();
    for (auto& [job, messages] : handed)
      for (const Job::Message& message : messages) {
        if (const auto* status = std::get_if<plugins::InstallStatus>(&message))
          job->progress->phases().send(*status);
        else
          job->progress->transfer().send(std::get<net::DownloadProgress>(message));
      }
    lock.lock();
    return true;
  }

  void take(Job& job) {
    if (job.worker.joinable()) job.worker.join();
    job.progress->done();
    const Result<engine::Installed>& result = *job.result;
    const std::string& slug = job.entry.product.slug;
    if (report_installed(report_, slug, result, "tarnvale install " + slug + " --allow-downgrade"))
      ++tally_.installed;
    else if (!result && result.error().kind == ErrorKind::Paused)
      ++tally_.paused;
  }

  Report& report_;
  engine::Engine& engine_;
  account::Account& account_;
  const std::string& platform_;
  const InstallRunOptions options_;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::size_t started_ = 0, taken_ = 0;  // the jobs started, and those whose end was reported
  std::optional<std::size_t> room_checked_for_;
  bool room_beside_previous_ = false;
  InstallTally tally_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

InstallTally install_in_turn(Report& report, engine::Engine& engine, account::Account& account,
                             const std::vector<LibraryEntry>& entries, const std::string& platform,
                             const InstallRunOptions& options) {
  return Run(report, engine, account, entries, platform, options).go();
}

}  // namespace ta::cli
