vantrel_test(config_read_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_read_test.cpp
  LIBS vantrel_config LABELS unit)
vantrel_test(config_write_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_write_test.cpp
  LIBS vantrel_config LABELS unit)
vantrel_test(config_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_file_test.cpp
  LIBS vantrel_config LABELS unit)
