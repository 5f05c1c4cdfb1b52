# The real program, pointed at a loopback HTTPS server through the update test
# hook, tries and installs a signed newer package, points its menu entry, icon
# and start-at-login entry at the stable path, and executes it in its own
# process; a restart that fails switches everything back.
if(TARGET vantrel-desktop AND VANTREL_XVFB_RUN AND VANTREL_SYSTEM_PYTHON)
  add_test(NAME smoke_self_update
    COMMAND ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
            ${VANTREL_PRIVATE_BUS}
            ${VANTREL_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/updater_e2e.py
            $<TARGET_FILE:vantrel-desktop>)
  set_tests_properties(smoke_self_update PROPERTIES LABELS smoke TIMEOUT 300 RESOURCE_LOCK xvfb)
endif()
