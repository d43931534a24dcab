# The HLS conversion's resource folder: its two scripts and a link to the
# system's ffmpeg. It is looked for one folder above the executables in the
# build tree (build/<x>/app/Tavrinox, build/<x>/kit/<test>) and in
# <prefix>/share/pilvar in an install.
set(HLS_BUNDLE HLSMnemix_HLSMnemixFFmpeg.bundle)
set(HLS_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/scripts/create_hls_from_mov.sh
                ${CMAKE_CURRENT_LIST_DIR}/scripts/create_mov_from_hls.sh)
find_program(PILVAR_FFMPEG ffmpeg)
if(NOT PILVAR_FFMPEG)
  # A dangling link: the conversion then reports its folder as not found.
  set(PILVAR_FFMPEG /usr/bin/ffmpeg)
endif()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}/stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}
  COMMAND ${CMAKE_COMMAND} -E copy ${HLS_SCRIPTS} ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}/
  COMMAND ${CMAKE_COMMAND} -E create_symlink ${PILVAR_FFMPEG} ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}/ffmpeg
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}/stamp
  DEPENDS ${HLS_SCRIPTS} VERBATIM)
add_custom_target(HLSMnemixFFmpegBundle DEPENDS ${CMAKE_BINARY_DIR}/${HLS_BUNDLE}/stamp)
add_dependencies(MnemixKit HLSMnemixFFmpegBundle)
install(PROGRAMS ${HLS_SCRIPTS} DESTINATION share/pilvar/${HLS_BUNDLE})
install(CODE "file(CREATE_LINK ${PILVAR_FFMPEG}
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/pilvar/${HLS_BUNDLE}/ffmpeg\" SYMBOLIC)")
