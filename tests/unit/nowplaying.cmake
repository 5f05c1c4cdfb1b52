# Now-playing sync: sessions, filter and seen apps, lyrics, the report.
vantrel_test(nowplaying_sessions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_sessions_test.cpp
  LIBS vantrel_nowplaying vantrel_platform_fake
  LABELS unit)
vantrel_test(nowplaying_lyrics_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_lyrics_test.cpp
  LIBS vantrel_nowplaying
  LABELS unit)
vantrel_test(nowplaying_report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_report_test.cpp
  LIBS vantrel_nowplaying
  LABELS unit)
