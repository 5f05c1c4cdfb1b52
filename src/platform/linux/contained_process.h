#pragma once
// Programs started so that everything they start stays within reach. The
// program runs in a session of its own as a child subreaper: a process below
// it whose parent ends is handed to it, not to init, whatever group or
// session that process moved to. It gets standard input, output and error
// and no other descriptor of this process, and every signal at its default.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct ContainedStart {
  // Tried in order until one starts, as execvp tries the search path (a
  // script without "#!" is not handed to a shell).
  std::vector<std::string> paths;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int in_fd = -1;  // -1: /dev/null
  int out_fd = -1;
  int err_fd = -1;
  std::string folder;  // empty: this process's
};

// The paths execvp tries for `program` on the search path of this process.
std::vector<std::string> search_path_candidates(const std::string& program);

// Starts the program; 0 with its id in `pid`, or the errno of the failure.
int start_contained(pid_t& pid, const ContainedStart& start);

// Ends `top`, a program started above and not yet reaped, with every process
// below it; the caller reaps `top`. Whether anything below it was running.
bool end_process_tree(pid_t top);

}  // namespace platform
