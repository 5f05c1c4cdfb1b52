vantrel_test(harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp
  LIBS vantrel_base
  LABELS integration
  PRIVATE_BUS)
target_compile_definitions(harness_test PRIVATE HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_test vantrel-harness)

vantrel_test(harness_send_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_send_test.cpp
  LIBS vantrel_base vantrel_fake_service
  LABELS integration
  PRIVATE_BUS)
target_compile_definitions(harness_send_test PRIVATE HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_send_test vantrel-harness)

vantrel_test(harness_short_work_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_short_work_test.cpp
  LIBS vantrel_config vantrel_fake_service
  LABELS integration
  PRIVATE_BUS)
target_compile_definitions(harness_short_work_test PRIVATE HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_short_work_test vantrel-harness)
