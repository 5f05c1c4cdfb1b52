# Receiving files from the fake service.
vantrel_test(send_receive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_receive_test.cpp
  LIBS vantrel_send vantrel_platform_fake vantrel_fake_service
  LABELS integration)

# The ring tone through a PulseAudio server that the test starts.
pkg_check_modules(TEST_PULSE REQUIRED IMPORTED_TARGET libpulse)
vantrel_test(send_ring_sound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_ring_sound_test.cpp
  LIBS vantrel_send vantrel_platform_linux vantrel_platform_fake PkgConfig::TEST_PULSE
  LABELS integration)

# Hundreds of announced files at once under a limit of 1,024 open files.
vantrel_test(send_receive_many_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_receive_many_test.cpp
  LIBS vantrel_send vantrel_platform_fake vantrel_fake_service
  LABELS integration)
