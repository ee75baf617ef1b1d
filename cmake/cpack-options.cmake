# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE).

# The time stamp of every file in the packages: the caller's
# SOURCE_DATE_EPOCH, else the one the build found (cmake/reproducible.cmake).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_PELLAX_SOURCE_DATE_EPOCH}")
endif()

if(CPACK_GENERATOR STREQUAL "NSIS")
  # The installer's name says what it is beside the zip of the same version.
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # One File line per installed file in a fixed order: a File /r of the
  # folder would take them in the order the file system lists them.
  set(CPACK_PELLAX_NSIS_FILES "")
  foreach(file IN LISTS CPACK_PELLAX_INSTALLED_FILES)
    string(APPEND CPACK_PELLAX_NSIS_FILES "  File \"\${INST_DIR}/${file}\"\n")
  endforeach()
endif()
