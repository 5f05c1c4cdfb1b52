# The service conventions and the now-playing sync against the fake service.
vantrel_test(service_token_refresh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_token_refresh_test.cpp
  LIBS vantrel_service vantrel_fake_service
  LABELS integration)
vantrel_test(nowplaying_lyrics_lookup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_lyrics_test.cpp
  LIBS vantrel_nowplaying vantrel_fake_service
  LABELS integration)
vantrel_test(nowplaying_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_loop_test.cpp
  LIBS vantrel_nowplaying vantrel_platform_fake vantrel_fake_service
  LABELS integration)
vantrel_test(service_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_request_test.cpp
  LIBS vantrel_service vantrel_fake_service
  LABELS integration)
