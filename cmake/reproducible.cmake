# Builds that give the same bytes from the same sources, in any folder and
# at any time:
# - no folder of the build machine in any program (-ffile-prefix-map), and
#   no __DATE__ or __TIME__ (-Wdate-time warns of them);
# - no link time in the Windows program's header (--no-insert-timestamp);
# - the time stamps of every package's files from SOURCE_DATE_EPOCH: the
#   caller's, else the time of the last commit, else (sources without
#   their history) midnight of this version's day in CHANGELOG.md. cpack
#   reads it through cmake/cpack-options.cmake.

# Seconds since 1970 of midnight UTC on the day YEAR-MONTH-DAY (a year
# from 1970 on), into out.
function(pellax_days_epoch year month day out)
  # Days from the civil calendar, with years counted from March so that
  # the leap day comes last.
  set(y ${year})
  if(month LESS_EQUAL 2)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  math(EXPR mp "(${month} + 9) % 12")
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR seconds "(${era} * 146097 + ${doe} - 719468) * 86400")
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The time stamp of the sources, into out.
function(pellax_source_date_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(${out} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  # The sources' own history only, never that of a folder around them.
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(${out} ${commit_time} PARENT_SCOPE)
      return()
    endif()
  endif()
  string(REGEX MATCH "^([0-9]+)-0?([0-9]+)-0?([0-9]+)$" date "${PELLAX_RELEASE_DATE}")
  pellax_days_epoch(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} seconds)
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# The release date of this version in CHANGELOG.md, as YYYY-MM-DD.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_heading
     REGEX "^## \\[${PROJECT_VERSION}\\] - ")
string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" PELLAX_RELEASE_DATE
       "${release_heading}")
if(NOT PELLAX_RELEASE_DATE)
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
endif()

pellax_source_date_epoch(PELLAX_SOURCE_DATE_EPOCH)

# Applies the settings to a target that is shipped.
function(pellax_reproducible target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wdate-time
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
  endif()
  if(MINGW)
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endfunction()
