vantrel_test(http_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS vantrel_base vantrel_fake_service
  LABELS integration)
