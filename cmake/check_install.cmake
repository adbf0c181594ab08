# Installs the build into a scratch prefix and checks what lands in bin: the
# wendle program and the helper programs, every one executable, and nothing
# that is not a program.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
file(GLOB installed RELATIVE ${PREFIX}/bin ${PREFIX}/bin/*)
list(SORT installed)
set(expected base-tcl8.6-thread base-tk8.6-thread tclapp teacup teapot-pkg wendle)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed programs: ${installed}\nexpected: ${expected}")
endif()
foreach(name ${installed})
  execute_process(COMMAND test -x ${PREFIX}/bin/${name} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${name} is not executable")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
