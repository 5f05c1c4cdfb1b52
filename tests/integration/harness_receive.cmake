# Files announced to the harness survive its end by SIGTERM; a queued file the
# service no longer offers fails visibly.
vantrel_test(harness_receive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_receive_test.cpp
  LIBS vantrel_config vantrel_store vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)

# Kills at each step of a file's way, a replay after sign-in, an offline start:
# each file saved once.
vantrel_test(harness_owed_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_owed_test.cpp
  LIBS vantrel_config vantrel_store vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)

# When the store can't write, and at quit: nothing lost, nothing done twice,
# and the harness always ends.
pkg_check_modules(TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
vantrel_test(harness_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_store_test.cpp
  LIBS vantrel_config vantrel_store vantrel_fake_service PkgConfig::TEST_SQLITE3
  LABELS integration
  PRIVATE_BUS
  HARNESS)
