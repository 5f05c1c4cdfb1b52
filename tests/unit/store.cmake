# The store of what the program owes: reports, downloads, saved ids, damage.
vantrel_test(store_owed_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_owed_test.cpp
  LIBS vantrel_store
  LABELS unit)
