# zem_add_version_block(target DESCRIPTION "..." COMMENTS "..."
#                       [PRODUCT_VERSION x.x.x.x] [FILE_VERSION x.x.x.x])
#
# Places the program file's version block into the executable `target`: a generated
# source (from ZemVersionBlock.cpp.in) holding one array in its own ELF section
# ".zem_version". The block is a sequence of zero-terminated texts, key then value,
# ended by an empty key; kiv::ReadVersionInfo (framework/unKivGlobals) reads it
# back from the file through the ELF section headers.
set(ZEM_VERSION_BLOCK_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/ZemVersionBlock.cpp.in)

# A CMake text as the inside of a C++ string literal.
function(_zem_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "?" "\\?" text "${text}") # no trigraphs
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(zem_add_version_block target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;COMMENTS;PRODUCT_VERSION;FILE_VERSION" "" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "zem_add_version_block: no target ${target}")
  endif()
  if(NOT DEFINED ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "Zem Developer")
  endif()
  if(NOT DEFINED ARG_COMMENTS)
    set(ARG_COMMENTS "")
  endif()
  if(NOT ARG_PRODUCT_VERSION)
    set(ARG_PRODUCT_VERSION "0.1.6.0")
  endif()
  if(NOT ARG_FILE_VERSION)
    set(ARG_FILE_VERSION "0.0.1.2")
  endif()

  set(ZEM_VB_TARGET ${target})
  _zem_c_string(ZEM_VB_PRODUCT_NAME "Zem Developer")
  _zem_c_string(ZEM_VB_PRODUCT_VERSION "${ARG_PRODUCT_VERSION}")
  _zem_c_string(ZEM_VB_INTERNAL_NAME "Zem_Developer")
  _zem_c_string(ZEM_VB_FILE_VERSION "${ARG_FILE_VERSION}")
  _zem_c_string(ZEM_VB_LEGAL_COPYRIGHT "")
  _zem_c_string(ZEM_VB_COMPANY_NAME "")
  _zem_c_string(ZEM_VB_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
  _zem_c_string(ZEM_VB_COMMENTS "${ARG_COMMENTS}")

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/zem_version_${target}.cpp)
  configure_file(${ZEM_VERSION_BLOCK_TEMPLATE} ${generated} @ONLY)
  target_sources(${target} PRIVATE ${generated})
  # The output file name is known only at generation time.
  set_property(SOURCE ${generated} TARGET_DIRECTORY ${target} APPEND PROPERTY
    COMPILE_DEFINITIONS "ZEM_VB_ORIGINAL_FILENAME=\"$<TARGET_FILE_NAME:${target}>\"")
endfunction()
