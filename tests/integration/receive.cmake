# Receiving files from the fake service.
vantrel_test(send_receive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_receive_test.cpp
  LIBS vantrel_send vantrel_platform_fake vantrel_fake_service
  LABELS integration)
