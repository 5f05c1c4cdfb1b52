/*
 * Lists and reads processes from a proc-style folder held in root_. list_ids keeps each numeric
 * entry and pairs its pid with the entry's inode. read_process names the process from the exe
 * link, else the first argument, else comm, and adds the argument list only when details is asked.
 * read_program gives just the exe link. Each read stands alone, so a process that exits mid-read
 * gives empty or nullopt results rather than an error.
 */
#include "platform/linux/processes_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/utf8.h"

namespace platform {
namespace {

// Reads until at least `limit` bytes are held or the file ends; the last read can overshoot, which
// substr trims. With limit 64, one 4096-byte read keeps the first 64. A failed open gives an empty
// string.
std::string read_small_file(const std::string& path, std::size_t limit) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out.substr(0, limit);
}

std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> exe_path(const std::string& dir) {
  char buf[4096];
  // A failed readlink gives nullopt, for example when access is denied, the process is gone, or
  // there is no exe link.
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view DELETED = " (deleted)";
  // The kernel appends " (deleted)" to the link of a removed executable; dropping it keeps the
  // name the same as before the file went away.
  if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
  return base::utf8_lossy(path);
}

std::vector<std::string> command_line(const std::string& dir) {
  std::string raw = read_small_file(dir + "/cmdline", 65536);
  std::vector<std::string> args;
  std::size_t start = 0;
  // Arguments are each ended by a NUL, and the final NUL ends the loop without adding an empty
  // argument: "ls\0-l\0" gives {"ls", "-l"}. Text without a trailing NUL still yields its last
  // piece.
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(base::utf8_lossy(std::string_view(raw).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

}  // namespace

std::vector<ProcessId> ProcProcesses::list_ids() {
  std::vector<ProcessId> ids;
  DIR* d = opendir(root_.c_str());
  if (!d) return ids;
  while (dirent* e = readdir(d)) {
    // Only names starting with 1 to 9 can be pids, which skips dot entries, "self" and names with
    // a leading zero.
    if (*e->d_name < '1' || *e->d_name > '9') continue;
    char* end = nullptr;
    long long pid = std::strtoll(e->d_name, &end, 10);
    // Names with non-digit characters after the first one are rejected; the readdir inode is kept
    // with the pid as the process's instance.
    if (!*end && pid > 0) ids.push_back({pid, static_cast<std::uint64_t>(e->d_ino)});
  }
  closedir(d);
  return ids;
}

std::optional<ProcessInfo> ProcProcesses::read_process(std::int64_t pid, bool details) {
  std::string dir = root_.string() + "/" + std::to_string(pid);
  ProcessInfo p;
  p.pid = pid;
  p.exe_path = exe_path(dir);
  std::vector<std::string> args = command_line(dir);
  // The exe link wins for the name; args[0] is used only when the link can't be read, and comm
  // only when both fail.
  if (p.exe_path) {
    p.name = base_name(*p.exe_path);
  } else if (!args.empty() && !args[0].empty()) {
    p.name = base_name(args[0]);
  } else {
    std::string comm = read_small_file(dir + "/comm", 64);
    // comm ends in a newline; if it is empty too, nothing names the process and it is left out.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.empty()) return std::nullopt;
    p.name = base::utf8_lossy(comm);
  }
  if (details) p.command_line = std::move(args);
  return p;
}

std::optional<std::string> ProcProcesses::read_program(std::int64_t pid) {
  return exe_path(root_.string() + "/" + std::to_string(pid));
}

}  // namespace platform
