# Public headers are included by clients as <korvane/Name.h>. They live beside the code of
# their layer and are copied into one include folder of the build tree, which is laid out
# exactly like the installed one.
set(KORVANE_PUBLIC_INCLUDE_DIR "${CMAKE_BINARY_DIR}/include")
set_property(GLOBAL PROPERTY KORVANE_PUBLIC_HEADERS "")

function(korvane_public_headers)
  foreach(header IN LISTS ARGN)
    get_filename_component(absolute "${header}" ABSOLUTE)
    get_filename_component(name "${header}" NAME)
    configure_file("${absolute}" "${KORVANE_PUBLIC_INCLUDE_DIR}/korvane/${name}" COPYONLY)
    set_property(GLOBAL APPEND PROPERTY KORVANE_PUBLIC_HEADERS "${absolute}")
  endforeach()
endfunction()

# Internal headers are included by their path from the project root ("session/Name.h"), and
# the build's generated headers as "generated/Name.h". Each target that uses them gets these
# folders PRIVATE, so they never travel with a link: a layer, the simulator, a tool, a test,
# a benchmark or a fuzz target says so where it is built, and the installed package and its
# clients see only <korvane/Name.h>.
function(korvane_internal_headers target)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
endfunction()

# Every internal layer is an OBJECT library. Its objects go into the shared client library
# and into kv_core, the static library that tests, the simulator and tools link.
set_property(GLOBAL PROPERTY KORVANE_LAYERS "")
function(korvane_layer target)
  add_library(${target} OBJECT ${ARGN})
  target_include_directories(${target} PUBLIC "${KORVANE_PUBLIC_INCLUDE_DIR}")
  korvane_internal_headers(${target})
  target_compile_definitions(${target} PRIVATE KORVANE_BUILDING_LIBRARY)
  korvane_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY KORVANE_LAYERS ${target})
endfunction()
