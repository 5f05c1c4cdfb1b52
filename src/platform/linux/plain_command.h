#pragma once
// A command line that /bin/sh would run as one program, found on the search
// path, with its words as arguments and nothing else done: started directly,
// it costs no shell. Everything else still goes through the shell.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of a plain command: only blanks and characters the shell gives no
// meaning to, no assignment in front, and a first word that names no shell
// builtin or reserved word. None for anything else (also for a blank line).
std::optional<std::vector<std::string>> plain_command_words(std::string_view command);

// The environment the shell hands its programs when started with `inherited`
// in `folder` (empty: this process's folder): entries whose name is no shell
// variable name are dropped and PWD names the folder. None when the shell
// would do more (no PATH, "%" in PATH, a name given twice, IFS, OPTIND or
// PPID given).
std::optional<std::vector<std::string>> shell_environment(char** inherited, const std::string& folder);

}  // namespace platform
