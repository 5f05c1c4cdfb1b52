# The embedded page in Chromium (playwright-core from ui/node_modules), against
# vantrel-harness. The harness is added after tests/, so the check for it and
# the test itself wait until the top-level folder has been read.
function(vantrel_add_ui_tests)
  if(NOT TARGET vantrel-harness)
    return()
  endif()
  add_test(NAME ui_main_page
           COMMAND node ${CMAKE_SOURCE_DIR}/ui/tests/main_page.test.mjs $<TARGET_FILE:vantrel-harness>)
  set_tests_properties(ui_main_page PROPERTIES LABELS ui TIMEOUT 300)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantrel_add_ui_tests)
