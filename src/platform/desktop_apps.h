#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// One app of the desktop's application menu.
struct StartMenuApp {
  std::string name;      // what the menu shows
  std::string alt_name;  // another name it is found by (its executable); may be empty
  std::string app_id;    // the desktop's id of the app; may be empty
  std::string path;      // where the entry lives; may be empty
};

// The apps the desktop offers to start.
class DesktopApps {
 public:
  virtual ~DesktopApps() = default;
  // The menu's apps sorted by name; an empty list when none can be found. May be slow.
  virtual std::vector<StartMenuApp> find_start_menu_shortcuts() = 0;
  // Starts the app; an error text when it could not be started. Blocks.
  virtual base::Status launch(const StartMenuApp& app) = 0;
};

// Whether name a sorts before name b: both lower-cased (full Unicode), then
// compared byte by byte.
bool compare_names(const std::string& a, const std::string& b);

// Sorts by compare_names (stable) and keeps the first of names equal but for
// ASCII case.
void sort_start_menu_apps(std::vector<StartMenuApp>& apps);

// The program an entry's command line starts, as the line names it (a path or
// a bare name), looked for past the wrappers named below.
struct ExecProgram {
  std::string word;
  // Its place among the line's words; none when it is named inside one of
  // them (a shell line, flatpak's --command).
  std::optional<std::size_t> index;
};
std::optional<ExecProgram> exec_program(const std::vector<std::string>& argv);

// The file name of the program an entry's command line starts, looked for past
// the wrappers that start another program (env, nice, sh -c …, flatpak run
// --command=…); none when the line starts nothing it names (gtk-launch,
// xdg-open, flatpak run without --command, a shell line with more than one command).
std::optional<std::string> exec_program_name(const std::vector<std::string>& argv);

}  // namespace platform
