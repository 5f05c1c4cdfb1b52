# The command runner over the real /bin/sh: exit codes, time limits that end
# the whole process group, background children holding the pipes, and the
# bounded output tail.
vantrel_test(runner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_test.cpp
  LIBS vantrel_platform_linux
  LABELS unit)
