// The test programs end the way the program does: loops started on detached
// threads run until the process ends, so no static destructor or library
// clean-up may run under them. Leaks are still looked for first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_LEAK_CHECK 1
#endif
#endif

#ifdef VANTREL_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int code = RUN_ALL_TESTS();
#ifdef VANTREL_LEAK_CHECK
  // Ends the process with the sanitizer's exit code when something leaked.
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(code);
}
