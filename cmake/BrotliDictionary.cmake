# Turns host/brotli_dictionary.bin (RFC 7932 Appendix A) into a C++ source that
# defines vetrio::BrotliDictionary(), so no platform needs a loader for it.
#   vetrio_brotli_dictionary_source(<output .cc>)
function(vetrio_brotli_dictionary_source out)
  set(bin "${PROJECT_SOURCE_DIR}/host/brotli_dictionary.bin")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${bin}")
  if(EXISTS "${out}" AND "${out}" IS_NEWER_THAN "${bin}")
    return()
  endif()
  file(READ "${bin}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(NOT size EQUAL 122784)
    message(FATAL_ERROR "${bin}: ${size} bytes, expected 122784")
  endif()
  # 32 bytes a line keeps the generated file readable by diff tools.
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" bytes "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  file(WRITE "${out}.tmp"
    "// Generated from host/brotli_dictionary.bin by cmake/BrotliDictionary.cmake.\n"
    "#include \"brotli_dictionary.h\"\n\n"
    "namespace vetrio {\nnamespace {\n"
    "alignas(16) const unsigned char kData[kBrotliDictionarySize] = {\n${bytes}};\n"
    "}  // namespace\n\n"
    "std::string_view BrotliDictionary() {\n"
    "  return {reinterpret_cast<const char*>(kData), kBrotliDictionarySize};\n}\n\n"
    "}  // namespace vetrio\n")
  file(RENAME "${out}.tmp" "${out}")
endfunction()
