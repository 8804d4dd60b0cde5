# The fonts the window draws with, compiled into the program: at build time a TrueType file becomes a
# byte array in a generated source file, so the window never depends on fonts installed on the machine.
#
# Included from a CMakeLists: dovemark_embed_font(<target> <symbol> <file>) adds the generated file to
# <target>; it defines dovemark::gui::detail::<symbol> and <symbol>_size.
# Run with cmake -P (INPUT, OUTPUT, SYMBOL set): writes the generated file.

set(DOVEMARK_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Folder holding DejaVuSans.ttf and DejaVuSansMono.ttf")

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "font file ${INPUT} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace dovemark::gui::detail {\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "alignas(4) const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\n"
    "const std::size_t ${SYMBOL}_size = sizeof(${SYMBOL});\n"
    "}  // namespace dovemark::gui::detail\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(_DOVEMARK_EMBEDDED_FONT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(dovemark_embed_font target symbol file)
  set(input "${DOVEMARK_FONT_DIR}/${file}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "font ${input} not found (install fonts-dejavu-core)")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DSYMBOL=${symbol}" -P "${_DOVEMARK_EMBEDDED_FONT_SCRIPT}"
    DEPENDS "${input}" "${_DOVEMARK_EMBEDDED_FONT_SCRIPT}"
    COMMENT "Embedding font ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
