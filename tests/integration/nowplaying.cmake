# Now-playing sync against the fake service (and its fake LRCLIB route).
vantrel_test(nowplaying_refresh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_refresh_test.cpp
  LIBS vantrel_nowplaying vantrel_fake_service
  LABELS integration)
vantrel_test(nowplaying_lyrics_lookup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_lyrics_test.cpp
  LIBS vantrel_nowplaying vantrel_fake_service
  LABELS integration)
vantrel_test(nowplaying_loop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_loop_test.cpp
  LIBS vantrel_nowplaying vantrel_platform_fake vantrel_fake_service
  LABELS integration)
