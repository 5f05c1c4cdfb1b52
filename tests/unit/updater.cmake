# The self-update: versions, manifest, settings, signatures (keys and
# signatures made with minisign at test time), the install and the loop.
pkg_check_modules(UPDATER_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATER_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

vantrel_test(updater_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_version_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater_manifest_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/updater_loop_test.cpp
  LIBS vantrel_updater
  LABELS unit)
vantrel_test(updater_signature_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_signature_test.cpp
  LIBS vantrel_updater PkgConfig::UPDATER_TEST_SODIUM PkgConfig::UPDATER_TEST_ARCHIVE
  LABELS unit)
vantrel_test(updater_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_install_test.cpp
  LIBS vantrel_updater PkgConfig::UPDATER_TEST_SODIUM PkgConfig::UPDATER_TEST_ARCHIVE
  LABELS unit)
