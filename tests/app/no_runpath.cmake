# Fails when BINARY carries a run path: the program links only system libraries,
# and an empty run-path entry would mean the current folder.
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed OR NOT dynamic MATCHES "NEEDED")
    message(FATAL_ERROR "readelf -d ${BINARY} did not list the dynamic section")
endif()
if(dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*")
    message(FATAL_ERROR "${BINARY} has a run path: ${CMAKE_MATCH_0}")
endif()
