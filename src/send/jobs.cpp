/*
 * Keeps the shared list of transfer jobs in state->jobs, locking it for each call only. Ids come
 * from an atomic counter that starts at 1, so they stay distinct even though they are taken before
 * the lock. Adding a job drops the oldest finished ones, and every change to a job goes through
 * change_job, which skips ids no longer listed. A job moves between waiting and running, and
 * finish_job sets it to done or failed.
 */
#include "send/jobs.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace sending {
namespace {

std::atomic<std::uint64_t> NEXT_JOB_ID{1};

TransferJob* find_job(std::vector<TransferJob>& jobs, std::uint64_t id) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [id](const TransferJob& j) { return j.id == id; });
  return it == jobs.end() ? nullptr : &*it;
}

template <class Change>
void change_job(const state::StatePtr& state, std::uint64_t id, Change change) {
  auto jobs = state->jobs.lock();
  if (TransferJob* job = find_job(*jobs, id)) change(*job);
}

std::uint64_t add_job_in(const state::StatePtr& state, const std::string& dir,
                         const std::string& label, std::uint64_t total, const char* first_state) {
  std::uint64_t id = NEXT_JOB_ID.fetch_add(1);
  auto jobs = state->jobs.lock();
  // Trimming is decided before the push and only happens when the list already held JOB_RETENTION
  // jobs. With 6 jobs, 2 of them done, the push makes 7 and the first done job goes, leaving 6.
  // When every job is running or waiting, nothing is dropped and the list grows.
  bool trim = jobs->size() >= JOB_RETENTION;
  jobs->push_back(TransferJob{id, dir, label, 0, total, first_state, ""});
  while (trim && jobs->size() > JOB_RETENTION) {
    auto finished = std::find_if(jobs->begin(), jobs->end(), [](const TransferJob& j) {
      return j.state != "running" && j.state != "waiting";
    });
    if (finished == jobs->end()) break;
    jobs->erase(finished);
  }
  return id;
}

}  // namespace

std::uint64_t add_job(const state::StatePtr& state, const std::string& dir,
                      const std::string& label, std::uint64_t total) {
  return add_job_in(state, dir, label, total, "running");
}

std::uint64_t add_waiting_job(const state::StatePtr& state, const std::string& dir,
                              const std::string& label, std::uint64_t total) {
  return add_job_in(state, dir, label, total, "waiting");
}

void start_job(const state::StatePtr& state, std::uint64_t id) {
  change_job(state, id, [](TransferJob& j) {
    // Only a waiting job changes, so a finished job is never revived.
    if (j.state == "waiting") j.state = "running";
  });
}

void wait_job(const state::StatePtr& state, std::uint64_t id) {
  change_job(state, id, [](TransferJob& j) {
    // Only a running job changes; a done or failed job keeps its state.
    if (j.state == "running") j.state = "waiting";
  });
}

void set_job_total(const state::StatePtr& state, std::uint64_t id, std::uint64_t total) {
  change_job(state, id, [&](TransferJob& j) { j.total = total; });
}

void set_job_done(const state::StatePtr& state, std::uint64_t id, std::uint64_t base,
                  std::uint64_t position) {
  change_job(state, id, [&](TransferJob& j) { j.done = base + position; });
}

void set_job_received(const state::StatePtr& state, std::uint64_t id, std::uint64_t bytes) {
  change_job(state, id, [&](TransferJob& j) { j.done = bytes; });
}

void finish_job(const state::StatePtr& state, std::uint64_t id, const JobOutcome& outcome) {
  change_job(state, id, [&](TransferJob& j) {
    if (outcome.ok) {
      j.state = "done";
      // On success the progress is forced to the total, whatever was last reported.
      j.done = j.total;
    } else {
      j.state = "failed";
    }
    j.message = outcome.text;
  });
}

void remove_job(const state::StatePtr& state, std::uint64_t id) {
  auto jobs = state->jobs.lock();
  // Erases every entry with this id; an unknown id leaves the list unchanged.
  jobs->erase(std::remove_if(jobs->begin(), jobs->end(), [id](const TransferJob& j) { return j.id == id; }),
              jobs->end());
}

}  // namespace sending
