# Run by CTest: compiles common/testing/settings_key_misuse.cpp once per case. The typed use
# (case 0) must compile, so the check cannot pass because the file itself is broken; each
# misuse must be refused by the compiler, with an error in that file's function.
#   cmake -DCOMPILER=... -DSOURCE=... -DINCLUDES=a;b -DDEFINES=x;y -DCASES=n -P <this file>
cmake_minimum_required(VERSION 3.20)
foreach(variable COMPILER SOURCE INCLUDES CASES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(flags -std=c++20 -fPIC -fsyntax-only)
foreach(folder IN LISTS INCLUDES)
  list(APPEND flags "-I${folder}")
endforeach()
foreach(definition IN LISTS DEFINES)
  list(APPEND flags "-D${definition}")
endforeach()

get_filename_component(source_name "${SOURCE}" NAME)
set(failures "")
foreach(case RANGE 0 ${CASES})
  execute_process(COMMAND "${COMPILER}" ${flags} -DMISUSE=${case} "${SOURCE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(case EQUAL 0)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "The typed use of the settings does not compile:\n${output}")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures " ${case}")
  elseif(NOT output MATCHES "error:" OR NOT output MATCHES "${source_name}")
    message(FATAL_ERROR "Case ${case} failed for another reason than its own line:\n${output}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "These uses of a setting by name compile but must not:${failures}")
endif()
message(STATUS "Every misuse (cases 1 to ${CASES}) is refused by the compiler.")
