# Toasts on a bus that starts the notification service on demand, from the
# test's own service folders only: one service that cannot start, one that
# starts slowly, one whose first start fails (the fake server as a program).
# Each runs on a bus of its own.
add_executable(fake_notification_server_program
  ${CMAKE_CURRENT_LIST_DIR}/fake_notification_server_program.cpp)
target_link_libraries(fake_notification_server_program PRIVATE fake_notification_server
  PkgConfig::NOTIFY_GIO)

set(activation_dir ${CMAKE_CURRENT_BINARY_DIR}/notification-activation)
set(activation_service "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sh")
foreach(kind fails slow fails_once)
  set(ACTIVATION_SERVICE_DIR ${activation_dir}/${kind}/services)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/activation-session.conf.in
                 ${activation_dir}/${kind}/session.conf @ONLY)
endforeach()
file(GENERATE OUTPUT ${activation_dir}/fails/services/org.freedesktop.Notifications.service
  CONTENT "${activation_service} ${CMAKE_CURRENT_LIST_DIR}/notification_service_fails.sh ${activation_dir}/fails/starts.log\n")
file(GENERATE OUTPUT ${activation_dir}/slow/services/org.freedesktop.Notifications.service
  CONTENT "${activation_service} ${CMAKE_CURRENT_LIST_DIR}/notification_service_slow.sh $<TARGET_FILE:fake_notification_server_program> ${activation_dir}/slow/shown.log\n")
file(GENERATE OUTPUT ${activation_dir}/fails_once/services/org.freedesktop.Notifications.service
  CONTENT "${activation_service} ${CMAKE_CURRENT_LIST_DIR}/notification_service_fails_once.sh ${activation_dir}/fails_once/starts.log $<TARGET_FILE:fake_notification_server_program> ${activation_dir}/fails_once/shown.log\n")

vantrel_wrapped_test(notify_activation_dbus_test TEST notify_activation_fails
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_activation_test.cpp
  LIBS vantrel_notify vantrel_platform_linux fake_notification_server
  DEFINES ACTIVATION_STARTS_LOG="${activation_dir}/fails/starts.log"
          ACTIVATION_SHOWN_LOG="${activation_dir}/slow/shown.log"
          ACTIVATION_ONCE_STARTS_LOG="${activation_dir}/fails_once/starts.log"
          ACTIVATION_ONCE_SHOWN_LOG="${activation_dir}/fails_once/shown.log"
  DEPENDS fake_notification_server_program
  WRAPPER dbus-run-session --config-file=${activation_dir}/fails/session.conf --
  LABELS dbus)
set_property(TEST notify_activation_fails APPEND PROPERTY
  ENVIRONMENT "GTEST_FILTER=*CannotStart*")
add_test(NAME notify_activation_slow
  COMMAND dbus-run-session --config-file=${activation_dir}/slow/session.conf --
          $<TARGET_FILE:notify_activation_dbus_test>)
set_tests_properties(notify_activation_slow PROPERTIES LABELS dbus TIMEOUT 180
  ENVIRONMENT "GTEST_FILTER=*StartsSlowly*")
add_test(NAME notify_activation_fails_once
  COMMAND dbus-run-session --config-file=${activation_dir}/fails_once/session.conf --
          $<TARGET_FILE:notify_activation_dbus_test>)
set_tests_properties(notify_activation_fails_once PROPERTIES LABELS dbus TIMEOUT 180
  ENVIRONMENT "GTEST_FILTER=*FirstStartFails*")
