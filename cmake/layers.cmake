# Which layer every source file belongs to and which layers it may include.
# A file belongs to the first layer in DSPFX_LAYERS one of whose patterns
# (regular expressions over its path from the source root) matches it; a
# quoted include resolves to a layer the same way. A file may include its own
# layer, the layers listed in its _USES, and the single headers listed in its
# _HEADERS. check_layers.cmake applies the table; the build runs it before
# any library is compiled.
#
#   tools/ python/ adapters/ --> host/ (+ media/) --> module/abi.h, module/effect_facts.h
#   module/exports.cpp, catalogue, make_facts --> effects --> module helpers
#       --> imageutil/ --> pool/ --> platform/ --> base/

# Bottom up, except that the top of module/ (the entry points, the catalogue
# and the program that writes the host's table) comes before the helpers,
# whose pattern takes the rest of the folder.
set(DSPFX_LAYERS base platform pool imageutil effects module helpers host media frei0r editors tools python)

# Leaf headers of the standard library only: the result codes, the colour matrix.
set(DSPFX_LAYER_base_FILES "^base/")
set(DSPFX_LAYER_base_USES "")

set(DSPFX_LAYER_platform_FILES "^platform/")
set(DSPFX_LAYER_platform_USES base)

set(DSPFX_LAYER_pool_FILES "^pool/")
set(DSPFX_LAYER_pool_USES base platform)

set(DSPFX_LAYER_imageutil_FILES "^imageutil/")
set(DSPFX_LAYER_imageutil_USES base platform pool)

# One file per effect, each with its definition.
set(DSPFX_LAYER_effects_FILES "^effects/")
set(DSPFX_LAYER_effects_USES base platform pool imageutil helpers)

# The top of the module: the entry points, the catalogue that lists the
# registered effects, the program that writes their facts for the host.
set(DSPFX_LAYER_module_FILES "^module/exports\\.cpp$" "^module/catalogue\\.(h|cpp)$" "^module/make_facts\\.cpp$")
set(DSPFX_LAYER_module_USES base platform pool imageutil helpers effects)

# The boundary helpers the effects stand on: the instance-record layout and
# readers, kept buffers, shared callbacks, GPU services.
set(DSPFX_LAYER_helpers_FILES "^module/")
set(DSPFX_LAYER_helpers_USES base platform pool imageutil)

# The host side of the boundary knows the module through its layout header only.
set(DSPFX_LAYER_host_FILES "^host/")
set(DSPFX_LAYER_host_USES base platform pool)
set(DSPFX_LAYER_host_HEADERS module/abi.h module/effect_facts.h)

set(DSPFX_LAYER_media_FILES "^media/")
set(DSPFX_LAYER_media_USES base host)

set(DSPFX_LAYER_frei0r_FILES "^adapters/frei0r/")
set(DSPFX_LAYER_frei0r_USES base platform host)

set(DSPFX_LAYER_editors_FILES "^adapters/editors/")
set(DSPFX_LAYER_editors_USES base platform host frei0r)

set(DSPFX_LAYER_tools_FILES "^tools/")
set(DSPFX_LAYER_tools_USES base platform host media)

set(DSPFX_LAYER_python_FILES "^python/")
set(DSPFX_LAYER_python_USES base platform host media)

# The folders whose sources the check reads (tests/ and bench/ may include
# anything they test or measure).
set(DSPFX_LAYER_FOLDERS base platform pool imageutil module effects host media adapters tools python)

# The glob patterns of the checked sources and headers under root.
function(dspfx_layer_globs root out)
  set(globs)
  foreach(folder ${DSPFX_LAYER_FOLDERS})
    foreach(extension h hpp cpp cc c)
      list(APPEND globs ${root}/${folder}/*.${extension})
    endforeach()
  endforeach()
  set(${out} ${globs} PARENT_SCOPE)
endfunction()
