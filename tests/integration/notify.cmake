# Notifications against real peers: "http" buttons against the fake service,
# and clipboard text on an X display (xvfb-run) with a second program on it.
vantrel_test(notify_http_action_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_http_action_test.cpp
  LIBS vantrel_notify vantrel_platform_fake vantrel_fake_service
  LABELS integration)

pkg_check_modules(NOTIFY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(notify_clipboard_peer ${CMAKE_CURRENT_LIST_DIR}/notify_clipboard_peer.cpp)
target_link_libraries(notify_clipboard_peer PRIVATE PkgConfig::NOTIFY_GTK)

add_executable(notify_clipboard_test ${CMAKE_CURRENT_LIST_DIR}/notify_clipboard_test.cpp)
target_link_libraries(notify_clipboard_test PRIVATE
  vantrel_notify vantrel_platform_linux PkgConfig::NOTIFY_GTK GTest::gtest)
target_include_directories(notify_clipboard_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(notify_clipboard_test PRIVATE
  CLIPBOARD_PEER="$<TARGET_FILE:notify_clipboard_peer>")
add_dependencies(notify_clipboard_test notify_clipboard_peer)
add_test(NAME notify_clipboard COMMAND xvfb-run -a $<TARGET_FILE:notify_clipboard_test>)
# One xvfb-run -a at a time: parallel ones can pick the same display number.
set_tests_properties(notify_clipboard PROPERTIES LABELS integration TIMEOUT 180 RESOURCE_LOCK xvfb)
