# MPRIS players on a private session bus: a scriptable fake player and the
# tests of the cache and the now-playing rules over it.
pkg_check_modules(NP_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_executable(fake_mpris_player ${CMAKE_CURRENT_LIST_DIR}/fake_mpris_player.cpp)
target_link_libraries(fake_mpris_player PRIVATE PkgConfig::NP_GIO)

add_executable(nowplaying_mpris_test ${CMAKE_CURRENT_LIST_DIR}/mpris_test.cpp)
target_link_libraries(nowplaying_mpris_test PRIVATE
  vantrel_platform_linux vantrel_nowplaying GTest::gtest GTest::gtest_main)
target_include_directories(nowplaying_mpris_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(nowplaying_mpris_test PRIVATE
  FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>")
add_dependencies(nowplaying_mpris_test fake_mpris_player)
add_test(NAME nowplaying_mpris COMMAND dbus-run-session -- $<TARGET_FILE:nowplaying_mpris_test>)
set_tests_properties(nowplaying_mpris PROPERTIES LABELS dbus TIMEOUT 180)

# The harness runs the now-playing loop over the session bus's players.
add_executable(harness_now_playing_test ${CMAKE_CURRENT_LIST_DIR}/harness_now_playing_test.cpp)
target_link_libraries(harness_now_playing_test PRIVATE vantrel_base GTest::gtest GTest::gtest_main)
target_include_directories(harness_now_playing_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(harness_now_playing_test PRIVATE
  FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>"
  HARNESS_PATH="$<TARGET_FILE:vantrel-harness>")
add_dependencies(harness_now_playing_test fake_mpris_player vantrel-harness)
add_test(NAME harness_now_playing COMMAND dbus-run-session -- $<TARGET_FILE:harness_now_playing_test>)
set_tests_properties(harness_now_playing PROPERTIES LABELS dbus TIMEOUT 120)
