# The libraries that the Windows build takes header-only from the prefix of scripts/windows-deps
# (Boost, fmt, spdlog), as the targets that find_package gives on Linux. Boost.URL and Boost.JSON are
# compiled once, each from its own single-source header.

find_path(DOVEMARK_BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
file(STRINGS "${DOVEMARK_BOOST_INCLUDE_DIR}/boost/version.hpp" _boost_version REGEX "#define BOOST_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+" _boost_version "${_boost_version}")
if(_boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or newer needed, found ${_boost_version} in ${DOVEMARK_BOOST_INCLUDE_DIR}")
endif()

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DOVEMARK_BOOST_INCLUDE_DIR}")
# Asio's sockets.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

foreach(component url json)
  set(source "${CMAKE_BINARY_DIR}/boost_${component}_src.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "#include <boost/${component}/src.hpp>\n")
  add_library(dovemark_boost_${component} STATIC "${source}")
  target_link_libraries(dovemark_boost_${component} PUBLIC Boost::headers)
  add_library(Boost::${component} ALIAS dovemark_boost_${component})
endforeach()

find_path(DOVEMARK_FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DOVEMARK_FMT_INCLUDE_DIR}"
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

# Debian's spdlog is configured for the external fmt (its tweakme.h); without SPDLOG_COMPILED_LIB it is
# header-only.
find_path(DOVEMARK_SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${DOVEMARK_SPDLOG_INCLUDE_DIR}"
                                                INTERFACE_LINK_LIBRARIES fmt::fmt)
