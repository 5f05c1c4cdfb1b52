vantrel_test(harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp
  LIBS vantrel_base
  LABELS integration)
target_compile_definitions(harness_test PRIVATE HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_test vantrel-harness)
