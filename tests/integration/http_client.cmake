vantrel_test(http_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS vantrel_base vantrel_fake_service
  LABELS integration)
# The extra-CA case runs its own HTTPS server with a test CA made by openssl.
pkg_check_modules(HTTP_CLIENT_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(HTTP_CLIENT_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(HTTP_CLIENT_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_package(OpenSSL REQUIRED)
target_link_libraries(http_client_test PRIVATE PkgConfig::HTTP_CLIENT_TEST_HTTPLIB
  PkgConfig::HTTP_CLIENT_TEST_SODIUM PkgConfig::HTTP_CLIENT_TEST_ARCHIVE OpenSSL::SSL OpenSSL::Crypto)
