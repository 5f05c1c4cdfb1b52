# The automations engine's readers, rules and activity log.
foreach(t automations_readers automations_log automations_clock)
  vantrel_test(${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS vantrel_automations
    LABELS unit)
endforeach()
# The engine when the shared pool can start no worker: threads refused on demand.
vantrel_test(automations_refused_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/automations_refused_test.cpp
  LIBS vantrel_automations
  LABELS unit)
