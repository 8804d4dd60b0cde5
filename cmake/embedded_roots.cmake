# The root certificates that the first TLS attempt trusts, compiled into the program: at build time
# the PEM bundle of Debian's ca-certificates becomes a byte array in a generated source file.
#
# Included from a CMakeLists: dovemark_embed_roots(<target>) adds the generated file to <target>.
# Run with cmake -P (INPUT, OUTPUT set): writes the generated file.

set(DOVEMARK_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle compiled in as the built-in roots")

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "root certificate bundle ${INPUT} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes so that the file stays readable by tools.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n"
    "namespace archipelago::detail {\n"
    "extern const unsigned char embedded_roots_pem[];\n"
    "extern const std::size_t embedded_roots_pem_size;\n"
    "const unsigned char embedded_roots_pem[] = {\n${bytes}\n};\n"
    "const std::size_t embedded_roots_pem_size = sizeof(embedded_roots_pem);\n"
    "}  // namespace archipelago::detail\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(_DOVEMARK_EMBEDDED_ROOTS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(dovemark_embed_roots target)
  if(NOT EXISTS "${DOVEMARK_ROOTS_BUNDLE}")
    message(FATAL_ERROR "root certificate bundle ${DOVEMARK_ROOTS_BUNDLE} not found (install ca-certificates)")
  endif()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_roots.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${DOVEMARK_ROOTS_BUNDLE}" "-DOUTPUT=${output}" -P "${_DOVEMARK_EMBEDDED_ROOTS_SCRIPT}"
    DEPENDS "${DOVEMARK_ROOTS_BUNDLE}" "${_DOVEMARK_EMBEDDED_ROOTS_SCRIPT}"
    COMMENT "Embedding root certificates from ${DOVEMARK_ROOTS_BUNDLE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
