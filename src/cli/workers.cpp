#include "cli/workers.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelbo::cli {
namespace {

void extract_in_order(const RunContext& context, TrackRange tracks,
                      const TrackCallbacks& callbacks) {
  WorkerTools tools(context.stop);
  for (int index = tracks.first_index; index < tracks.end_index && !context.stop.stop_requested();
       ++index) {
    callbacks.started(index);
    callbacks.finished(index, extract_track(context, index, tools));
  }
}

// The tracks' progress, shared by the workers and the reporting thread.
class Board {
 public:
  enum class State { waiting, running, done, abandoned };

  Board(const RunContext& context, TrackRange tracks)
      : context_(context),
        tracks_(tracks),
        states_(static_cast<std::size_t>(tracks.count())),
        reports_(states_.size()) {}

  // The work of one thread: claim the next track, extract it, post the report.
  void work() {
    WorkerTools tools(context_.stop);
    for (;;) {
      int index = 0;
      {
        const std::lock_guard lock(mutex_);
        if (next_ >= tracks_.end_index) {
          return;
        }
        index = next_++;
        state(index) = context_.stop.stop_requested() ? State::abandoned : State::running;
      }
      changed_.notify_all();
      if (state_of(index) == State::abandoned) {
        continue;
      }
      TrackReport report = extract_track(context_, index, tools);
      {
        const std::lock_guard lock(mutex_);
        reports_[slot(index)] = report;
        state(index) = State::done;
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

  // Blocks until track `index`, which is running, is done; returns its report.
  TrackReport wait_done(int index, const std::function<void()>& waiting) {
    std::unique_lock lock(mutex_);
    wait(lock, waiting, [&] { return state(index) == State::done; });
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

  const RunContext& context_;
  const TrackRange tracks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = tracks_.first_index;
  std::vector<State> states_;
  std::vector<TrackReport> reports_;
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
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([&board] { board.work(); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads for us: work with those we have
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
    callbacks.finished(index, board.wait_done(index, callbacks.waiting));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

}  // namespace kelbo::cli
