# MPRIS players on a private session bus: a scriptable fake player and the
# tests of the cache and the now-playing rules over it.
pkg_check_modules(NP_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_executable(fake_mpris_player ${CMAKE_CURRENT_LIST_DIR}/fake_mpris_player.cpp)
target_link_libraries(fake_mpris_player PRIVATE PkgConfig::NP_GIO)

vantrel_wrapped_test(nowplaying_mpris_test TEST nowplaying_mpris
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mpris_test.cpp
  LIBS vantrel_platform_linux vantrel_nowplaying
  DEFINES FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>"
  DEPENDS fake_mpris_player
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus)

# The harness runs the now-playing loop over the session bus's players.
vantrel_wrapped_test(harness_now_playing_test TEST harness_now_playing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_now_playing_test.cpp
  LIBS vantrel_base
  DEFINES FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>"
          HARNESS_PATH="$<TARGET_FILE:vantrel-harness>"
  DEPENDS fake_mpris_player vantrel-harness
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus
  TIMEOUT 120)

# The now-playing loop over a real player and the fake service, clocks by hand.
vantrel_wrapped_test(nowplaying_player_loop_test TEST nowplaying_player_loop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nowplaying_player_loop_test.cpp
  LIBS vantrel_platform_linux vantrel_nowplaying vantrel_fake_service
  DEFINES FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>"
  DEPENDS fake_mpris_player
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus)
