# Runs the miniature house once per case (cmake -P, from ctest) and checks
# that the tier check refuses exactly the links upward or to a later folder,
# naming both targets.
# -DWORK=DIR: a scratch build folder.
cmake_minimum_required(VERSION 3.25)
set(here ${CMAKE_CURRENT_LIST_DIR})
foreach(case fine upward later)
  file(REMOVE_RECURSE ${WORK}/${case})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${here} -B ${WORK}/${case} -DTIER_CASE=${case}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " text "${out} ${err}")
  string(REGEX REPLACE " +" " " text "${text}")
  if(case STREQUAL "fine" AND NOT status EQUAL 0)
    message(FATAL_ERROR "the allowed links were refused: ${text}")
  endif()
  if(case STREQUAL "upward")
    if(status EQUAL 0)
      message(FATAL_ERROR "a base library linking a host was accepted")
    endif()
    if(NOT text MATCHES "lowest \\(in base/\\) links host \\(in hosts/\\), a target of a higher tier")
      message(FATAL_ERROR "the refusal does not name both targets: ${text}")
    endif()
  endif()
  if(case STREQUAL "later" AND NOT text MATCHES "first \\(in libs/\\) links second \\(in more/\\), a folder later in the build order")
    message(FATAL_ERROR "a link to a later folder of the same tier was not refused: ${text}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "tier check: allowed links pass, links upward and forward are refused")
