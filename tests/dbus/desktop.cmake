# The desktop facilities on a private session bus: MPRIS commands (and the
# media action over them), the screen locks, desktop entries and a PulseAudio null sink started by the test.
vantrel_wrapped_test(desktop_facilities_test TEST desktop_facilities
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_facilities_test.cpp
  LIBS vantrel_platform_linux vantrel_actions PkgConfig::NP_GIO
  DEFINES FAKE_MPRIS_PLAYER="$<TARGET_FILE:fake_mpris_player>"
  DEPENDS fake_mpris_player
  WRAPPER ${VANTREL_PRIVATE_BUS}
  LABELS dbus
  OWN_MAIN)

# The X11 parts on a virtual display: EWMH windows, idle time, XTest media keys.
pkg_check_modules(DESKTOP_XCB REQUIRED IMPORTED_TARGET xcb)
vantrel_wrapped_test(desktop_x11_test TEST desktop_x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_x11_test.cpp
  LIBS vantrel_platform_linux PkgConfig::DESKTOP_XCB
  WRAPPER xvfb-run -a
  LABELS x11
  OWN_MAIN)
