#pragma once
// The transfer jobs the window lists: one per file sent or received. Every
// operation locks the list for its own duration only.

#include <cstdint>
#include <string>

#include "state/app_state.h"

namespace sending {

// The outcome a creator reports when a job ends.
struct JobOutcome {
  bool ok = false;
  std::string text;
};

inline JobOutcome job_succeeded(std::string text) { return {true, std::move(text)}; }
inline JobOutcome job_failed(std::string text) { return {false, std::move(text)}; }

// Most jobs kept when a new one is added; running and waiting jobs are never
// dropped.
inline constexpr std::size_t JOB_RETENTION = 6;

// A running job with `done` 0; its id comes from the process-wide counter
// (1, 2, 3, ... shared by both directions).
std::uint64_t add_job(const state::StatePtr& state, const std::string& dir,
                      const std::string& label, std::uint64_t total);

// A job queued behind other transfers: state "waiting" until start_job.
std::uint64_t add_waiting_job(const state::StatePtr& state, const std::string& dir,
                              const std::string& label, std::uint64_t total);
void start_job(const state::StatePtr& state, std::uint64_t id);
// Back to "waiting" (a download that waits for the service again).
void wait_job(const state::StatePtr& state, std::uint64_t id);

// The setters do nothing for an id that is not in the list.
void set_job_total(const state::StatePtr& state, std::uint64_t id, std::uint64_t total);
// `done` = base + position: the bytes handed over within the current request on
// top of that request's starting offset.
void set_job_done(const state::StatePtr& state, std::uint64_t id, std::uint64_t base,
                  std::uint64_t position);
void set_job_received(const state::StatePtr& state, std::uint64_t id, std::uint64_t bytes);

// Success: state "done" and done = total. Failure: state "failed", done kept.
void finish_job(const state::StatePtr& state, std::uint64_t id, const JobOutcome& outcome);

// Gone from the list, as if it never was (a download that ended with its sign-in).
void remove_job(const state::StatePtr& state, std::uint64_t id);

}  // namespace sending
