#include "cli/workers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_error.h"

namespace kelbo::cli {
namespace {

// Extracts `part` of track `index` with `tools`, made on first use. Nothing
// is thrown out of a worker: running out of memory, the one exception the
// run can meet (std::bad_alloc, or a length_error from a string), is that
// file's failure, and the worker's tools are made again for the next file.
TrackReport extract_guarded(const RunContext& context, int index, PlanPart part,
                            std::optional<WorkerTools>& tools,
                            const std::function<void()>& output_ready = {}) {
  try {
    if (!tools) {
      tools.emplace(context.stop);
    }
    return extract_part(context, index, part, *tools, output_ready);
  } catch (...) {
    tools.reset();
    return {.status = Status::no_memory(), .part = part};
  }
}

// Extracts the files of track `index` one after another, each on its own:
// one that fails does not keep the next from being tried, so that every
// file that is not written is reported by its own name. Only a stop ends
// the track early, after the file it interrupted. `output_ready` (where
// set) goes to every file, so that the first to open its output, or to fail
// at it, lets the next track open its own, even where an earlier file of
// the track failed before it got so far; a later call must do nothing.
TrackReports extract_parts(const RunContext& context, int index, std::optional<WorkerTools>& tools,
                           const std::function<void()>& output_ready = {}) {
  TrackReports reports;
  for (const PlanPart part : output_parts(index, context.split)) {
    TrackReport& report = reports.parts[reports.count];
    report = extract_guarded(context, index, part, tools, output_ready);
    ++reports.count;
    if (report.status.failure == Failure::interrupted) {
      break;
    }
  }
  return reports;
}

// Whether a file failed for want of something other tracks running at the
// same time were also using: room on the disk (or the quota), descriptors,
// or memory. Alone, it may yet succeed.
bool failed_for_lack_of_resources(const TrackReport& report) {
  switch (report.status.failure) {
    case Failure::create:
    case Failure::write:
    case Failure::replace:
    case Failure::no_memory:
      break;
    case Failure::none:
    case Failure::read:
    case Failure::interrupted:
    case Failure::unsafe_link:
      return false;
  }
  return platform::is_shortage(report.status.code);
}

// Whether any file of a track failed so.
bool any_failed_for_lack_of_resources(const TrackReports& reports) {
  return std::ranges::any_of(reports.tried(), failed_for_lack_of_resources);
}

// Tries each file of track `index` that failed for lack of resources once
// more, alone, and reports it anew. The track's files that were written are
// kept as they are: neither written nor reported again.
void retry_short_files(const RunContext& context, int index, std::optional<WorkerTools>& tools,
                       TrackReports& reports) {
  for (TrackReport& report : reports.tried()) {
    if (context.stop.stop_requested()) {
      return;
    }
    if (failed_for_lack_of_resources(report)) {
      report = extract_guarded(context, index, report.part, tools);
    }
  }
}

void extract_in_order(const RunContext& context, TrackRange tracks,
                      const TrackCallbacks& callbacks) {
  std::optional<WorkerTools> tools;
  for (int index = tracks.first_index; index < tracks.end_index && !context.stop.stop_requested();
       ++index) {
    callbacks.started(index);
    const TrackReports reports = extract_parts(context, index, tools);
    callbacks.finished(index, reports.tried());
  }
}

// The tracks' progress, shared by the workers and the reporting thread.
//
// Workers claim tracks in order and open their outputs in that order too
// (one at a time, under opening_), so that where the disk has room for
// only some files, the earlier tracks reserve it first, as with one worker.
// A track with a file that failed for lack of room, descriptors or memory
// while another track was being extracted is marked to be tried again: the
// reporting thread tries those files itself once every worker has ended
// (their stacks and buffers are then gone too), so that more workers never
// write fewer files than one would.
class Board {
 public:
  enum class State { waiting, running, done, to_retry, abandoned };

  Board(const RunContext& context, TrackRange tracks)
      : context_(context),
        tracks_(tracks),
        states_(static_cast<std::size_t>(tracks.count())),
        reports_(states_.size()),
        in_progress_(states_.size()),
        overlapped_(states_.size()) {}

  // The work of one thread: claim the next track, extract it, post the
  // report.
  void work() {
    std::optional<WorkerTools> tools;
    for (;;) {
      std::unique_lock opening(opening_);
      int index = 0;
      {
        const std::lock_guard lock(mutex_);
        if (next_ >= tracks_.end_index) {
          return;
        }
        index = next_++;
        state(index) = context_.stop.stop_requested() ? State::abandoned : State::running;
        if (state(index) == State::running) {
          start(index);
        }
      }
      changed_.notify_all();
      if (state_of(index) == State::abandoned) {
        continue;
      }
      const auto let_next_open = [&opening] {
        if (opening.owns_lock()) {
          opening.unlock();
        }
      };
      TrackReports reports = extract_parts(context_, index, tools, let_next_open);
      let_next_open();
      {
        const std::lock_guard lock(mutex_);
        --running_;
        in_progress_[slot(index)] = false;
        state(index) = overlapped_[slot(index)] && any_failed_for_lack_of_resources(reports)
                           ? State::to_retry
                           : State::done;
        reports_[slot(index)] = std::move(reports);
      }
      changed_.notify_all();
    }
  }

