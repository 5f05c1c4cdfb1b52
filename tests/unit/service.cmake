# The service conventions shared by every subsystem.
vantrel_test(service_url_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_url_test.cpp
  LIBS vantrel_service
  LABELS unit)
