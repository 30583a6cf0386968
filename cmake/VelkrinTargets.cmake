# Helpers that keep the per-folder CMake files short.
#
# Sources are collected by glob so that adding a file to a folder adds it to the
# folder's library or test program without touching the CMake files.

# velkrin_library(NAME DIRS dir... [EXCLUDE_DIRS dir...] [LIBS lib...])
#   One static library from every .cpp/.c file under the given folders
#   (relative to the current source folder).
function(velkrin_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE_DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT sources)
    # An empty folder still yields a library so that dependants link.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// no sources yet\n")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC Threads::Threads ${ARG_LIBS})
endfunction()

# velkrin_test(NAME DIR dir [EXCLUDE_DIRS dir...] LIBS lib...)
#   One GoogleTest program from every *.cpp under tests/<dir>, registered with ctest.
function(velkrin_test name)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE_DIRS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp")
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELKRIN_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/data")
endfunction()
