# The automations engine against the fake service, on a fake clock.
foreach(t automations_connection automations_actions)
  vantrel_test(${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS vantrel_startup vantrel_automations vantrel_platform_fake vantrel_fake_service
    LABELS integration)
endforeach()
