# Packages made by CPack from the install rules:
#   Linux:   cpack -G DEB  ->  pellax-marrowvale_VERSION_amd64.deb
#            cpack -G TGZ  ->  pellax-marrowvale-VERSION-linux-x86_64.tar.gz
#   Windows (the MinGW cross build):
#            cpack -G ZIP  ->  pellax-marrowvale-VERSION-win64.zip (portable)
#            cpack -G NSIS ->  pellax-marrowvale-VERSION-win64-setup.exe
#                              (installer: Debian's nsis, makensis)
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
# Per generator settings, and SOURCE_DATE_EPOCH for the files' time stamps.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack-options.cmake)
set(CPACK_PELLAX_SOURCE_DATE_EPOCH ${PELLAX_SOURCE_DATE_EPOCH})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
# Linux: CPack strips the program. Windows: the linker already strips it
# (-s); MinGW's strip would write a time into the PE header again (the
# time of the run, or SOURCE_DATE_EPOCH), so that the packages would hold
# another .exe than the build made.
if(WIN32)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_STRIP_FILES ON)
endif()

if(WIN32)
  set(CPACK_GENERATOR "ZIP;NSIS")
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  # The three files at the top of the archive, no folder around them.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # The installer: the project's own template (cmake/windows/NSIS.template.in)
  # makes a 64-bit one for the current user, where CPack's own asks for
  # administrator rights. Its file name is set per generator in
  # cmake/cpack-options.cmake.
  list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows)
  set(CPACK_NSIS_DISPLAY_NAME "Marrowvale Player")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY ${CPACK_PACKAGE_NAME})
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${CPACK_PACKAGE_NAME})
  set(CPACK_NSIS_MUI_ICON ${CMAKE_CURRENT_SOURCE_DIR}/assets/pellax-marrowvale.ico)
  set(CPACK_NSIS_MUI_UNIICON ${CMAKE_CURRENT_SOURCE_DIR}/assets/pellax-marrowvale.ico)
  set(CPACK_PELLAX_EXE_NAME pellax-marrowvale.exe)
  # The installer's files, in this order (cmake/cpack-options.cmake
  # makes a File line of each). The uninstaller's Delete lines come from
  # what CPack installed, so a file missing here is left behind and the
  # installer test finds it.
  set(CPACK_PELLAX_INSTALLED_FILES LICENSE.txt mediabunny-LICENSE.txt README.txt ${CPACK_PELLAX_EXE_NAME})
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
