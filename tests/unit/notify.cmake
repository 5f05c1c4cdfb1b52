# Notifications: toasts and their list, clicks, buttons and attachments,
# over fake desktop parts.
vantrel_test(notify_toasts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_toasts_test.cpp
  LIBS vantrel_notify vantrel_platform_fake
  LABELS unit)
vantrel_test(notify_activation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_activation_test.cpp
  LIBS vantrel_notify vantrel_platform_fake
  LABELS unit)
vantrel_test(notify_buttons_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_buttons_test.cpp
  LIBS vantrel_notify
  LABELS unit)
vantrel_test(notify_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_records_test.cpp
  LIBS vantrel_notify
  LABELS unit)
vantrel_test(notify_markdown_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_markdown_test.cpp
  LIBS vantrel_notify
  LABELS unit)
vantrel_test(notify_dispatcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_dispatcher_test.cpp
  LIBS vantrel_notify vantrel_platform_fake
  LABELS unit)
vantrel_test(notify_images_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_images_test.cpp
  LIBS vantrel_notify
  LABELS unit)
vantrel_test(notify_routed_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_routed_events_test.cpp
  LIBS vantrel_notify
  LABELS unit)
