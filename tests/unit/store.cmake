pkg_check_modules(STORE_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

# The store of what the program owes: reports, downloads, saved ids, damage,
# another connection's write lock.
vantrel_test(store_owed_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_owed_test.cpp
  LIBS vantrel_store PkgConfig::STORE_TEST_SQLITE3
  LABELS unit)

# Its layout on disk, and the program's one store: retries, trouble, one copy.
vantrel_test(store_layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_layout_test.cpp
  LIBS vantrel_store PkgConfig::STORE_TEST_SQLITE3
  LABELS unit)
vantrel_test(store_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_program_test.cpp
  LIBS vantrel_store PkgConfig::STORE_TEST_SQLITE3
  LABELS unit)

# Result reports kept while the store can't write.
vantrel_test(automations_owed_reports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/automations_owed_reports_test.cpp
  LIBS vantrel_automations PkgConfig::STORE_TEST_SQLITE3
  LABELS unit)
