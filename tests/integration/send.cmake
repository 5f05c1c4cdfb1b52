# Sending against the fake service: the device list, the small sends, files.
foreach(t send_devices_test send_items_test send_upload_test)
  vantrel_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
    LIBS vantrel_send vantrel_platform_fake vantrel_fake_service
    LABELS integration)
endforeach()
