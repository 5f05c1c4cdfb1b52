# The shell's pure parts: bridge permissions, tray menu, window events, context.
if(TARGET vantrel_shell)
  vantrel_test(shell_unit_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bridge_policy_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell_tray_menu_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell_window_events_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell_context_test.cpp
    LIBS vantrel_startup vantrel_shell
    LABELS unit)
  target_compile_definitions(shell_unit_tests PRIVATE VANTREL_VERSION="${VANTREL_VERSION}")
endif()
