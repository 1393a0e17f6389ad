# What a distribution ships besides the program: the software centres' metainfo, the manual
# page, the copyright and changelog, and the Debian package that `cpack` (scripts/package.sh)
# makes of it all. The version and its date come from the project, set once.

set(ZV_PACKAGE_NAME pelloro-zorvia)
set(ZV_PACKAGE_MAINTAINER "Pelloro Zorvia developers <pelloro-zorvia@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
set(ZV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${ZV_PACKAGE_NAME})

# The changelog's date in the form Debian's changelogs use (date -R prints it in English).
execute_process(COMMAND date -u -R -d "${ZV_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE ZV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(ZV_METAINFO ${CMAKE_BINARY_DIR}/${ZV_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/pelloro-zorvia.metainfo.xml.in ${ZV_METAINFO} @ONLY)
install(FILES ${ZV_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and changelogs are installed compressed, as Debian wants them; -n leaves the
# build's time and the file's name out, so the same text always gives the same bytes.
set(ZV_GZIPPED)
function(zv_install_gzipped template name destination)
  set(plain ${CMAKE_BINARY_DIR}/${name})
  configure_file(${template} ${plain} @ONLY)
  add_custom_command(OUTPUT ${plain}.gz
    COMMAND gzip -9nc ${plain} > ${plain}.gz.part
    COMMAND ${CMAKE_COMMAND} -E rename ${plain}.gz.part ${plain}.gz
    DEPENDS ${plain}
    COMMENT "Compressing ${name}")
  install(FILES ${plain}.gz DESTINATION ${destination})
  set(ZV_GZIPPED ${ZV_GZIPPED} ${plain}.gz PARENT_SCOPE)
endfunction()
zv_install_gzipped(${CMAKE_SOURCE_DIR}/data/pelloro-zorvia.1.in pelloro-zorvia.1 ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's changelog format; a package whose version has no Debian revision is "native" and
# keeps it under this name.
zv_install_gzipped(${CMAKE_SOURCE_DIR}/data/changelog.in changelog ${ZV_DOC_DIR})
add_custom_target(zv_gzipped ALL DEPENDS ${ZV_GZIPPED})
install(FILES ${CMAKE_SOURCE_DIR}/data/copyright DESTINATION ${ZV_DOC_DIR})

# The Debian package: build/pelloro-zorvia_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture book reader whose pages turn with the narration")
# The summary is the control file's first Description line, this the text below it.
set(CPACK_PACKAGE_DESCRIPTION
  "Pelloro Zorvia reads picture books that come with recorded audio: the pages
of a PDF book turn by themselves as its narration plays. Libraries can be
local folders, SMB shares or WebDAV servers. A sync editor sets each page's
start on a waveform of the narration, and a sentence player plays audio one
sentence at a time. The program is driven with a TV remote or the arrow keys.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries it links, as dpkg-shlibdeps finds them; then what it loads or runs by name:
# the SQLite driver of Qt SQL, ffmpeg and ffprobe for the audio analysis, and the fonts of the
# screens (Chinese texts, symbols, Roboto).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6sql6-sqlite, ffmpeg, fonts-wqy-microhei, fonts-symbola, fonts-roboto")
# The credential store that keeps the sources' passwords.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnome-keyring)
include(CPack)
