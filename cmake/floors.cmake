# The floors of the libraries: a library links only libraries below its own floor, so the
# assembly sees everything and the base sees nothing of the product. Checked when configuring:
# a link against the table stops the configure step with the reason.

# Top to bottom; the names are the folders' libraries without the "qz_" prefix.
set(QZ_FLOORS
  "launcher launcher_entry"
  "auth patch mods launch game_settings online crash"
  "gamefiles"
  "app"
  "framework framework_bridge framework_gtk config platform"
  "base")
# Links between libraries of one floor: allowed, except these.
set(QZ_REFUSED_LINKS
  "mods patch"       # the patch run calls the mods, never the reverse
  "patch online"     # the online services may read the patch engine, never the reverse
  "framework_bridge framework"
  "framework framework_gtk")
# The WebKitGTK implementation is seen only by the assembly (and tests).
set(QZ_LINKED_ONLY_BY "framework_gtk launcher")
# Test support: linked only by tests, benchmarks and other test support, never by a library.
set(QZ_TEST_ONLY testing framework_gtk_testing)

# The floor of `name`, counted from the bottom (base is 0), or -1 when it has none.
function(qz_floor_of name out_var)
  list(LENGTH QZ_FLOORS count)
  set(floor ${count})
  foreach(members ${QZ_FLOORS})
    math(EXPR floor "${floor} - 1")
    string(REPLACE " " ";" members "${members}")
    if(name IN_LIST members)
      set(${out_var} ${floor} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} -1 PARENT_SCOPE)
endfunction()

# Why the library `from` may not link the library `to`, or empty when it may.
function(qz_link_refusal from to out_var)
  set(${out_var} "" PARENT_SCOPE)
  if(from IN_LIST QZ_TEST_ONLY)
    return()
  endif()
  if(to IN_LIST QZ_TEST_ONLY)
    set(${out_var} "qz_${to} is test support: only tests and benchmarks link it" PARENT_SCOPE)
    return()
  endif()
  foreach(rule ${QZ_LINKED_ONLY_BY})
    string(REPLACE " " ";" rule "${rule}")
    list(POP_FRONT rule only)
    if(to STREQUAL only AND NOT from IN_LIST rule)
      list(JOIN rule ", qz_" users)
      set(${out_var} "qz_${to} is linked only by qz_${users} and tests" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  qz_floor_of(${from} from_floor)
  qz_floor_of(${to} to_floor)
  foreach(name from to)
    if(${name}_floor EQUAL -1)
      set(${out_var} "qz_${${name}} is on no floor: add it to QZ_FLOORS in cmake/floors.cmake"
        PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(to_floor GREATER from_floor)
    set(${out_var} "qz_${from} may not link qz_${to}, which is on a higher floor" PARENT_SCOPE)
  elseif(to_floor EQUAL from_floor AND "${from} ${to}" IN_LIST QZ_REFUSED_LINKS)
    set(${out_var} "qz_${from} may not link qz_${to}" PARENT_SCOPE)
  endif()
endfunction()

# The libraries whose headers the files of the library in `folder` include (its own *.h and
# *.cpp, tests and fuzz targets aside; test support, which only tests link, aside too), as "<library>|<header>|<file>" for each first include of
# another library's header; `folders` maps each library to its folder as "<library>|<folder>".
# A header belongs to the library whose folder holds it, the deepest one where folders nest.
function(qz_included_libraries from folder folders out_var)
  file(GLOB files ${folder}/*.h ${folder}/*.cpp)
  list(FILTER files EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  set(found "")
  set(seen "")
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX "^#include \"[a-z_/]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" header "${line}")
      set(owner "")
      set(owner_length 0)
      foreach(entry ${folders})
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 library)
        list(GET entry 1 library_folder)
        string(LENGTH "${library_folder}" length)
        string(FIND "${header}" "${library_folder}/" at)
        if(at EQUAL 0 AND length GREATER owner_length)
          set(owner ${library})
          set(owner_length ${length})
        endif()
      endforeach()
      if(owner AND NOT owner STREQUAL from AND NOT owner IN_LIST seen
          AND NOT owner IN_LIST QZ_TEST_ONLY)
        list(APPEND seen ${owner})
        get_filename_component(name ${file} NAME)
        list(APPEND found "${owner}|${header}|${name}")
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Every library made by qz_subsystem, and the test support, against the table: each link, and
# each library whose headers its files include, which it must declare among its links.
function(qz_check_floors)
  get_property(libraries GLOBAL PROPERTY QZ_LIBRARIES)
  list(APPEND libraries ${QZ_TEST_ONLY})
  list(REMOVE_DUPLICATES libraries)
  set(folders "")
  foreach(name ${libraries})
    if(TARGET qz_${name})
      get_target_property(folder qz_${name} QZ_FOLDER)
      if(folder)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${folder})
        list(APPEND folders "${name}|${folder}")
      endif()
    endif()
  endforeach()
  set(refusals "")
  foreach(from ${libraries})
    if(NOT TARGET qz_${from})
      continue()
    endif()
    get_target_property(links qz_${from} LINK_LIBRARIES)
    foreach(link ${links})
      if(link MATCHES "^qz_(.+)$")
        qz_link_refusal(${from} ${CMAKE_MATCH_1} refusal)
        if(refusal)
          list(APPEND refusals "${refusal}")
        endif()
      endif()
    endforeach()
    get_target_property(folder qz_${from} QZ_FOLDER)
    if(folder)
      qz_included_libraries(${from} ${folder} "${folders}" included)
      foreach(entry ${included})
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 to)
        list(GET entry 1 header)
        list(GET entry 2 file)
        if(NOT qz_${to} IN_LIST links)
          list(APPEND refusals
            "qz_${from} includes ${header} (${file}) but does not declare qz_${to} among its links")
        endif()
      endforeach()
    endif()
  endforeach()
  if(refusals)
    list(JOIN refusals "\n  " text)
    message(FATAL_ERROR "Library links against the floors (cmake/floors.cmake):\n  ${text}")
  endif()
endfunction()
