# The manual page, the bash completion and the Debian package.
#
# The page and the completion are written at build time by mkmanual, which is
# linked with the tool table, so they say what `wendle help` says.

add_executable(mkmanual src/frontend/mkmanual.cc)
target_link_libraries(mkmanual PRIVATE wendle_core)

set(WENDLE_MANPAGE ${CMAKE_BINARY_DIR}/wendle.1)
set(WENDLE_COMPLETION ${CMAKE_BINARY_DIR}/wendle.bash)
set(WENDLE_COMPLETION_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/wendle.bash.in)
add_custom_command(
  OUTPUT ${WENDLE_MANPAGE} ${WENDLE_COMPLETION}
  COMMAND mkmanual ${WENDLE_MANPAGE} ${WENDLE_COMPLETION_TEMPLATE} ${WENDLE_COMPLETION}
  DEPENDS mkmanual ${WENDLE_COMPLETION_TEMPLATE}
  COMMENT "Writing the manual page and the bash completion")

# Debian's documentation is gzipped; man reads the compressed page as well.
function(wendle_gzip in out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake)
endfunction()
wendle_gzip(${WENDLE_MANPAGE} ${CMAKE_BINARY_DIR}/wendle.1.gz)
add_custom_target(manual ALL DEPENDS ${CMAKE_BINARY_DIR}/wendle.1.gz ${WENDLE_COMPLETION})

install(FILES ${CMAKE_BINARY_DIR}/wendle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${WENDLE_COMPLETION} RENAME wendle DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# `cpack -G DEB` makes a Debian package of the same layout under /usr.
set(CPACK_PACKAGE_NAME wendle)
set(CPACK_PACKAGE_VENDOR wendle)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Project build system for Tcl/Tk projects")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "wendle maintainers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The repository client, wrapper scripts and tests run the Tcl shell.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tcl8.6")
find_program(WENDLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(WENDLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

if(WENDLE_TESTS AND NOT WENDLE_FUZZ)
  add_test(NAME ManPage COMMAND bash ${CMAKE_SOURCE_DIR}/tests/manpage_test.sh
                                     $<TARGET_FILE:wendle> ${CMAKE_BINARY_DIR}/wendle.1.gz)
  add_test(NAME Completion COMMAND bash ${CMAKE_SOURCE_DIR}/tests/completion_test.sh
                                       $<TARGET_FILE:wendle> ${WENDLE_COMPLETION})
  set_tests_properties(ManPage Completion PROPERTIES SKIP_RETURN_CODE 77)
endif()
