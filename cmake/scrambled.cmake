# Build settings kept scrambled (src/base/scrambled.h says why and how the code reads them).
#
# qz_check_setting(<var> [LENGTH <n>] [HTTPS_URL] [HEX_BYTES <n>] [WORDS <word>...])
#   Fails the configure step, naming <var>, unless its value is printable ASCII and
#   LENGTH       has exactly <n> characters;
#   HTTPS_URL    is an absolute https address: "https://", a host with an optional :port, and an
#                optional path, query or fragment without blanks;
#   HEX_BYTES    is 2*<n> hex digits (a key of <n> bytes);
#   WORDS        is a list of words separated by single blanks that holds every <word>.
#
# qz_scrambled_header(<output> NAMESPACE <ns> [PLAIN_ARRAYS] [TEXT <Name> <var>]...
#                     [BYTES <Name> <var>]...)
#   Writes the header <output> that defines, in namespace <ns>, one
#   `inline constexpr qz::ScrambledData <Name>` a setting: the value of the cache variable <var>
#   (TEXT: its characters; BYTES: the bytes its hex digits spell) XORed with a pad, and the pad.
#   With PLAIN_ARRAYS it holds only the two arrays a setting, `<Name>Masked` and `<Name>Pad`, and
#   includes nothing of the launcher, so programs built apart from it (the game's end of the game
#   link, Windows programs built with mingw) take the same values from the same header.
#   The pad is drawn from SHA-256 of the name, the value and a block counter, so it is the same
#   from one configure to the next and the header is rewritten only when a value changes. Neither
#   the header nor the binary holds the value itself. Include the header from one .cpp only.

function(qz_check_setting var)
  cmake_parse_arguments(ARG "HTTPS_URL" "LENGTH;HEX_BYTES" "WORDS" ${ARGN})
  set(value "${${var}}")
  if(NOT value MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${var} must be printable ASCII, not \"${value}\"")
  endif()
  string(LENGTH "${value}" length)
  if(DEFINED ARG_LENGTH AND NOT length EQUAL ARG_LENGTH)
    message(FATAL_ERROR "${var} must have ${ARG_LENGTH} characters, not ${length}: \"${value}\"")
  endif()
  if(ARG_HTTPS_URL AND NOT value MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?([/?#][!-~]*)?$")
    message(FATAL_ERROR "${var} must be an absolute https address, not \"${value}\"")
  endif()
  if(DEFINED ARG_HEX_BYTES)
    math(EXPR digits "2 * ${ARG_HEX_BYTES}")
    if(NOT length EQUAL digits OR NOT value MATCHES "^[0-9A-Fa-f]+$")
      message(FATAL_ERROR "${var} must be ${digits} hex digits (${ARG_HEX_BYTES} bytes)")
    endif()
  endif()
  if(DEFINED ARG_WORDS)
    if(NOT value MATCHES "^[!-~]+( [!-~]+)*$")
      message(FATAL_ERROR "${var} must be words separated by single blanks, not \"${value}\"")
    endif()
    string(REPLACE " " ";" words "${value}")
    foreach(word IN LISTS ARG_WORDS)
      if(NOT word IN_LIST words)
        message(FATAL_ERROR "${var} must hold the word \"${word}\", not \"${value}\"")
      endif()
    endforeach()
  endif()
endfunction()

# The masked bytes and the pad of one value, as C++ initialiser lists, from its hex digits.
function(_qz_scramble name hex masked_out pad_out)
  string(LENGTH "${hex}" digits)
  math(EXPR last "${digits} / 2 - 1")
  set(masked "")
  set(pad "")
  foreach(i RANGE ${last})
    math(EXPR in_block "${i} % 32")
    if(in_block EQUAL 0)
      math(EXPR block_index "${i} / 32")
      string(SHA256 block "qz-scrambled:${name}:${hex}:${block_index}")
    endif()
    math(EXPR at "${i} * 2")
    math(EXPR pad_at "${in_block} * 2")
    string(SUBSTRING "${hex}" ${at} 2 value_byte)
    string(SUBSTRING "${block}" ${pad_at} 2 pad_byte)
    math(EXPR masked_byte "0x${value_byte} ^ 0x${pad_byte}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND masked "${masked_byte}, ")
    string(APPEND pad "0x${pad_byte}, ")
  endforeach()
  set(${masked_out} "${masked}" PARENT_SCOPE)
  set(${pad_out} "${pad}" PARENT_SCOPE)
endfunction()

function(qz_scrambled_header output)
  cmake_parse_arguments(ARG "PLAIN_ARRAYS" "NAMESPACE" "TEXT;BYTES" ${ARGN})
  set(body "")
  foreach(kind TEXT BYTES)
    set(pairs ${ARG_${kind}})
    list(LENGTH pairs n)
    math(EXPR odd "${n} % 2")
    if(odd)
      message(FATAL_ERROR "qz_scrambled_header: ${kind} takes pairs of a constant and a variable")
    endif()
    while(pairs)
      list(POP_FRONT pairs name var)
      if(kind STREQUAL "TEXT")
        string(HEX "${${var}}" hex)
      else()
        string(TOLOWER "${${var}}" hex)
      endif()
      if(hex STREQUAL "")
        message(FATAL_ERROR "qz_scrambled_header: ${var} is empty")
      endif()
      _qz_scramble(${name} "${hex}" masked pad)
      string(APPEND body
        "// ${var}\n"
        "inline constexpr uint8_t ${name}Masked[] = {${masked}};\n"
        "inline constexpr uint8_t ${name}Pad[] = {${pad}};\n")
      if(NOT ARG_PLAIN_ARRAYS)
        string(APPEND body "inline constexpr ScrambledData ${name}{${name}Masked, ${name}Pad};\n")
      endif()
      string(APPEND body "\n")
    endwhile()
  endforeach()
  if(ARG_PLAIN_ARRAYS)
    set(include "")
    set(using "")
  else()
    set(include "\n#include \"base/scrambled.h\"\n")
    set(using "using ::qz::ScrambledData;\n\n")
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated by cmake/scrambled.cmake from build settings when configuring; do not edit.
// clang-format off
#pragma once

#include <cstdint>
${include}
namespace ${ARG_NAMESPACE} {

${using}${body}}  // namespace ${ARG_NAMESPACE}
" @ONLY)
endfunction()
