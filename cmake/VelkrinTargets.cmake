# Helpers that keep the per-folder CMake files short.
#
# Sources are collected by glob so that adding a file to a folder adds it to the
# folder's library or test program without touching the CMake files.

# velkrin_library(NAME [DIRS dir...] [EXCLUDE_DIRS dir...] [FILES file...] [EXCLUDE_FILES file...]
#                 [LIBS lib...])
#   One static library from every .cpp/.c file under the given folders, less the excluded
#   folders and files, plus the single files given (all relative to the current source folder).
function(velkrin_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE_DIRS;FILES;EXCLUDE_FILES;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    # "." is the folder itself: no "/./" in the paths, so that EXCLUDE_DIRS matches them.
    set(base "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    if(dir STREQUAL ".")
      set(base "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${base}/*.cpp" "${base}/*.c")
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  foreach(file IN LISTS ARG_EXCLUDE_FILES)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  foreach(file IN LISTS ARG_FILES)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      message(FATAL_ERROR "${name}: no source ${file}")
    endif()
    list(APPEND sources "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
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

# velkrin_layer_check(LIB)
#   Links every object of LIB (whole archive) with only the libraries LIB declares, into a
#   program that is built but never run. A function of LIB that calls into a library it does
#   not link (a library above it) leaves an undefined symbol and fails this link, which the
#   test programs, linking more libraries, would not show.
#   Also stops the configuration when LIB reaches itself through the libraries it links.
function(velkrin_layer_check lib)
  get_target_property(pending ${lib} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending dep)
    if(dep STREQUAL lib)
      message(FATAL_ERROR "${lib} links a library that links it back (seen: ${seen})")
    endif()
    if(TARGET ${dep} AND NOT dep IN_LIST seen)
      list(APPEND seen ${dep})
      get_target_property(more ${dep} LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    endif()
  endwhile()
  set(main "${CMAKE_CURRENT_BINARY_DIR}/layer_check_main.cpp")
  if(NOT EXISTS "${main}")
    file(WRITE "${main}" "int main() { return 0; }\n")
  endif()
  add_executable(layer_check_${lib} "${main}")
  target_link_libraries(layer_check_${lib} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()
