# The capabilities against fake desktop parts that hold back the media keys
# or the window list.
vantrel_test(automations_capabilities_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/automations_capabilities_test.cpp
  LIBS vantrel_automations vantrel_platform_fake
  LABELS unit)
