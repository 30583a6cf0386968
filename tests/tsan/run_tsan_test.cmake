# Builds one test program with ThreadSanitizer in its own build folder and runs the tests that
# FILTER selects (a gtest filter). Arguments: SOURCE (the repository), BUILD (the TSan build
# folder), TARGET (the test program), FILTER.
# Run as: cmake -DSOURCE=... -DBUILD=... -DTARGET=... -DFILTER=... -P run_tsan_test.cmake
foreach(arg SOURCE BUILD TARGET FILTER)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "run_tsan_test: ${arg} not given")
  endif()
endforeach()
if(NOT DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 4)
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G Ninja -DCMAKE_BUILD_TYPE=Debug
    -DVELKRIN_TSAN=ON -DVELKRIN_SANITIZE=OFF -DVELKRIN_BENCH=OFF -DVELKRIN_FUZZ=OFF
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run_tsan_test: configuring ${BUILD} failed (${rc})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --target "${TARGET}" OUTPUT_VARIABLE out
  ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run_tsan_test: building ${TARGET} failed (${rc}):\n${out}")
endif()

set(ENV{TSAN_OPTIONS} "halt_on_error=1:second_deadlock_stack=1")
execute_process(COMMAND "${BUILD}/tests/${TARGET}" "--gtest_filter=${FILTER}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run_tsan_test: ${TARGET} --gtest_filter=${FILTER} failed under ThreadSanitizer (${rc})")
endif()
