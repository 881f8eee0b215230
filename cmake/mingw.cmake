# Windows programs built with Debian's mingw-w64 (g++-mingw-w64-x86-64, Win32 threads), static,
# for the tests that run them under Wine.
#
# qz_mingw_program(<target> OUTPUT <file.exe> SOURCES <file>... [INCLUDES <dir>...]
#                  [LIBS <name>...] [FLAGS <flag>...] [DEPENDS <file>...])
#   Builds <file.exe> in the top of the build tree from the C++ sources (or C sources, when the
#   first source ends in .c) with -Wall -Wextra -Werror, linking the Windows libraries LIBS, and
#   adds the target <target> that the default build makes. Fails when configuring if the compiler
#   is missing (scripts/install-deps.sh installs it). FLAGS go to the compiler as they are
#   (-mwindows for a program without a console).
find_program(QZ_MINGW_CXX x86_64-w64-mingw32-g++-win32)
find_program(QZ_MINGW_CC x86_64-w64-mingw32-gcc-win32)
function(qz_mingw_program target)
  cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;INCLUDES;LIBS;FLAGS;DEPENDS" ${ARGN})
  if(NOT QZ_MINGW_CXX OR NOT QZ_MINGW_CC)
    message(FATAL_ERROR "x86_64-w64-mingw32-g++-win32 is missing: run scripts/install-deps.sh")
  endif()
  list(GET ARG_SOURCES 0 first)
  if(first MATCHES "\\.c$")
    set(compiler ${QZ_MINGW_CC})
    set(standard -std=c11)
  else()
    set(compiler ${QZ_MINGW_CXX})
    set(standard -std=c++20)
  endif()
  set(libs "")
  foreach(lib ${ARG_LIBS})
    list(APPEND libs -l${lib})
  endforeach()
  set(output ${PROJECT_BINARY_DIR}/${ARG_OUTPUT})
  set(includes "")
  foreach(dir ${ARG_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND ${compiler} ${standard} -O2 -Wall -Wextra -Werror -static ${ARG_FLAGS} ${includes}
            ${ARG_SOURCES} ${libs} -o ${output}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Building the Windows program ${ARG_OUTPUT} with mingw-w64"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
