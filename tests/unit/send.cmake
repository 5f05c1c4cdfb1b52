# Sending's pure parts: transfer jobs, file names and types.
vantrel_test(send_jobs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_jobs_test.cpp
  LIBS vantrel_send
  LABELS unit)
vantrel_test(send_file_names_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_file_names_test.cpp
  LIBS vantrel_send
  LABELS unit)
# The old download queue file taken into the store, against damaged files.
vantrel_test(send_download_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_download_queue_test.cpp
  LIBS vantrel_send
  LABELS unit)
