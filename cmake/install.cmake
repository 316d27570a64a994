# Installation: the two programs, their manual pages (compressed, as Debian
# keeps them), a README for users of the installed programs and an example
# data file for a USB serial adapter. The Debian package (debian/rules)
# installs through these rules; "cmake --install build --prefix DIR" does
# the same by hand.
include(GNUInstallDirs)
install(TARGETS dorvale pk232sim)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(DORVALE_MAN_PAGES "")
foreach(page dorvale.1 pk232sim.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  # -n leaves the name and time out, so that the same page gives the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${GZIP_PROGRAM} ${CMAKE_SOURCE_DIR}/man/${page} ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND DORVALE_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${DORVALE_MAN_PAGES})
install(FILES ${DORVALE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(DORVALE_EXAMPLE_PORT /dev/ttyUSB0 CACHE STRING
  "Serial device named by the installed example data file")
# The demonstration file names its device @PORT@, as run.sh fills it in.
set(PORT ${DORVALE_EXAMPLE_PORT})
configure_file(${CMAKE_SOURCE_DIR}/demo/DORV6.DAT.in ${CMAKE_BINARY_DIR}/doc/DORV6.DAT @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/DORV6.DAT DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/doc/README.installed.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME README.md)
