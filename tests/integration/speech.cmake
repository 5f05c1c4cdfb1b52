# Speech through espeak-ng and a PulseAudio server that the test starts.
pkg_check_modules(SPEECH_PULSE REQUIRED IMPORTED_TARGET libpulse)
vantrel_test(speech_sound_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/speech_sound_test.cpp
  LIBS vantrel_platform_linux PkgConfig::SPEECH_PULSE
  LABELS integration)
