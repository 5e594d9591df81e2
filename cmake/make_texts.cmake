# Turns the texts file into C++: one table of NUL-separated keys and texts
# ("key\0text\0key\0text\0...") behind one exported function, the form the
# host library reads from the resource library.
#   cmake -DINPUT=texts/english.txt -DOUTPUT=texts_table.cpp -P make_texts.cmake
# A malformed line, a key given twice or a text with a backslash or a control
# character stops the build with the line's number.
# Semicolons would split CMake's lists, so they travel as a placeholder.
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" input)
string(REPLACE ";" "@SEMICOLON@" input "${input}")
string(REPLACE "\r" "" input "${input}")
string(REPLACE "\n" ";" lines "${input}")
set(section "")
set(body "")
set(seen "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  if(line MATCHES "^\\[([A-Za-z0-9_]+)\\]$")
    set(section "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z0-9_.@]+)[ ]*=[ ]*(.+)$")
    message(FATAL_ERROR "${INPUT}:${number}: expected 'key = text' or '[section]'")
  endif()
  string(REPLACE "@SEMICOLON@" ";" key "${CMAKE_MATCH_1}")
  string(REPLACE "@SEMICOLON@" ";" text "${CMAKE_MATCH_2}")
  if(NOT key MATCHES "^IDS_")
    if(section STREQUAL "" OR section STREQUAL "module" OR section STREQUAL "parameters")
      message(FATAL_ERROR "${INPUT}:${number}: '${key}' belongs in an effect's section")
    endif()
    set(key "${section}.${key}")
  endif()
  if(text MATCHES "[\\\\\"\t]")
    message(FATAL_ERROR "${INPUT}:${number}: a text holds no backslash, double quote or tab")
  endif()
  string(REPLACE ";" "@SEMICOLON@" listed "${key}")
  if("${listed}" IN_LIST seen)
    message(FATAL_ERROR "${INPUT}:${number}: '${key}' is given twice")
  endif()
  list(APPEND seen "${listed}")
  string(APPEND body "    \"${key}\" \"\\0\" \"${text}\" \"\\0\"\n")
endforeach()

set(content "// Made by cmake/make_texts.cmake from texts/english.txt; edit that file.
#include <cstddef>

#if defined(_WIN32)
#define DSPFX_TEXTS_EXPORT extern \"C\" __declspec(dllexport)
#else
#define DSPFX_TEXTS_EXPORT extern \"C\" __attribute__((visibility(\"default\")))
#endif

namespace {
const char kTable[] =
${body};
} // namespace

// The table and its size in bytes (the last text's terminator included).
DSPFX_TEXTS_EXPORT const char* DSPFX_TextTable(std::size_t* size)
{
    if (size)
        *size = sizeof(kTable) - 1;
    return kTable;
}
")
# Rewrite only on change, so an unchanged texts file rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
