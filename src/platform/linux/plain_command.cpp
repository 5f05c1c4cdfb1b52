#include "platform/linux/plain_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

namespace platform {
namespace {

// Builtins and reserved words of dash and of bash as sh: a first word among
// these is the shell's own, never a program on the path.
constexpr std::string_view SHELL_WORDS[] = {
    ".",        ":",       "[",        "alias",    "bg",       "bind",     "break",    "builtin",
    "caller",   "case",    "cd",       "chdir",    "command",  "compgen",  "complete", "compopt",
    "continue", "coproc",  "declare",  "dirs",     "disown",   "do",       "done",     "echo",
    "elif",     "else",    "enable",   "esac",     "eval",     "exec",     "exit",     "export",
    "false",    "fc",      "fg",       "fi",       "for",      "function", "getopts",  "hash",
    "help",     "history", "if",       "in",       "jobs",     "kill",     "let",      "local",
    "logout",   "mapfile", "popd",     "printf",   "pushd",    "pwd",      "read",     "readarray",
    "readonly", "return",  "select",   "set",      "shift",    "shopt",    "source",   "suspend",
    "test",     "then",    "time",     "times",    "trap",     "true",     "type",     "typeset",
    "ulimit",   "umask",   "unalias",  "unset",    "until",    "wait",     "while",
};

bool is_shell_word(std::string_view word) {
  return std::find(std::begin(SHELL_WORDS), std::end(SHELL_WORDS), word) != std::end(SHELL_WORDS);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters that mean nothing to sh anywhere in a word.
bool is_plain_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ',': case ':': case '+': case '@': case '%': case '=':
      return true;
    default:
      return false;
  }
}

bool is_variable_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Variables the shell sets for itself even when they come in the environment.
bool shell_sets(std::string_view name) { return name == "IFS" || name == "OPTIND" || name == "PPID"; }

bool same_file(const char* a, const struct stat& b) {
  struct stat st{};
  return stat(a, &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

}  // namespace

std::optional<std::vector<std::string>> plain_command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    if (is_blank(command[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < command.size() && !is_blank(command[i])) {
      if (!is_plain_char(command[i])) return std::nullopt;
      ++i;
    }
    words.emplace_back(command.substr(start, i - start));
  }
  // "a=b" in front is an assignment; bash reads "%1" as a job.
  if (words.empty() || words[0].find_first_of("=%") != std::string::npos || is_shell_word(words[0]))
    return std::nullopt;
  return words;
}

std::optional<std::vector<std::string>> shell_environment(char** inherited, const std::string& folder) {
  const char* here = folder.empty() ? "." : folder.c_str();
  struct stat target{};
  if (stat(here, &target) != 0) return std::nullopt;
  std::vector<std::string> env;
  std::set<std::string_view> names;
  std::optional<std::string_view> pwd;
  bool has_path = false;
  for (char** e = inherited; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || !is_variable_name(entry.substr(0, eq))) continue;
    std::string_view name = entry.substr(0, eq);
    if (!names.insert(name).second || shell_sets(name)) return std::nullopt;
    // dash reads "%" in PATH as a note on the folder before it.
    if (name == "PATH" && entry.find('%') != std::string_view::npos) return std::nullopt;
    if (name == "PATH") has_path = true;
    if (name == "PWD") {
      pwd = entry.substr(eq + 1);
      continue;
    }
    env.emplace_back(entry);
  }
  if (!has_path) return std::nullopt;
  // The shell keeps an inherited PWD that names its folder, else asks for the
  // folder's real path.
  std::string kept(pwd.value_or(""));
  if (kept.empty() || kept[0] != '/' || !same_file(kept.c_str(), target)) {
    char real[PATH_MAX];
    if (!realpath(here, real)) return std::nullopt;
    kept = real;
  }
  env.push_back("PWD=" + kept);
  return env;
}

}  // namespace platform
