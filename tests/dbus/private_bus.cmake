# The tests' private session bus starts no installed service: a stand-in for an
# installed notification daemon waits where the standard configuration looks
# (XDG_DATA_DIRS), and the bus neither lists it nor starts it.
set(PRIVATE_BUS_HOME ${CMAKE_BINARY_DIR}/test-home/private-bus)
file(WRITE ${PRIVATE_BUS_HOME}/share/dbus-1/services/org.freedesktop.Notifications.service
"[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=/bin/sh -c 'touch ${PRIVATE_BUS_HOME}/started'
")
vantrel_wrapped_test(private_bus_test TEST private_bus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/private_bus_test.cpp
  LIBS PkgConfig::NP_GIO
  DEFINES INSTALLED_SERVICE="${PRIVATE_BUS_HOME}/share/dbus-1/services/org.freedesktop.Notifications.service"
          STARTED_MARK="${PRIVATE_BUS_HOME}/started"
  WRAPPER ${VANTREL_PRIVATE_BUS}
  ENVIRONMENT XDG_DATA_DIRS=${PRIVATE_BUS_HOME}/share:/usr/local/share:/usr/share
  LABELS dbus)
