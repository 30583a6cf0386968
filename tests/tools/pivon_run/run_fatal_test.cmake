# Runs the script runner on SCRIPT, which ends in a fatal error of the engine: the run must exit
# with the runner's own fatal code (3), keep what the script printed before (EXPECT_OUT, with
# \n for line ends) and show the fatal message (EXPECT_ERR) on standard error. Other lines may
# surround it there (a sanitizer's notice of the failed allocation).
get_filename_component(workdir "${SCRIPT}" DIRECTORY)
get_filename_component(script_name "${SCRIPT}" NAME)
execute_process(COMMAND "${RUNNER}" "${script_name}"
  WORKING_DIRECTORY "${workdir}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc STREQUAL "3")
  message(FATAL_ERROR "exit code ${rc}, expected 3\n--- stdout\n${out}\n--- stderr\n${err}")
endif()
string(REPLACE "\\n" "\n" want_out "${EXPECT_OUT}")
if(NOT out STREQUAL want_out)
  message(FATAL_ERROR "standard output differs\n--- expected\n${want_out}\n--- actual\n${out}")
endif()
string(FIND "${err}" "${EXPECT_ERR}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the fatal message is not on standard error\n--- expected\n${EXPECT_ERR}\n--- actual\n${err}")
endif()
