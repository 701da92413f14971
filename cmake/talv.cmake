# talv_add_tests(NAME SOURCES... LIBS libs... [INCLUDES dirs...] [DEPENDS programs...])
# One GoogleTest executable, registered with CTest. It links the test kit,
# whose main runs every test inside a scratch folder of its own (see
# testing/scratch.h); DEPENDS names the programs a test runs, so they are
# built first.
function(talv_add_tests name)
  if(NOT TALV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests use whatever they test: the tier check leaves them out.
  set_property(TARGET ${name} PROPERTY TALV_CONSUMER TRUE)
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} talv_testing GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "TALV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TALV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=allocator_may_return_null=1")
endfunction()

# talv_add_bench(NAME SOURCES... LIBS libs...)
# A Google Benchmark executable; `make bench` runs every one of them. Left out
# of the sanitizer build, whose figures would mean nothing, and of builds
# without Google Benchmark.
function(talv_add_bench name)
  if(NOT TALV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_property(TARGET ${name} PROPERTY TALV_CONSUMER TRUE)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TALV_BENCH_DIR})
endfunction()

# talv_install_targets()
# Called once, after every folder is added, so that no folder has to remember
# it: `cmake --install` puts each program (an executable that lands in bin/,
# so no test or benchmark) in bin/ and each MODULE library (plug-ins and the
# renderer module) in lib/talverin/, which a host finds as ../lib/talverin
# from its own program. The README goes to share/doc/talverin/.
function(talv_install_targets)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(out_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
      if(type STREQUAL "EXECUTABLE" AND out_dir STREQUAL CMAKE_RUNTIME_OUTPUT_DIRECTORY)
        install(TARGETS ${target} RUNTIME DESTINATION bin)
      elseif(type STREQUAL "MODULE_LIBRARY")
        install(TARGETS ${target} LIBRARY DESTINATION lib/talverin)
      endif()
    endforeach()
  endwhile()
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/talverin)
endfunction()
