# The action handlers over fake desktop parts: what each reads, hands over and answers.
foreach(t actions_desktop actions_device actions_command)
  vantrel_test(${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS vantrel_actions vantrel_platform_fake
    LABELS unit)
endforeach()

# The trigger watcher, cycle by cycle, and the app-name rules it uses.
vantrel_test(watcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/watcher_test.cpp
  LIBS vantrel_actions vantrel_platform_fake vantrel_platform_linux
  LABELS unit)
vantrel_test(app_names_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_names_test.cpp
  LIBS vantrel_actions
  LABELS unit)
