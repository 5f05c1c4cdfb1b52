/*
 * Gives the self-update its restart: launch_arguments reads back the arguments this process was
 * started with, and replace_process executes a program with given arguments in this process's
 * place, returning only when that fails.
 */
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "base/c_strings.h"
#include "updater/updater.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace updater {

std::vector<std::string> launch_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends in a NUL: "prog\0-x\0" gives "prog" and "-x", and the loop stops after the
  // final NUL without adding an empty argument.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The first entry is the program's own path; replace_process puts its program there itself.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

base::Status replace_process(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv = base::c_string_pointers(owned);
  // Nothing of this process's files reaches the new program; a failed exec
  // leaves them open.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(argv[0], argv.data());
  // Reached only when execv failed.
  return base::error("couldn't start " + program.string() + ": " + base::os_error_text(errno));
}

}  // namespace updater
