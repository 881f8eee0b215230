# qz_subsystem(NAME DEPS <libs...>)
# Makes the library qz_NAME from the folder's *.cpp files (tests and fuzz targets excluded)
# and, when tests are on, one test binary from the folder's *_test.cpp files (with the test
# support, qz_testing), registered in CTest.
# Fuzz targets (*_fuzz.cpp) become libFuzzer binaries when QZ_FUZZ is on. The library's links
# and the libraries its files include are checked against the floors (cmake/floors.cmake) once
# every folder is in.
function(qz_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(fuzzers ${all_sources})
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")

  add_library(qz_${name} STATIC ${sources})
  set_property(GLOBAL APPEND PROPERTY QZ_LIBRARIES ${name})
  set_property(TARGET qz_${name} PROPERTY QZ_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(qz_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(qz_${name} PUBLIC ${ARG_DEPS})

  if(QZ_TESTS AND tests)
    add_executable(qz_${name}_tests ${tests})
    # Compiled eight test files at a time: each test file spends most of its compile time on
    # the same headers (the test framework, the networking and JSON libraries). Names at a test
    # file's namespace scope must therefore differ between the files of one folder; the warning
    # about types without linkage inside templates does not hold for such combined files.
    set_target_properties(qz_${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(qz_${name}_tests PRIVATE -Wno-subobject-linkage)
    target_link_libraries(qz_${name}_tests PRIVATE qz_${name} ${ARG_TEST_DEPS} qz_testing
      GTest::gtest_main GTest::gmock)
    target_compile_definitions(qz_${name}_tests PRIVATE
      QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(qz_${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()

  if(QZ_FUZZ)
    foreach(fuzzer ${fuzzers})
      get_filename_component(fuzz_name ${fuzzer} NAME_WE)
      add_executable(${fuzz_name} ${fuzzer})
      target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${fuzz_name} PRIVATE qz_${name})
      # scripts/fuzz.sh runs every target from the top of the build tree.
      set_target_properties(${fuzz_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    endforeach()
  endif()
endfunction()

# qz_use_fake_steam_api(TARGET)
# Links a test binary to the fake Steam client library (src/platform/testing/fake_steam_api.h)
# and tells it where both builds of the fake lie.
function(qz_use_fake_steam_api target)
  target_link_libraries(${target} PRIVATE qz_fake_steam_api)
  add_dependencies(${target} qz_fake_steam_api_without_ticket_call)
  target_compile_definitions(${target} PRIVATE
    QZ_FAKE_STEAM_API="$<TARGET_FILE:qz_fake_steam_api>"
    QZ_FAKE_STEAM_API_WITHOUT_TICKET_CALL="$<TARGET_FILE:qz_fake_steam_api_without_ticket_call>")
endfunction()
