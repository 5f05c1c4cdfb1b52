# The command runner over the real /bin/sh: exit codes, time limits that end
# the whole process group, background children holding the pipes, and the
# bounded output tail.
vantrel_test(runner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_test.cpp
  LIBS vantrel_platform_linux
  LABELS unit)

# Plain commands started without the shell: which ones, their environment,
# and the same results as through /bin/sh.
vantrel_test(runner_plain_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_plain_test.cpp
  LIBS vantrel_platform_linux
  LABELS unit)
