# The page in Chromium against vantrel-harness signed in to the fake service
# with its demo data, on a private session bus. Added once the harness exists
# (see ui.cmake).
function(vantrel_add_ui_e2e_tests)
  if(NOT TARGET vantrel-harness OR NOT TARGET vantrel-fake-service)
    return()
  endif()
  add_test(NAME ui_e2e
           COMMAND ${VANTREL_PRIVATE_BUS} node ${CMAKE_SOURCE_DIR}/ui/tests/e2e.test.mjs
                   $<TARGET_FILE:vantrel-harness> $<TARGET_FILE:vantrel-fake-service>)
  set_tests_properties(ui_e2e PROPERTIES LABELS ui TIMEOUT 600)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vantrel_add_ui_e2e_tests)
