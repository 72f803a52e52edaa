# The Debian package of ostprof: everything `cmake --install` installs (the
# program, its two PMU libraries in their own folder, config.yaml, the
# manual page and the bash completion), plus the copyright and changelog
# files every package carries. `make deb` configures a build with the
# prefix /usr, so that config.yaml lands in /etc/ostprof, and runs CPack.

set(OSTPROF_PACKAGE_MAINTAINER "ostprof maintainers <ostprof@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# Documentation files of the package.
set(OSTPROF_DOC_FILES ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP OSTPROF_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${OSTPROF_DOC_FILES}/changelog @ONLY)
# The package is built from ostprof's own sources (a native package), so its
# changelog is changelog.gz.
add_custom_command(
  OUTPUT ${OSTPROF_DOC_FILES}/changelog.gz
  COMMAND gzip -9 -n -c ${OSTPROF_DOC_FILES}/changelog > ${OSTPROF_DOC_FILES}/changelog.gz
  DEPENDS ${OSTPROF_DOC_FILES}/changelog
  VERBATIM)
add_custom_target(ostprof_package_docs ALL DEPENDS ${OSTPROF_DOC_FILES}/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${OSTPROF_DOC_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The installed configuration is the administrator's: dpkg keeps their
# changes over an upgrade and leaves the file on removal until a purge.
file(WRITE ${OSTPROF_DOC_FILES}/conffiles "${OSTPROF_INSTALL_CONFIG_DIR}/config.yaml\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostprof)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ostprof")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "performance profiler for Linux servers")
set(CPACK_PACKAGE_DESCRIPTION
  "ostprof samples OS metrics from procfs and sysfs (load, CPU time shares,\n"
  "context switches, frequency, memory, swap, disks, network interfaces, soft\n"
  "interrupts) and hardware events through the kernel's perf_event interface,\n"
  "puts every sample on one timeline, prints summary tables and writes one\n"
  "JSON result file. It turns results into terminal tables and xlsx workbooks\n"
  "with charts, compares two runs and checks whether a machine is stable\n"
  "enough to measure. It is built for ARM servers of the Ostrel family first\n"
  "and for Intel and AMD servers second.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OSTPROF_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the libraries the program and its two libraries
# actually link, found by dpkg-shlibdeps; lspci names PCIe devices.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${OSTPROF_INSTALL_LIBRARY_DIR})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pciutils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${OSTPROF_DOC_FILES}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# config.yaml goes to an absolute folder (/etc/ostprof), so CPack installs
# into its staging tree with DESTDIR and the configured prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
# Only the package: no source archive.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
