# Packages made by CPack from the install rules:
#   Linux:   cpack -G DEB  ->  pellax-marrowvale_VERSION_amd64.deb
#            cpack -G TGZ  ->  pellax-marrowvale-VERSION-linux-x86_64.tar.gz
#   Windows (the MinGW cross build):
#            cpack -G ZIP  ->  pellax-marrowvale-VERSION-win64.zip
# The version is the project's.

set(CPACK_PACKAGE_NAME pellax-marrowvale)
set(CPACK_PACKAGE_VENDOR "the Marrowvale Player authors")
set(CPACK_PACKAGE_CONTACT "the Marrowvale Player authors <marrowvale@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-contained video-player launcher")
# Lines of at most 80 characters, as the Debian control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "One program carries a complete web player page and a demo capture inside"
  "itself, serves them over HTTP on 127.0.0.1 and opens the default web browser"
  "on the page, where the browser's own codecs play the video. Nothing else"
  "needs to be installed."
  ""
  "The page is a themed player card with play and pause, seeking, volume and"
  "speed, an address field for a video link, a local file picker (a video file"
  "may also be dropped onto the page), fullscreen, twenty colour themes and one"
  "hundred photo skins. The skin photos are read from a folder of their own.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  # The three files at the top of the archive, no folder around them.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} system_tag)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${system_tag})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The browser is opened with xdg-open; without it the page is still
  # served and its address printed.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
endif()

include(CPack)
