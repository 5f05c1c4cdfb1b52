vantrel_test(harness_automations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_automations_test.cpp
  LIBS vantrel_automations vantrel_store vantrel_config vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)

# The harness with this desktop's parts handed to the actions and the watcher.
vantrel_test(harness_desktop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/harness_desktop_test.cpp
  LIBS vantrel_config vantrel_fake_service
  LABELS integration
  PRIVATE_BUS
  HARNESS)
