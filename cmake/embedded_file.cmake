# A file compiled into the program: at build time its bytes become an array in a generated source
# file, so that the program does not depend on the file being on the machine it runs on.
#
# Included from a CMakeLists: dovemark_embed_file(<target> <input> <namespace> <symbol> <what>) adds the
# generated file to <target>; it defines <namespace>::<symbol> and <symbol>_size. <what> names the
# file in the messages ("font file", ...).
# Run with cmake -P (INPUT, OUTPUT, NAMESPACE, SYMBOL, WHAT set): writes the generated file.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "${WHAT} ${INPUT} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes so that the file stays readable by tools.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace ${NAMESPACE} {\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "alignas(4) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
    "const std::size_t ${SYMBOL}_size = sizeof(${SYMBOL});\n"
    "}  // namespace ${NAMESPACE}\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

function(dovemark_embed_file target input namespace symbol what)
  # This file again, run as the script above.
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DNAMESPACE=${namespace}"
            "-DSYMBOL=${symbol}" "-DWHAT=${what}" -P "${script}"
    DEPENDS "${input}" "${script}"
    COMMENT "Embedding ${what} ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
