if(TARGET vantrel_fake_service)
  vantrel_test(demo_data_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_data_test.cpp
    LIBS vantrel_send vantrel_notify vantrel_automations vantrel_config vantrel_fake_service
    LABELS unit)
endif()