  // Blocks until a worker has claimed track `index`; says whether it runs it.
  State wait_claimed(int index, const std::function<void()>& waiting) {
    std::unique_lock lock(mutex_);
    wait(lock, waiting, [&] { return state(index) != State::waiting; });
    return state(index);
  }

  // Blocks until track `index`, which is running, is done or to be tried
  // again; returns its files' reports and says which.
  TrackReports wait_done(int index, const std::function<void()>& waiting, bool& to_retry) {
    std::unique_lock lock(mutex_);
    wait(lock, waiting,
         [&] { return state(index) == State::done || state(index) == State::to_retry; });
    to_retry = state(index) == State::to_retry;
    return reports_[slot(index)];
  }

 private:
  // Waits until `done`, calling `waiting` (unlocked) every k_waiting_interval
  // where it is set.
  template <typename Done>
  void wait(std::unique_lock<std::mutex>& lock, const std::function<void()>& waiting, Done done) {
    if (!waiting) {
      changed_.wait(lock, done);
      return;
    }
    while (!changed_.wait_for(lock, k_waiting_interval, done)) {
      lock.unlock();
      waiting();
      lock.lock();
    }
  }

  [[nodiscard]] std::size_t slot(int index) const {
    return static_cast<std::size_t>(index - tracks_.first_index);
  }
  State& state(int index) { return states_[slot(index)]; }
  State state_of(int index) {
    const std::lock_guard lock(mutex_);
    return state(index);
  }
  // Marks track `index` as running (under mutex_), and it and every track
  // running beside it as having overlapped another.
  void start(int index) {
    if (running_ > 0) {
      for (std::size_t i = 0; i < in_progress_.size(); ++i) {
        overlapped_[i] = overlapped_[i] || in_progress_[i];
      }
      overlapped_[slot(index)] = true;
    }
    in_progress_[slot(index)] = true;
    ++running_;
  }

  const RunContext& context_;
  const TrackRange tracks_;
  std::mutex opening_;  // held by a worker from its claim until its output is open
  std::mutex mutex_;    // guards everything below
  std::condition_variable changed_;
  int next_ = tracks_.first_index;
  int running_ = 0;
  std::vector<State> states_;
  std::vector<TrackReports> reports_;
  std::vector<bool> in_progress_;
  std::vector<bool> overlapped_;
};

// Waits for the worker threads to end.
void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

// Joins the worker threads when it goes, also when the reporting thread
// leaves by an exception (running out of memory for a message), so that no
// thread is left joinable.
class JoinAll {
 public:
  explicit JoinAll(std::vector<std::thread>& threads) : threads_(threads) {}
  ~JoinAll() { join_all(threads_); }
  JoinAll(const JoinAll&) = delete;
  JoinAll& operator=(const JoinAll&) = delete;

 private:
  std::vector<std::thread>& threads_;
};

}  // namespace

void extract_tracks(const RunContext& context, TrackRange tracks, int jobs,
                    const TrackCallbacks& callbacks) {
  const int workers = std::max(1, std::min(jobs, tracks.count()));
  if (workers == 1 && !callbacks.waiting) {
    extract_in_order(context, tracks, callbacks);
    return;
  }

  Board board(context, tracks);
  std::optional<WorkerTools> retry_tools;  // made only if a track is tried again
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  {
    const JoinAll join(threads);
    for (int i = 0; i < workers; ++i) {
      try {
        threads.emplace_back([&board] { board.work(); });
      } catch (const std::exception&) {
        break;  // no more threads (or memory for one): work with those we have
      }
    }
    if (threads.empty()) {
      extract_in_order(context, tracks, callbacks);
      return;
    }

    for (int index = tracks.first_index; index < tracks.end_index; ++index) {
      // Tracks are claimed in order, so once one is abandoned (the stop flag
      // came first) every later one is too.
      if (board.wait_claimed(index, callbacks.waiting) == Board::State::abandoned) {
        break;
      }
      callbacks.started(index);
      bool to_retry = false;
      TrackReports reports = board.wait_done(index, callbacks.waiting, to_retry);
      if (to_retry && !context.stop.stop_requested()) {
        // Alone now: every other track has ended, and so has every worker.
        join_all(threads);
        retry_short_files(context, index, retry_tools, reports);
      }
      callbacks.finished(index, reports.tried());
    }
  }
}

}  // namespace kelbo::cli
