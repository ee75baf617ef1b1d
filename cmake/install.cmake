# Install rules. Linux (and any Unix): the usual tree under the prefix,
#   bin/pellax-marrowvale
#   share/doc/pellax-marrowvale/  README.md LICENSE CHANGELOG.md, the media
#                                 library's licence (mediabunny-LICENSE), and
#                                 for the Debian package copyright and
#                                 changelog.gz
#   share/man/man1/pellax-marrowvale.1.gz
#   share/applications/org.example.pellax_marrowvale.desktop   the menu entry
#   share/metainfo/org.example.pellax_marrowvale.metainfo.xml  the software
#                                 centre's entry
#   share/icons/hicolor/NxN/apps/pellax-marrowvale.png         the icon
# Windows: a flat folder, the .exe beside README.txt, LICENSE.txt and
# mediabunny-LICENSE.txt (the embedded media library's) with CRLF line ends.

if(WIN32)
  # The texts get Windows line ends at build time from the one copy in the
  # repository.
  set(windows_texts)
  foreach(pair "README.md;README.txt" "LICENSE;LICENSE.txt"
               "assets/lib/mediabunny-LICENSE;mediabunny-LICENSE.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${to}
      COMMAND ${CMAKE_COMMAND} -DFROM=${CMAKE_CURRENT_SOURCE_DIR}/${from}
              -DTO=${CMAKE_CURRENT_BINARY_DIR}/${to} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${from} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Writing ${to} with CRLF line ends")
    list(APPEND windows_texts ${CMAKE_CURRENT_BINARY_DIR}/${to})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
  install(TARGETS pellax-marrowvale RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
  return()
endif()

include(GNUInstallDirs)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/pellax-marrowvale)

# Manual pages and changelogs are installed compressed, without a name or
# time stamp in the gzip header (-n), so the same sources give the same bytes.
find_program(PELLAX_GZIP gzip REQUIRED)
set(man_page ${CMAKE_CURRENT_SOURCE_DIR}/doc/pellax-marrowvale.1)
set(man_page_gz ${CMAKE_CURRENT_BINARY_DIR}/pellax-marrowvale.1.gz)
set(debian_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
set(debian_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
configure_file(cmake/debian/changelog.in ${debian_changelog} @ONLY)
add_custom_command(OUTPUT ${man_page_gz}
  COMMAND ${PELLAX_GZIP} -9n -c ${man_page} > ${man_page_gz}
  DEPENDS ${man_page}
  COMMENT "Compressing the manual page")
add_custom_command(OUTPUT ${debian_changelog_gz}
  COMMAND ${PELLAX_GZIP} -9n -c ${debian_changelog} > ${debian_changelog_gz}
  DEPENDS ${debian_changelog}
  COMMENT "Compressing the Debian changelog")
add_custom_target(compressed_docs ALL DEPENDS ${man_page_gz} ${debian_changelog_gz})

install(TARGETS pellax-marrowvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE CHANGELOG.md assets/lib/mediabunny-LICENSE DESTINATION ${doc_dir})
install(FILES cmake/debian/copyright ${debian_changelog_gz} DESTINATION ${doc_dir})
install(FILES ${man_page_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The desktop: the menu entry, the software centre's entry and the icon in
# the sizes of the icon theme. The release date in the software centre's
# entry is the one CHANGELOG.md gives for this version (read in
# cmake/reproducible.cmake).
set(app_id org.example.pellax_marrowvale)
configure_file(desktop/${app_id}.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${app_id}.metainfo.xml
               @ONLY)
install(FILES desktop/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(DIRECTORY assets/icons/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons)
