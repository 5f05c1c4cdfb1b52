vantrel_test(sign_in_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sign_in_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sign_in_raw_http.cpp
  LIBS vantrel_app vantrel_platform_fake vantrel_fake_service vantrel_config vantrel_base
  LABELS integration)
