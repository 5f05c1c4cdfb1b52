/*
 * Finds the program a desktop entry's command line starts, and orders menu apps by name.
 * exec_program walks the words from the front. It skips env-style assignments and pass-through
 * wrappers, re-splits a shell's -c line with shell_words, or takes flatpak's --command, and it
 * stops at the first word that is none of these. exec_program_name keeps only the file name of
 * that word.
 */
#include "platform/desktop_apps.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace platform {

namespace {

// Everything after the last '/'; a word ending in '/' gives an empty name, which exec_program
// treats as starting nothing.
std::string file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Programs that run the program named after their own options; each with its
// short options that take the next word as their value.
struct PassThrough {
  std::string_view name;
  std::string_view value_options;
};
constexpr PassThrough PASS_THROUGH[] = {
    {"env", "uCS"},      {"nice", "n"},       {"ionice", "cnp"},       {"nohup", ""},
    {"setsid", ""},      {"pkexec", ""},      {"firejail", ""},        {"prime-run", ""},
    {"optirun", ""},     {"primusrun", ""},   {"gamemoderun", ""},     {"mangohud", ""},
    {"torsocks", ""},    {"dbus-launch", ""}, {"dbus-run-session", ""}};

constexpr std::string_view SHELLS[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh"};

// Programs that start an app by its id or a file, naming no program themselves.
constexpr std::string_view LAUNCHERS[] = {"gtk-launch", "xdg-open", "gio",       "kioclient",
                                          "kioclient5", "kde-open", "kde-open5", "exo-open",
                                          "snap",       "flatpak-spawn"};

template <class List>
bool listed(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// Shell-style NAME=value: a non-empty name of ASCII letters, digits and '_' that does not start
// with a digit, so "FOO_1=x" counts while "1A=x" and "=x" do not.
bool is_assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The place of the first word past the options that start at `from`.
std::size_t past_options(const std::vector<std::string>& words, std::size_t from, std::string_view value_options) {
  // "--" is consumed and ends the options; a two-character option listed in `value_options` also
  // swallows the next word, so nice -n 10 prog stops at prog, while -n10 is taken as one word.
  while (from < words.size() && is_option(words[from])) {
    const std::string& w = words[from++];
    if (w == "--") break;
    if (w.size() == 2 && value_options.find(w[1]) != std::string_view::npos) ++from;
  }
  return from;
}

// The words of a shell line that runs one simple command; none for anything more.
std::optional<std::vector<std::string>> shell_words(std::string_view line) {
  // Any shell metacharacter means more than one simple command, so the line is refused instead of
  // being split.
  if (line.find_first_of(";|&<>()$`\\\n{}") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  // Quotes only group characters and are dropped: a 'b c' gives {a, b c}; '' still yields an empty
  // word because it sets in_word, and an unclosed quote refuses the whole line.
  for (char c : line) {
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) return std::nullopt;
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The line a shell is given with -c; none when it runs a script or nothing.
std::optional<std::string> shell_line(const std::vector<std::string>& words, std::size_t from) {
  bool line_follows = false;
  // Any short option containing 'c' (-c, -ec, -lc) makes the first word after the options the
  // line; long options never do.
  for (; from < words.size() && is_option(words[from]); ++from)
    if (words[from][1] != '-' && words[from].find('c') != std::string::npos) line_follows = true;
  if (!line_follows || from >= words.size()) return std::nullopt;
  return words[from];
}

// flatpak run names its app's program only through --command.
std::optional<std::string> flatpak_program(const std::vector<std::string>& words, std::size_t from) {
  if (from >= words.size() || words[from] != "run") return std::nullopt;
  constexpr std::string_view COMMAND = "--command=";
  // Only the options right after run are searched, in both the --command=prog and --command prog
  // forms; reaching the app id ends the search with none.
  for (std::size_t i = from + 1; i < words.size() && is_option(words[i]); ++i) {
    if (words[i].starts_with(COMMAND)) return words[i].substr(COMMAND.size());
    if (words[i] == "--command" && i + 1 < words.size()) return words[i + 1];
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExecProgram> exec_program(const std::vector<std::string>& argv) {
  std::vector<std::string> words = argv;
  bool nested = false;  // inside a shell line: no word of `argv` itself
  std::size_t at = 0;
  bool assignments = false;  // after env, and in a shell line: NAME=value words come first
  // Bounded at 64 steps, after which the result is none. Example: {env, FOO=1, sh, -c, "exec
  // /usr/bin/app"} skips env and FOO=1, re-splits the line, skips exec and returns /usr/bin/app
  // with no index.
  for (int hops = 0; hops < 64 && at < words.size(); ++hops) {
    const std::string& word = words[at];
    if (assignments && (is_assignment(word) || word == "exec")) {
      ++at;
      continue;
    }
    std::string name = file_name(word);
    if (name.empty() || listed(LAUNCHERS, name)) return std::nullopt;
    if (name == "flatpak") {
      auto inner = flatpak_program(words, at + 1);
      if (!inner) return std::nullopt;
      return ExecProgram{*inner, std::nullopt};
    }
    if (listed(SHELLS, name)) {
      auto line = shell_line(words, at + 1);
      auto inner = line ? shell_words(*line) : std::nullopt;
      if (!inner) return std::nullopt;
      words = std::move(*inner);
      nested = true;
      at = 0;
      assignments = true;
      continue;
    }
    auto wrapper = std::find_if(std::begin(PASS_THROUGH), std::end(PASS_THROUGH),
                                [&](const PassThrough& p) { return p.name == name; });
    if (wrapper == std::end(PASS_THROUGH))
      return ExecProgram{word, nested ? std::nullopt : std::optional<std::size_t>(at)};
    at = past_options(words, at + 1, wrapper->value_options);
    // Only env is followed by NAME=value words; after other wrappers, a word that looks like an
    // assignment is taken as the program.
    assignments = name == "env";
  }
  return std::nullopt;
}

std::optional<std::string> exec_program_name(const std::vector<std::string>& argv) {
  auto program = exec_program(argv);
  if (!program) return std::nullopt;
  return file_name(program->word);
}

bool compare_names(const std::string& a, const std::string& b) {
  return base::to_lower_unicode(a) < base::to_lower_unicode(b);
}

// The sort is stable, so among equal lower-cased names the first in input order is kept. Repeats
// are checked only against the last kept app, so a repeat is dropped only when the sort puts it
// next to its twin.
void sort_start_menu_apps(std::vector<StartMenuApp>& apps) {
  std::stable_sort(apps.begin(), apps.end(),
                   [](const StartMenuApp& a, const StartMenuApp& b) { return compare_names(a.name, b.name); });
  std::vector<StartMenuApp> kept;
  for (auto& app : apps)
    if (kept.empty() || !base::ascii_iequals(kept.back().name, app.name)) kept.push_back(std::move(app));
  apps = std::move(kept);
}

}  // namespace platform
