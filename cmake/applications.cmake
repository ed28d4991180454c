# Generates the service, start-up hook and command tables from the applications list.
# cmake -DLIST=applications.txt -DOUTPUT=applications.cpp -P applications.cmake
file(STRINGS "${LIST}" lines)
set(services "")
set(hooks "")
set(commands "")
set(declarations "")
set(service_count 0)
set(hook_count 0)
set(command_count 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 kind)
  list(LENGTH fields n)
  if(kind STREQUAL "service" AND n EQUAL 5)
    list(GET fields 1 entry)
    list(GET fields 2 name)
    list(GET fields 3 appid)
    list(GET fields 4 stack)
    string(APPEND declarations "int32_t ${entry}(void* context);\n")
    string(APPEND services "    {${entry}, \"${name}\", \"${appid}\", ${stack}},\n")
    math(EXPR service_count "${service_count} + 1")
  elseif(kind STREQUAL "hook" AND n EQUAL 3)
    list(GET fields 1 entry)
    list(GET fields 2 stack)
    string(APPEND declarations "void ${entry}(void);\n")
    string(APPEND hooks "    {${entry}, ${stack}},\n")
    math(EXPR hook_count "${hook_count} + 1")
  elseif(kind STREQUAL "command" AND n EQUAL 5)
    list(GET fields 1 entry)
    list(GET fields 2 word)
    list(GET fields 3 stack)
    list(GET fields 4 flags)
    string(APPEND declarations "void ${entry}(PipeSide* pipe, VeskString* args, void* context);\n")
    string(APPEND commands "    {${entry}, \"${word}\", ${stack}, CliCommandFlag${flags}},\n")
    math(EXPR command_count "${command_count} + 1")
  else()
    message(FATAL_ERROR "${LIST}: cannot read the row '${line}'")
  endif()
endforeach()
# An empty table still needs one element in C++; its count says 0.
foreach(table services hooks commands)
  if("${${table}}" STREQUAL "")
    set(${table} "    {},\n")
  endif()
endforeach()
set(content "// Generated at build time from lib/firmware_applications_si917/applications.txt. Do not edit.
#include \"firmware_applications_si917/applications.h\"

${declarations}
const OstraInternalApplication OSTRA_SERVICES[] = {
${services}};
const size_t OSTRA_SERVICES_COUNT = ${service_count};

const OstraInternalOnStartHook OSTRA_ON_SYSTEM_START[] = {
${hooks}};
const size_t OSTRA_ON_SYSTEM_START_COUNT = ${hook_count};

const OstraInternalCommandApplication OSTRA_CLI_COMMANDS[] = {
${commands}};
const size_t OSTRA_CLI_COMMANDS_COUNT = ${command_count};
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
