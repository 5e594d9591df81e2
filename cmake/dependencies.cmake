# Looking up the libraries dspfx builds with. A missing one stops the
# configure with the Debian package that provides it, so a new machine is one
# install away from a build (tools/setup.sh installs them all).

# dspfx_missing(WHAT "PACKAGE ..." [OTHER_WAY]): stops the configure.
function(dspfx_missing what packages)
  set(other "")
  if(ARGC GREATER 2)
    set(other "\n${ARGV2}")
  endif()
  message(FATAL_ERROR
    "${what} not found. On Debian 12 it comes with: ${packages}\n"
    "  sudo apt-get install ${packages}\n"
    "or install everything the build needs with: bash tools/setup.sh build${other}")
endfunction()

# find_package(NAME) that names PACKAGE when NAME is not there.
macro(dspfx_find_package name package)
  find_package(${name} ${ARGN})
  if(NOT ${name}_FOUND)
    dspfx_missing(${name} ${package})
  endif()
endmacro()

# find_path(VAR HEADER) that names PACKAGE when HEADER is not there.
function(dspfx_find_header var header package)
  find_path(${var} ${header})
  if(NOT ${var})
    dspfx_missing(${header} ${package} ${ARGN})
  endif()
endfunction()
