# Runs at install time: writes the D-Bus session service file of org.zem.Core
# with the full path of the installed zem-core, under whatever prefix the
# install was given, and installs it (DESTDIR is honoured).
# In: ZEM_SERVICE_TEMPLATE, ZEM_SERVICE_OUTPUT (a folder name prefix), ZEM_BINDIR,
# ZEM_SERVICE_DESTINATION.
if(IS_ABSOLUTE "${ZEM_BINDIR}")
  set(exec "${ZEM_BINDIR}/zem-core")
else()
  set(exec "${CMAKE_INSTALL_PREFIX}/${ZEM_BINDIR}/zem-core")
endif()
# The bus splits Exec as a shell would: a path with other characters is quoted.
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "'" "'\\''" exec "${exec}")
  set(exec "'${exec}'")
endif()
set(ZEM_CORE_EXEC "${exec}")
# One file per prefix: installs into several prefixes may run at once.
string(MD5 prefixHash "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(output "${ZEM_SERVICE_OUTPUT}.${prefixHash}/org.zem.Core.service")
configure_file("${ZEM_SERVICE_TEMPLATE}" "${output}" @ONLY)
if(IS_ABSOLUTE "${ZEM_SERVICE_DESTINATION}")
  set(destination "${ZEM_SERVICE_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${ZEM_SERVICE_DESTINATION}")
endif()
file(INSTALL "${output}" DESTINATION "${destination}")
