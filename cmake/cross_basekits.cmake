# The basekits for other platforms: our runtime cross-compiled for Windows
# (console and Tk) and for Linux on ARM, linked with Tcl, Tk and libdeflate
# built from Debian's source packages (zlib is Tcl's own), with the script libraries of those sources
# appended as a zip.  The built Tcl and Tk are kept in a cache outside the
# build trees (scripts/cross-tcl.sh), so only the first build of a machine
# builds them.  Tcl's sources also give the native basekits the time-zone
# data that Debian's Tcl leaves out.
#
# Sets WENDLE_KIT_TZDATA (mkkit arguments for the native basekits) and
# appends the cross basekits to WENDLE_BASEKITS (their file names to
# WENDLE_CROSS_KIT_NAMES).

option(WENDLE_CROSS_BASEKITS "Build the basekits for win32-x86_64 and linux-unknown-aarch64" ON)
if(DEFINED ENV{WENDLE_CROSS_CACHE})
  set(cross_cache_default $ENV{WENDLE_CROSS_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(cross_cache_default $ENV{XDG_CACHE_HOME}/wendle-cross)
else()
  set(cross_cache_default $ENV{HOME}/.cache/wendle-cross)
endif()
set(WENDLE_CROSS_CACHE ${cross_cache_default} CACHE PATH
    "Where Debian's Tcl/Tk sources and the Tcl/Tk built from them are kept")
set(cross_sources ${WENDLE_CROSS_CACHE}/sources)
set(cross_script ${CMAKE_SOURCE_DIR}/scripts/cross-tcl.sh)
set(cross_links ${CMAKE_BINARY_DIR}/cross)

# The sources, fetched once (.ci/install-deps.sh does it too), and Tcl's
# unpacked for its time-zone data.
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/tcl-sources.sh ${cross_sources}
                RESULT_VARIABLE fetched ERROR_VARIABLE fetch_error)
set(WENDLE_KIT_TZDATA "")
if(fetched EQUAL 0)
  execute_process(COMMAND bash ${cross_script} ${cross_sources} ${WENDLE_CROSS_CACHE} source ${cross_links}/source
                  RESULT_VARIABLE unpacked)
endif()
if(fetched EQUAL 0 AND unpacked EQUAL 0)
  set(WENDLE_KIT_TZDATA -dir ${cross_links}/source/tcl/library/tzdata lib/tcl8.6/tzdata)
elseif(WENDLE_CROSS_BASEKITS)
  message(FATAL_ERROR "${fetch_error}Debian's Tcl and Tk sources are needed for the basekits "
                      "(run .ci/install-deps.sh, or configure with -DWENDLE_CROSS_BASEKITS=OFF)")
else()
  message(WARNING "Without Debian's Tcl sources the basekits carry no time-zone data")
endif()

if(WENDLE_CROSS_BASEKITS)
  find_program(WENDLE_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
  find_program(WENDLE_AARCH64_CXX aarch64-linux-gnu-g++ REQUIRED)
  file(GLOB cross_tarballs ${cross_sources}/*.orig.tar.gz)
  file(GLOB cross_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/archive/*.h)
  set(cross_runtime_sources ${CMAKE_SOURCE_DIR}/src/runtime/main.cc ${CMAKE_SOURCE_DIR}/src/archive/zipfs.cc
                            ${CMAKE_SOURCE_DIR}/src/archive/zip_reader.cc ${CMAKE_SOURCE_DIR}/src/archive/crc32.cc
                            ${CMAKE_SOURCE_DIR}/src/support/failure.cc)
  set(cross_flags -std=c++20 -O2 -Wall -Wextra -Wno-unused-parameter -Wno-maybe-uninitialized -Wno-restrict
                  -I${CMAKE_SOURCE_DIR}/src)
  if(WENDLE_WERROR)
    list(APPEND cross_flags -Werror)
  endif()

  foreach(platform win32-x86_64 linux-unknown-aarch64)
    add_custom_command(OUTPUT ${cross_links}/${platform}.stamp
      COMMAND bash ${cross_script} ${cross_sources} ${WENDLE_CROSS_CACHE} ${platform} ${cross_links}/${platform}
      COMMAND ${CMAKE_COMMAND} -E touch ${cross_links}/${platform}.stamp
      DEPENDS ${cross_script} ${cross_tarballs}
      COMMENT "Building Tcl/Tk for ${platform} (kept in ${WENDLE_CROSS_CACHE})")
  endforeach()

  # cross_kit(<kit file> <platform> <compiler> <the library dirs for mkkit> FLAGS ... LIBS ...)
  function(cross_kit kit platform cxx)
    cmake_parse_arguments(K "" "" "FLAGS;LIBS;DIRS" ${ARGN})
    set(program ${cross_links}/runtime-${kit})
    add_custom_command(OUTPUT ${program}
      COMMAND ${cxx} ${cross_flags} ${K_FLAGS} ${cross_runtime_sources} -o ${program} ${K_LIBS}
      DEPENDS ${cross_links}/${platform}.stamp ${cross_runtime_sources} ${cross_headers}
              ${CMAKE_SOURCE_DIR}/src/support/failure.h
      COMMENT "Compiling the runtime of ${kit}")
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${kit}
      COMMAND mkkit -o ${CMAKE_BINARY_DIR}/${kit} -exe ${program} ${K_DIRS} ${WENDLE_KIT_STORED}
      DEPENDS ${program} mkkit ${cross_links}/${platform}.stamp
      COMMENT "Appending the script libraries to ${kit}")
    set(WENDLE_BASEKITS ${WENDLE_BASEKITS} ${CMAKE_BINARY_DIR}/${kit} PARENT_SCOPE)
    set(WENDLE_CROSS_KIT_NAMES ${WENDLE_CROSS_KIT_NAMES} ${kit} PARENT_SCOPE)
  endfunction()

  # Windows: static, importing only system DLLs; wmain takes the wide
  # arguments.  The resource objects carry the manifest and, for Tk, the
  # cursors and bitmaps that Tk loads from its own program.
  set(win ${cross_links}/win32-x86_64)
  set(win_system_libs -lnetapi32 -lkernel32 -luser32 -ladvapi32 -luserenv -lws2_32)
  cross_kit(base-tcl8.6-thread-win32-x86_64.exe win32-x86_64 ${WENDLE_MINGW_CXX}
    FLAGS -DSTATIC_BUILD -I${win}/tcl/generic -I${win}/tcl/win -I${win}/tcl/compat/zlib -I${win}/libdeflate
    LIBS -municode -mconsole -static -s ${win}/tcl/win/tclsh.res.o ${win}/tcl/win/libtcl86.a
         ${win}/libdeflate/libdeflatestatic.lib ${win_system_libs}
    DIRS -dir ${win}/lib/tcl8.6 lib/tcl8.6)
  cross_kit(base-tk8.6-thread-win32-x86_64.exe win32-x86_64 ${WENDLE_MINGW_CXX}
    FLAGS -DSTATIC_BUILD -DWENDLE_TK -I${win}/tcl/generic -I${win}/tcl/win -I${win}/tcl/compat/zlib
          -I${win}/tk/generic -I${win}/tk/win -I${win}/tk/xlib -I${win}/libdeflate
    LIBS -municode -mwindows -static -s ${win}/tk/win/wish.res.o ${win}/tk/win/libtk86.a ${win}/tcl/win/libtcl86.a
         ${win}/tcl/win/libtclstub86.a ${win}/libdeflate/libdeflatestatic.lib
         ${win_system_libs} -lgdi32 -lcomdlg32 -limm32 -lcomctl32 -lshell32 -luuid -lole32 -loleaut32
    DIRS -dir ${win}/lib/tcl8.6 lib/tcl8.6 -dir ${win}/lib/tk8.6 lib/tk8.6)

  # Linux on ARM: all static, Tcl with the zlib of its sources, so that it
  # runs on any ARM Linux (a wrapped extension that it loads must be built
  # for a C library of the same version, as static glibc warns below), and
  # so that the Debian package's dependency scan, which knows only this
  # machine's libraries, has nothing of another architecture to look up.
  set(arm ${cross_links}/linux-unknown-aarch64)
  cross_kit(base-tcl8.6-thread-linux-unknown-aarch64 linux-unknown-aarch64 ${WENDLE_AARCH64_CXX}
    FLAGS -I${arm}/tcl/generic -I${arm}/tcl/unix -I${arm}/tcl/compat/zlib -I${arm}/libdeflate
    LIBS -static -s ${arm}/tcl/unix/libtcl8.6.a ${arm}/libdeflate/libdeflate.a -lm -ldl -lpthread
    DIRS -dir ${arm}/lib/tcl8.6 lib/tcl8.6)
endif()
