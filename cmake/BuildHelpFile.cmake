# Compiles the help project in HELP_DIR with chmcmd. chmcmd reports success even when
# a listed file is missing and then leaves an empty file, so the result is checked here.
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CHMCMD}" "${PROJECT_FILE}" WORKING_DIRECTORY "${HELP_DIR}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "chmcmd could not build ${OUTPUT}")
endif()
file(SIZE "${OUTPUT}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "chmcmd left an empty ${OUTPUT}: a file listed in the project is missing")
endif()
