# Linux facilities without a bus or a display: /proc and power_supply.
vantrel_test(desktop_platform_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_platform_test.cpp
  LIBS vantrel_platform_linux
  LABELS unit)
