# Whole update checks against a loopback HTTPS server with a test CA made by
# openssl, packages signed by minisign at test time.
pkg_check_modules(UPDATER_IT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(UPDATER_IT_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATER_IT_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_package(OpenSSL REQUIRED)

vantrel_test(updater_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_check_test.cpp
  LIBS vantrel_updater vantrel_platform_linux PkgConfig::UPDATER_IT_HTTPLIB PkgConfig::UPDATER_IT_SODIUM
       PkgConfig::UPDATER_IT_ARCHIVE OpenSSL::SSL OpenSSL::Crypto
  LABELS integration)

vantrel_test(updater_harness_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_harness_test.cpp
  LIBS vantrel_updater PkgConfig::UPDATER_IT_HTTPLIB PkgConfig::UPDATER_IT_SODIUM
       PkgConfig::UPDATER_IT_ARCHIVE OpenSSL::SSL OpenSSL::Crypto
  LABELS integration
  PRIVATE_BUS
  HARNESS)
