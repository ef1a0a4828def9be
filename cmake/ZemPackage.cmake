# The Debian package: `cpack -G DEB` in the build folder packs what
# `cmake --install` installs, under /usr, with the dependencies computed from
# the programs' libraries (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_PACKAGE_NAME zem-developer)
set(CPACK_PACKAGE_VENDOR "Zem Developer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "workbench for the knowledge and programs of the Zem family")
set(CPACK_PACKAGE_DESCRIPTION
  "Zem Developer reads the schemas of frames and code, edits and runs programs of the\n"
  "XML-based Zem language, talks to a built-in chat responder, tries XML commands in a\n"
  "console and shows the modules of the running Zem system. The package holds the\n"
  "workbench (Zem_Developer), the reference core service that the session bus starts\n"
  "on demand (zem-core), the tasks service that keeps the tasks for the core in an\n"
  "SQLite file (zem-tasks, also started by the bus) with a small agent that runs the\n"
  "programs tasks name (zem-agent), the command-line program runner (zem-run) and the\n"
  "language server for other editors (zem-lsp).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(ZEM_PACKAGE_MAINTAINER "Zem Developer maintainers" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zem-core and the workbench speak on the session bus of the desktop session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11, qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
