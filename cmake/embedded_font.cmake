# The fonts the window draws with, compiled into the program, so the window never depends on fonts
# installed on the machine.
#
# Included from a CMakeLists: dovemark_embed_font(<target> <symbol> <file>) adds the generated file to
# <target>; it defines dovemark::gui::detail::<symbol> and <symbol>_size.

include(${CMAKE_CURRENT_LIST_DIR}/embedded_file.cmake)

set(DOVEMARK_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH "Folder holding DejaVuSans.ttf and DejaVuSansMono.ttf")

set(DOVEMARK_CJK_FONT_FILE "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc" CACHE FILEPATH
    "Font with the Chinese, Japanese and Korean characters that names use")

function(dovemark_embed_font target symbol file)
  set(input "${DOVEMARK_FONT_DIR}/${file}")
  if(IS_ABSOLUTE "${file}")
    set(input "${file}")
  endif()
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "font ${input} not found (install fonts-dejavu-core and fonts-wqy-microhei)")
  endif()
  dovemark_embed_file(${target} "${input}" dovemark::gui::detail ${symbol} "font file")
endfunction()
