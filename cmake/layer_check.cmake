# The layer check as a step of the build: the layer libraries depend on it,
# so a wrong-way include (cmake/layers.cmake) fails the build before they
# compile. It runs again whenever a checked file or the table changes.
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)
dspfx_layer_globs(${CMAKE_SOURCE_DIR} DSPFX_LAYER_GLOBS)
file(GLOB_RECURSE DSPFX_LAYER_CHECKED CONFIGURE_DEPENDS ${DSPFX_LAYER_GLOBS})
set(DSPFX_LAYER_STAMP ${CMAKE_BINARY_DIR}/layer_check.stamp)
add_custom_command(OUTPUT ${DSPFX_LAYER_STAMP}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${DSPFX_LAYER_STAMP}
    -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  DEPENDS ${DSPFX_LAYER_CHECKED} ${CMAKE_CURRENT_LIST_DIR}/layers.cmake
    ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
  COMMENT "Checking that every include points down the layers"
  VERBATIM)
add_custom_target(dspfx_layer_check DEPENDS ${DSPFX_LAYER_STAMP})

# A library of one layer: sources included from the root, the project's
# warnings, built after the check.
function(dspfx_layer_library target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${DSPFX_WARNINGS})
  add_dependencies(${target} dspfx_layer_check)
endfunction()
