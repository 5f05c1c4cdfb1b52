# Receiving: incoming items, the save folder, the toast commands and ringing,
# over fake desktop parts.
foreach(t send_ring send_received send_save_folder)
  vantrel_test(${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS vantrel_send vantrel_platform_fake
    LABELS unit)
endforeach()
