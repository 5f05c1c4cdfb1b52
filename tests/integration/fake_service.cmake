# The demo program of the fake service reads a routes file written by hand: a
# field of the wrong JSON type is reported, not a crash (an uncaught type error).
set(FAKE_SERVICE_BAD_ROUTES ${CMAKE_CURRENT_BINARY_DIR}/fake_service_bad_routes.json)
file(WRITE ${FAKE_SERVICE_BAD_ROUTES}
  "[{\"method\": \"POST\", \"path\": \"/device/ping\", \"status\": \"204\"}]\n")
add_test(NAME fake_service_rejects_a_mistyped_route
         COMMAND vantrel-fake-service --routes ${FAKE_SERVICE_BAD_ROUTES})
set_tests_properties(fake_service_rejects_a_mistyped_route PROPERTIES
  LABELS integration TIMEOUT 30
  PASS_REGULAR_EXPRESSION "route /device/ping: \"status\" must be a whole number"
  FAIL_REGULAR_EXPRESSION "terminate|exception")
