# Installs the build into a scratch prefix and checks the layout: bin holds
# only the wendle program; libexec/wendle holds the helper programs and the
# basekits, every one executable; and the installed wendle finds all of them
# there with no configuration and nothing of ours on the PATH.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
function(expect_dir dir expected)
  file(GLOB installed RELATIVE ${PREFIX}/${dir} ${PREFIX}/${dir}/*)
  list(SORT installed)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed in ${dir}: ${installed}\nexpected: ${expected}")
  endif()
  foreach(name ${installed})
    execute_process(COMMAND test -x ${PREFIX}/${dir}/${name} RESULT_VARIABLE rc)
    if(rc)
      message(FATAL_ERROR "${dir}/${name} is not executable")
    endif()
  endforeach()
endfunction()
expect_dir(bin "wendle")
string(REPLACE "," ";" cross_kits "${CROSS_KITS}")
set(helpers base-tcl8.6-thread base-tk8.6-thread tclapp teacup teapot-pkg ${cross_kits})
list(SORT helpers)
expect_dir(libexec/wendle "${helpers}")

set(home ${PREFIX}/home)
file(MAKE_DIRECTORY ${home})
execute_process(COMMAND env -i PATH=/usr/bin:/bin HOME=${home} ${PREFIX}/bin/wendle env
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc OR err)
  message(FATAL_ERROR "wendle env failed (${rc}):\n${out}${err}")
endif()
foreach(row "tclapp       ${PREFIX}/libexec/wendle/tclapp"
            "teacup       ${PREFIX}/libexec/wendle/teacup"
            "teapot-pkg   ${PREFIX}/libexec/wendle/teapot-pkg"
            "basekit.tcl  ${PREFIX}/libexec/wendle/base-tcl8.6-thread"
            "basekit.tk   ${PREFIX}/libexec/wendle/base-tk8.6-thread")
  string(FIND "${out}" "\n    ${row}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "wendle env does not show \"${row}\" as found:\n${out}")
  endif()
endforeach()
execute_process(COMMAND test -x ${PREFIX}/libexec/wendle/tclapp RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "libexec/wendle/tclapp is not installed")
endif()
file(REMOVE_RECURSE ${PREFIX})
