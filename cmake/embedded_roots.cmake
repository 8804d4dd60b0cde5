# The root certificates that the first TLS attempt trusts, compiled into the program from the PEM
# bundle of Debian's ca-certificates.
#
# Included from a CMakeLists: dovemark_embed_roots(<target>) adds the generated file to <target>; it
# defines archipelago::detail::embedded_roots_pem and embedded_roots_pem_size.

include(${CMAKE_CURRENT_LIST_DIR}/embedded_file.cmake)

set(DOVEMARK_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle compiled in as the built-in roots")

function(dovemark_embed_roots target)
  if(NOT EXISTS "${DOVEMARK_ROOTS_BUNDLE}")
    message(FATAL_ERROR "root certificate bundle ${DOVEMARK_ROOTS_BUNDLE} not found (install ca-certificates)")
  endif()
  dovemark_embed_file(${target} "${DOVEMARK_ROOTS_BUNDLE}" archipelago::detail embedded_roots_pem
                      "root certificate bundle")
endfunction()
