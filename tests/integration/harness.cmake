vantrel_test(harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_test.cpp
  LIBS vantrel_base
  LABELS integration
  PRIVATE_BUS
  HARNESS)

vantrel_test(harness_send_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_send_test.cpp
  LIBS vantrel_base vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)

vantrel_test(harness_short_work_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_short_work_test.cpp
  LIBS vantrel_config vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)
