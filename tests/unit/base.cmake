# base's own unit tests.
vantrel_test(base_wake_signal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_wake_signal_test.cpp
  LIBS vantrel_base
  LABELS unit)
vantrel_test(base_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_concurrency_test.cpp
  LIBS vantrel_base
  LABELS unit)
vantrel_test(base_json_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_json_test.cpp
  LIBS vantrel_base
  LABELS unit)
vantrel_test(base_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_text_test.cpp
  LIBS vantrel_base
  LABELS unit)
vantrel_test(base_timer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_timer_test.cpp
  LIBS vantrel_base
  LABELS unit)
