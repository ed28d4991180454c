# The firmware image.
#
# Firmware code is compiled as it would be for the chip: it defines and calls malloc, printf,
# puts, abort, main and the C++ allocation operators. All firmware objects are linked into one
# relocatable image in which those names are renamed to fw_* (so they never meet the host's C
# library), and whose writable data is moved into the sections fw_data and fw_bss, so that a
# power cycle can restore the firmware's memory to its state at reset (see sim/image).

set(ZORBEL_FIRMWARE_SYMBOLS ${CMAKE_SOURCE_DIR}/cmake/firmware_symbols_${ZORBEL_ARCH}.txt)
set(ZORBEL_FIRMWARE_IMAGE ${CMAKE_BINARY_DIR}/lib/zorbel_firmware_image.o)
set(ZORBEL_FIRMWARE_MODULES_FILE ${CMAKE_BINARY_DIR}/firmware_modules.txt)

# zorbel_include_root(<folder> <name>...): a folder of the build whose entries are links to the
# source tree's folders <name>..., so that code on whose include path it is includes
# "<name>/..." and sees nothing else of the tree.
function(zorbel_include_root root)
  file(MAKE_DIRECTORY ${root})
  foreach(name IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC)
  endforeach()
endfunction()

# Include directories every firmware module sees:
# - the firmware's own folders: lib/ as a root (vesk/core/..., cli/..., toolbox/...), and
#   applications/ and targets/ by their names, through a root that links just those two;
# - the platforms' headers, by the platforms' own names (FreeRTOS.h, si91x_device.h, ...): every
#   stand-in's include folder, sim/<stand-in>/include;
# - what the build generates (the version record, the application tables).
# Nothing else of sim/, and nothing of host/ or tests/, is on the firmware's include path; the
# layering test (tests/layering) checks it.
set(ZORBEL_FIRMWARE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/firmware_include)
zorbel_include_root(${ZORBEL_FIRMWARE_INCLUDE_ROOT} applications targets)
file(GLOB ZORBEL_PLATFORM_INCLUDE_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*/include)
add_library(zorbel_firmware_headers INTERFACE)
target_include_directories(zorbel_firmware_headers INTERFACE
  ${CMAKE_SOURCE_DIR}/lib
  ${ZORBEL_FIRMWARE_INCLUDE_ROOT}
  ${ZORBEL_PLATFORM_INCLUDE_DIRS}
  ${CMAKE_BINARY_DIR}/generated)

set(ZORBEL_FIRMWARE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics -U_FORTIFY_SOURCE -fno-common)

# zorbel_firmware_module(<name> SOURCES ... [LINK ...]): one module of the firmware.
function(zorbel_firmware_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zorbel_firmware_headers ${ARG_LINK})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${ZORBEL_FIRMWARE_OPTIONS}> ${ZORBEL_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY ZORBEL_FIRMWARE_MODULES ${name})
endfunction()

# Third-party code that is part of the firmware (lwIP, Mbed TLS): no project warnings.
function(zorbel_firmware_module_external name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
  target_compile_options(${name} PRIVATE -w -U_FORTIFY_SOURCE -fno-common)
  set_property(GLOBAL APPEND PROPERTY ZORBEL_FIRMWARE_MODULES ${name})
endfunction()

function(zorbel_firmware_image)
  get_property(modules GLOBAL PROPERTY ZORBEL_FIRMWARE_MODULES)
  set(objects "")
  foreach(m IN LISTS modules)
    list(APPEND objects $<TARGET_OBJECTS:${m}>)
  endforeach()
  if(ZORBEL_SANITIZE STREQUAL "")
    set(sanitized 0)
  else()
    set(sanitized 1)
  endif()
  add_custom_command(
    OUTPUT ${ZORBEL_FIRMWARE_IMAGE}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/firmware_image.sh
            ${CMAKE_CXX_COMPILER} ${ZORBEL_ARCH_FLAG} ${ZORBEL_FIRMWARE_SYMBOLS}
            ${ZORBEL_FIRMWARE_IMAGE} ${sanitized} ${objects}
    DEPENDS ${objects} ${ZORBEL_FIRMWARE_SYMBOLS} ${CMAKE_SOURCE_DIR}/cmake/firmware_image.sh
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the firmware image")
  add_custom_target(zorbel_firmware_image_target DEPENDS ${ZORBEL_FIRMWARE_IMAGE})

  # The firmware modules with their folder, their sources and their whole include path (what
  # they link brings its folders too), one line each, for the layering test.
  set(lines "")
  foreach(m IN LISTS modules)
    get_target_property(dir ${m} SOURCE_DIR)
    string(APPEND lines "${m}\t${dir}\t$<TARGET_PROPERTY:${m},SOURCES>\t$<TARGET_PROPERTY:${m},INCLUDE_DIRECTORIES>\n")
  endforeach()
  file(GENERATE OUTPUT ${ZORBEL_FIRMWARE_MODULES_FILE} CONTENT "${lines}")
endfunction()

# zorbel_link_firmware(<target>): the target runs the firmware image on the stand-ins.
function(zorbel_link_firmware target)
  set_source_files_properties(${ZORBEL_FIRMWARE_IMAGE} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${ZORBEL_FIRMWARE_IMAGE})
  add_dependencies(${target} zorbel_firmware_image_target)
  target_link_libraries(${target} PRIVATE zorbel_firmware_headers zorbel_sim)
endfunction()
