/*
 * Prints the version when the only argument is --version; otherwise runs the app.
 */
#include <string_view>

#include "app/setup.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") return app::print_version();
  return app::run_main();
}
