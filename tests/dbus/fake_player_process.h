#pragma once
// Runs fake_mpris_player as a child process and drives it over its standard
// input (see fake_mpris_player.cpp for the commands).

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace testing_mpris {

class FakePlayer {
 public:
  // Starts the player and waits until it owns its name; ok() tells whether it did.
  FakePlayer(const std::string& program, std::vector<std::string> args)
      : child_(program, std::move(args)) {
    ready_ = child_.started() && child_.read_line(ANSWER_GUARD) == "ready";
  }

  ~FakePlayer() { stop(); }
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  // How long an answer may take before the player counts as hung: a command
  // with megabytes of text takes its time on a loaded machine.
  static constexpr std::chrono::minutes ANSWER_GUARD{1};

  bool ok() const { return ready_; }

  // Sends one command and waits for its "ok" (its signals are on the bus by then).
  bool send(const std::string& command) { return query(command) == "ok"; }

  // Sends one command and gives its whole answer line ("ok" or "ok <value>").
  std::string query(const std::string& command) {
    if (!child_.send_line(command)) return {};
    return child_.read_line(ANSWER_GUARD);
  }

  // Ends the player and waits for it.
  void stop() {
    child_.send_line("quit");
    child_.close_input();
    child_.wait();
  }

 private:
  testing_child::ChildProcess child_;
  bool ready_ = false;
};

}  // namespace testing_mpris
