# Runs one language test: the runner on SCRIPT, its standard output compared with the .out
# file beside it. With a .err file the run must fail and standard error must equal it;
# without one the run must succeed with nothing on standard error.
string(REGEX REPLACE "\\.nut$" ".out" expected_out "${SCRIPT}")
string(REGEX REPLACE "\\.nut$" ".err" expected_err "${SCRIPT}")
get_filename_component(workdir "${SCRIPT}" DIRECTORY)
get_filename_component(script_name "${SCRIPT}" NAME)
execute_process(COMMAND "${RUNNER}" "${script_name}"
  WORKING_DIRECTORY "${workdir}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
file(READ "${expected_out}" want_out)
if(NOT out STREQUAL want_out)
  message(FATAL_ERROR "standard output differs\n--- expected\n${want_out}\n--- actual\n${out}\n--- stderr\n${err}")
endif()
if(EXISTS "${expected_err}")
  file(READ "${expected_err}" want_err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the run was expected to fail")
  endif()
  if(NOT err STREQUAL want_err)
    message(FATAL_ERROR "standard error differs\n--- expected\n${want_err}\n--- actual\n${err}")
  endif()
elseif(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "run failed (${rc})\n${err}")
endif()
