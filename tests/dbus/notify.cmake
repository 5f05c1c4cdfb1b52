# Toasts on a private session bus: a fake notification server (also used by
# bench/notify_burst) and the tests of show, replace, dismiss and clicks.
pkg_check_modules(NOTIFY_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(fake_notification_server STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_notification_server.cpp)
target_include_directories(fake_notification_server PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fake_notification_server PUBLIC Threads::Threads PRIVATE PkgConfig::NOTIFY_GIO)

vantrel_wrapped_test(notify_dbus_test TEST notify_dbus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_test.cpp
  LIBS vantrel_notify vantrel_platform_linux vantrel_platform_fake fake_notification_server
       vantrel_fake_service
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus)

vantrel_wrapped_test(notify_loop_dbus_test TEST notify_loop_dbus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_loop_dbus_test.cpp
  LIBS vantrel_notify vantrel_platform_linux vantrel_platform_fake fake_notification_server
       vantrel_fake_service
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus)
