# The English texts (texts/english.txt) as the module's resource libraries:
# dspfx_ENU and dspfx_RES beside the module (the module loads the one for the
# user's language, else the _RES one, which serves every other language), and
# as a static library for plugins that carry the texts inside them.
set(DSPFX_TEXTS_FILE ${CMAKE_SOURCE_DIR}/texts/english.txt)
set(DSPFX_TEXTS_SOURCE ${CMAKE_BINARY_DIR}/generated/texts_table.cpp)
add_custom_command(OUTPUT ${DSPFX_TEXTS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${DSPFX_TEXTS_FILE} -DOUTPUT=${DSPFX_TEXTS_SOURCE}
    -P ${CMAKE_SOURCE_DIR}/cmake/make_texts.cmake
  DEPENDS ${DSPFX_TEXTS_FILE} ${CMAKE_SOURCE_DIR}/cmake/make_texts.cmake
  COMMENT "Making the text table from texts/english.txt")

set(DSPFX_TEXT_LIBRARIES)
foreach(language ENU RES)
  set(target dspfx_texts_${language})
  add_library(${target} SHARED ${DSPFX_TEXTS_SOURCE})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME dspfx_${language} PREFIX "")
  target_compile_options(${target} PRIVATE ${DSPFX_WARNINGS})
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc)
  elseif(NOT DSPFX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  # Whatever builds or loads the module finds its texts beside it.
  add_dependencies(dspfx_module ${target})
  list(APPEND DSPFX_TEXT_LIBRARIES ${target})
endforeach()

if(NOT WIN32)
  install(TARGETS ${DSPFX_TEXT_LIBRARIES} LIBRARY DESTINATION ${DSPFX_INSTALL_MODULEDIR}
    PERMISSIONS ${DSPFX_LIBRARY_PERMISSIONS} COMPONENT module)
endif()

add_library(dspfx_texts_builtin STATIC ${DSPFX_TEXTS_SOURCE})
target_compile_options(dspfx_texts_builtin PRIVATE ${DSPFX_WARNINGS})
