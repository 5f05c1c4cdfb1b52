# Notifications against real peers: "http" buttons against the fake service,
# and clipboard text on an X display (xvfb-run) with a second program on it.
vantrel_test(notify_http_action_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_http_action_test.cpp
  LIBS vantrel_notify vantrel_platform_fake vantrel_fake_service
  LABELS integration)

pkg_check_modules(NOTIFY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(notify_clipboard_peer ${CMAKE_CURRENT_LIST_DIR}/notify_clipboard_peer.cpp)
target_link_libraries(notify_clipboard_peer PRIVATE PkgConfig::NOTIFY_GTK)

# The test runs its own GTK main loop, hence its own main().
vantrel_wrapped_test(notify_clipboard_test TEST notify_clipboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_clipboard_test.cpp
  LIBS vantrel_notify vantrel_platform_linux PkgConfig::NOTIFY_GTK
  DEFINES CLIPBOARD_PEER="$<TARGET_FILE:notify_clipboard_peer>"
  DEPENDS notify_clipboard_peer
  WRAPPER xvfb-run -a
  LABELS integration
  OWN_MAIN)
vantrel_test(notify_images_fetch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_images_test.cpp
  LIBS vantrel_notify vantrel_fake_service
  LABELS integration)
vantrel_test(notify_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_loop_test.cpp
  LIBS vantrel_notify vantrel_platform_fake vantrel_fake_service
  LABELS integration)
vantrel_test(notify_harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_harness_test.cpp
  LIBS vantrel_config vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)
