# The real program ends on SIGTERM and SIGINT as on "Quit" (exit code 0), and
# the files it had not saved are fetched after its next start.
find_program(VANTREL_XVFB_RUN xvfb-run)
if(TARGET vantrel-desktop AND VANTREL_XVFB_RUN)
  vantrel_wrapped_test(receive_program_test TEST smoke_receive_program
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/receive_program_test.cpp
    LIBS vantrel_config vantrel_store vantrel_fake_service
    DEFINES VANTREL_PROGRAM="$<TARGET_FILE:vantrel-desktop>"
    DEPENDS vantrel-desktop
    WRAPPER ${VANTREL_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${VANTREL_PRIVATE_BUS}
    LABELS smoke
    TIMEOUT 300)
endif()
