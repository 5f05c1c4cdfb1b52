vantrel_test(harness_automations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_automations_test.cpp
  LIBS vantrel_config vantrel_fake_service
  LABELS integration
  # The fake long-poll hands a page to whichever poll holds it; a poll the
  # harness abandons under heavy load loses that page (the real service hands
  # it out again from the cursor), so these run alone.
  SERIAL)
target_compile_definitions(harness_automations_test PRIVATE HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_automations_test vantrel-harness)
