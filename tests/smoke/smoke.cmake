# The real program on a virtual display and a private session bus, with a fresh
# home: without a tray host closing the window quits with 0; with one, the
# window's class and minimum size, page from app://, a bridge round trip, the
# tray menu over D-Bus, close hides, "Open Vantrel" shows, "Quit" exits 0. The screenshot of the main
# window is left in <build>/test-artifacts/.
find_program(VANTREL_XVFB_RUN xvfb-run)
# Debian's own python3, which has python3-gi (another python3 may come first on PATH).
find_program(VANTREL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)

if(TARGET vantrel-desktop AND VANTREL_XVFB_RUN AND VANTREL_SYSTEM_PYTHON)
  add_test(NAME smoke_program
    COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${VANTREL_PRIVATE_BUS}
            ${VANTREL_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/smoke.py
            $<TARGET_FILE:vantrel-desktop> ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(smoke_program PROPERTIES LABELS smoke TIMEOUT 300 RESOURCE_LOCK xvfb)
  if(VANTREL_SANITIZE)
    # AppIndicator's XEmbed fallback, taken without a tray host, reads past
    # GTK's icon search path when an icon folder is set: a fault in the
    # library, which is not built with the sanitizers, that stops the program
    # under them. The run without a tray host is made in the plain build.
    set_tests_properties(smoke_program PROPERTIES ENVIRONMENT VANTREL_SMOKE_WITH_TRAY_ONLY=1)
  endif()
endif()

# The shell itself on a test context: app:// answers, bridge answers and
# refusals, navigation refused, a question window that closes only itself.
if(TARGET vantrel-shell-probe AND VANTREL_XVFB_RUN)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home/shell-probe/cache)
  add_test(NAME smoke_shell_probe
    COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${VANTREL_PRIVATE_BUS} $<TARGET_FILE:vantrel-shell-probe>)
  set_tests_properties(smoke_shell_probe PROPERTIES LABELS smoke TIMEOUT 300 RESOURCE_LOCK xvfb
    ENVIRONMENT "NO_AT_BRIDGE=1;HOME=${CMAKE_BINARY_DIR}/test-home/shell-probe;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/shell-probe/config;XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/shell-probe/data;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/shell-probe/state;XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/shell-probe/cache")
endif()

# The real program long-polls the fake service and shows a pushed message at
# a fake notification server.
if(TARGET vantrel-desktop AND TARGET fake_notification_server AND VANTREL_XVFB_RUN)
  vantrel_wrapped_test(notify_program_test TEST smoke_notify_program
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/notify_program_test.cpp
    LIBS vantrel_config fake_notification_server vantrel_fake_service
    DEFINES VANTREL_PROGRAM="$<TARGET_FILE:vantrel-desktop>"
    DEPENDS vantrel-desktop
    WRAPPER ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${VANTREL_PRIVATE_BUS}
    LABELS smoke
    TIMEOUT 300)
endif()

# The real program signed in to the fake service's demo data: Home shows the
# devices (read through the page's accessibility tree), the received items and
# the question window; the screenshot is left in <build>/test-artifacts/.
# The demo test runs scripts/demo itself with the built programs.
if(TARGET vantrel-desktop AND TARGET vantrel-fake-service AND VANTREL_XVFB_RUN
   AND VANTREL_SYSTEM_PYTHON)
  add_test(NAME smoke_signed_in
    COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${VANTREL_PRIVATE_BUS}
            ${VANTREL_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/signed_in.py program
            $<TARGET_FILE:vantrel-desktop> $<TARGET_FILE:vantrel-fake-service> ${CMAKE_BINARY_DIR}/test-artifacts)
  add_test(NAME smoke_demo_script
    COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${VANTREL_PRIVATE_BUS}
            ${VANTREL_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/signed_in.py demo ${CMAKE_SOURCE_DIR}/scripts/demo
            $<TARGET_FILE:vantrel-desktop> $<TARGET_FILE:vantrel-fake-service> ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(smoke_signed_in smoke_demo_script PROPERTIES LABELS smoke TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
