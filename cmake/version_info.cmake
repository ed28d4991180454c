# Writes the build's version facts (from git) into a header, rewritten only when they change.
# Run at every build: cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION_LABEL=... -P version_info.cmake
find_package(Git QUIET)
set(have_git 0)
set(hash "")
set(branch "")
set(branch_number "")
set(dirty 0)
set(origin "")
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE hash RESULT_VARIABLE r OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(r EQUAL 0 AND NOT hash STREQUAL "")
    set(have_git 1)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE branch_number OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status STREQUAL "")
      set(dirty 1)
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} config --get remote.origin.url WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(origin STREQUAL "")
  set(origin "local")
endif()
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
if(have_git)
  set(link_version "${hash}")
else()
  # Without a source revision the link version is derived from the version label.
  string(SHA1 digest "${VERSION_LABEL}")
  string(SUBSTRING "${digest}" 0 8 link_version)
endif()
string(TOLOWER "${link_version}" link_version)
set(content "// Generated at build time from the source repository. Do not edit.
#pragma once
#define ZORBEL_VERSION_HAVE_RECORD ${have_git}
#define ZORBEL_VERSION_GIT_HASH \"${hash}\"
#define ZORBEL_VERSION_GIT_BRANCH \"${branch}\"
#define ZORBEL_VERSION_GIT_BRANCH_NUMBER \"${branch_number}\"
#define ZORBEL_VERSION_BUILD_DATE \"${build_date}\"
#define ZORBEL_VERSION_LABEL \"${VERSION_LABEL}\"
#define ZORBEL_VERSION_DIRTY ${dirty}
#define ZORBEL_VERSION_GIT_ORIGIN \"${origin}\"
#define ZORBEL_VERSION_LINK \"${link_version}\"
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
