# Runs at install time: writes a D-Bus session service file (org.zem.Core's
# by default) with the full path of the installed program, under whatever
# prefix the install was given, and installs it (DESTDIR is honoured).
# In: ZEM_SERVICE_TEMPLATE (NAME.service.in), ZEM_SERVICE_OUTPUT (a folder name
# prefix), ZEM_BINDIR, ZEM_SERVICE_DESTINATION, ZEM_SERVICE_PROGRAM (zem-core
# when unset). The template takes @ZEM_SERVICE_EXEC@ (or @ZEM_CORE_EXEC@).
if(NOT ZEM_SERVICE_PROGRAM)
  set(ZEM_SERVICE_PROGRAM zem-core)
endif()
if(IS_ABSOLUTE "${ZEM_BINDIR}")
  set(exec "${ZEM_BINDIR}/${ZEM_SERVICE_PROGRAM}")
else()
  set(exec "${CMAKE_INSTALL_PREFIX}/${ZEM_BINDIR}/${ZEM_SERVICE_PROGRAM}")
endif()
# The bus splits Exec as a shell would: a path with other characters is quoted.
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "'" "'\\''" exec "${exec}")
  set(exec "'${exec}'")
endif()
set(ZEM_CORE_EXEC "${exec}")
set(ZEM_SERVICE_EXEC "${exec}")
get_filename_component(serviceFile "${ZEM_SERVICE_TEMPLATE}" NAME)
string(REGEX REPLACE "\\.in$" "" serviceFile "${serviceFile}")
# One file per prefix: installs into several prefixes may run at once.
string(MD5 prefixHash "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(output "${ZEM_SERVICE_OUTPUT}.${prefixHash}/${serviceFile}")
configure_file("${ZEM_SERVICE_TEMPLATE}" "${output}" @ONLY)
if(IS_ABSOLUTE "${ZEM_SERVICE_DESTINATION}")
  set(destination "${ZEM_SERVICE_DESTINATION}")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${ZEM_SERVICE_DESTINATION}")
endif()
file(INSTALL "${output}" DESTINATION "${destination}")
