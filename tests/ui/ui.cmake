# The embedded page in Chromium (playwright-core from ui/node_modules), served
# by vantrel-harness, both on a private session bus: most files drive the page through a scripted bridge with
# a paused clock; main_page drives the real command surface. The harness is
# added after tests/, so the check for it and the tests themselves wait until
# the top-level folder has been read.
function(vantrel_add_ui_tests)
  if(NOT TARGET vantrel-harness)
    return()
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-artifacts)
  foreach(name frame home send automations question style main_page outside_text)
    add_test(NAME ui_${name}
             COMMAND ${VANTREL_PRIVATE_BUS} node ${CMAKE_SOURCE_DIR}/ui/tests/${name}.test.mjs
                     $<TARGET_FILE:vantrel-harness>)
    set_tests_properties(ui_${name} PROPERTIES LABELS ui TIMEOUT 600
      ENVIRONMENT "VANTREL_TEST_ARTIFACTS=${CMAKE_BINARY_DIR}/test-artifacts")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantrel_add_ui_tests)
