# Configures the fixture tree tests/fixtures/floors into BUILD with QZ_DECLARE set to DECLARE and
# prints "configured", or "refused:" and what the configure step printed on stderr.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${BUILD})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/fixtures/floors -B ${BUILD}
    -DQZ_DECLARE=${DECLARE}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(status EQUAL 0)
  message("configured")
else()
  message("refused: ${errors}")
endif()
