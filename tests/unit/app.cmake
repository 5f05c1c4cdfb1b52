# The command surface and its bodies, and start at login.
vantrel_test(app_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_commands_test.cpp
  LIBS vantrel_app vantrel_platform_fake
  LABELS unit)
vantrel_test(app_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_settings_test.cpp
  LIBS vantrel_app vantrel_platform_fake
  LABELS unit)
vantrel_test(app_automations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_automations_test.cpp
  LIBS vantrel_app vantrel_platform_fake
  LABELS unit)
vantrel_test(app_neighbours_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_neighbours_test.cpp
  LIBS vantrel_app vantrel_platform_fake
  LABELS unit)
vantrel_test(app_autostart_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_autostart_test.cpp
  LIBS vantrel_platform_linux
  LABELS unit)
target_compile_definitions(app_autostart_test PRIVATE VANTREL_ICONS_DIR="${CMAKE_SOURCE_DIR}/data/icons")

# Start-up: what writes killed half-way left behind.
vantrel_test(app_leftovers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_leftovers_test.cpp
  LIBS vantrel_app vantrel_platform_fake
  LABELS unit)
