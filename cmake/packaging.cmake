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
wendle_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(manual ALL DEPENDS ${CMAKE_BINARY_DIR}/wendle.1.gz ${WENDLE_COMPLETION}
                                     ${CMAKE_BINARY_DIR}/changelog.Debian.gz)

install(FILES ${CMAKE_BINARY_DIR}/wendle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${WENDLE_COMPLETION} RENAME wendle DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides RENAME wendle
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# `cpack -G DEB` makes a Debian package of the same layout under /usr.
set(WENDLE_DEBIAN_RELEASE 1)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^wendle \\(${PROJECT_VERSION}-${WENDLE_DEBIAN_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for ${PROJECT_VERSION}-${WENDLE_DEBIAN_RELEASE}")
endif()
set(CPACK_PACKAGE_NAME wendle)
set(CPACK_PACKAGE_VENDOR wendle)
set(CPACK_PACKAGE_CONTACT "wendle maintainers <maintainers@wendle.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "project build system for Tcl/Tk projects")
set(CPACK_PACKAGE_DESCRIPTION "wendle works on Tcl/Tk project trees described by a project file.
It creates new projects from templates, runs their tcltest suites,
formats their documentation and man pages to HTML, keeps the packages
they require in a local package repository, builds their libraries as
repository packages and their applications as starkits or standalone
starpacks (also for other platforms), makes distribution zip files, and
installs and runs their applications.
.
The package holds the repository client, the wrapper and the package
generator that wendle drives, and basekits with Tcl and Tk built in.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://wendle.example.org)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WENDLE_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The repository client, wrapper scripts and tests run the Tcl shell; `wendle
# env` and the docs use tcllib, `wendle shell` runs tkcon.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tcl8.6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tcllib, tclx8.4, tkcon")
find_program(WENDLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(WENDLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Programs built here (install(TARGETS)) are stripped in the package; the
# basekits and everything else installed as files under libexec/wendle keep
# their bytes, since a basekit is a program followed by a zip that strip would
# cut off, and they are linked stripped already.
set(WENDLE_STRIP_PACKAGE OFF)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(WENDLE_STRIP_PACKAGE ON)
endif()
set(CPACK_STRIP_FILES ${WENDLE_STRIP_PACKAGE})
include(CPack)

if(WENDLE_TESTS AND NOT WENDLE_FUZZ)
  add_test(NAME ManPage COMMAND bash ${CMAKE_SOURCE_DIR}/tests/manpage_test.sh
                                     $<TARGET_FILE:wendle> ${CMAKE_BINARY_DIR}/wendle.1.gz)
  add_test(NAME Completion COMMAND bash ${CMAKE_SOURCE_DIR}/tests/completion_test.sh
                                       $<TARGET_FILE:wendle> ${WENDLE_COMPLETION} ${CMAKE_BINARY_DIR})
  # A package is made from a plain optimised build: a debug build is not
  # stripped, and a sanitized one needs the sanitizers' runtimes.
  if(WENDLE_STRIP_PACKAGE AND NOT WENDLE_SANITIZE)
    add_test(NAME DebianPackage COMMAND bash ${CMAKE_SOURCE_DIR}/tests/deb_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(DebianPackage PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  endif()
  # Installs the build and runs the repository fix as a new user through
  # sudo; alone, since it links the machine's tclsh for a moment.
  add_test(NAME FixScriptUnderSudo COMMAND bash ${CMAKE_SOURCE_DIR}/tests/sudo_fix_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(FixScriptUnderSudo PROPERTIES RUN_SERIAL ON TIMEOUT 300)
  set_tests_properties(ManPage Completion FixScriptUnderSudo PROPERTIES SKIP_RETURN_CODE 77)
endif()
