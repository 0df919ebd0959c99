# Run by CTest: settings are reached through SettingKey only. The store's by-name layer and its
# snapshot map are for the store itself and its own test; anywhere else they would bring back
# keys as free text, which compile when misspelt.
#   cmake -DSOURCE_DIR=<project root> -P <this file>
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(allowed
  common/settings_store.h
  common/settings_store.cpp
  common/settings_store_test.cpp)
set(forbidden
  "(readCurrentSettingByName|updateSettingKeysByName|replaceSettingsSectionByNameAndSort)"
  "settingDeclarations[ \t]*\\("
  "[.>]values[ \t]*(\\.[ \t]*(at|find|count|contains)[ \t]*\\(|\\[)")

set(findings "")
foreach(folder common featmatch kartilo-sift kartilo-photogrammetry skyfetch bench)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(source IN LISTS sources)
    if(source IN_LIST allowed)
      continue()
    endif()
    file(READ "${SOURCE_DIR}/${source}" content)
    foreach(pattern IN LISTS forbidden)
      string(REGEX MATCH "${pattern}" found "${content}")
      if(found)
        # The line of the first hit, so the message points at it.
        string(FIND "${content}" "${found}" offset)
        string(SUBSTRING "${content}" 0 ${offset} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks line)
        math(EXPR line "${line} + 1")
        string(APPEND findings "\n  ${source}:${line}: ${found}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(findings)
  message(FATAL_ERROR "Settings reached by name instead of through SettingKey:${findings}")
endif()
