# Makes (MODE=setup) or removes (MODE=cleanup) the Wine prefix of a test run.
#   cmake -DMODE=setup|cleanup -DPREFIX=dir -DWINE=wine [-DWINESERVER=wineserver]
#         [-DEXE=program.exe] -P wine_prefix.cmake
set(wine_env WINEPREFIX=${PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

function(stop_prefix_processes)
  if(WINESERVER AND EXISTS ${PREFIX})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINESERVER} -k
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
endfunction()

if(MODE STREQUAL "setup")
  stop_prefix_processes()
  file(REMOVE_RECURSE ${PREFIX})
  file(MAKE_DIRECTORY ${PREFIX})
  # Every start of a Wine program without a running server starts one, which
  # keeps the program's output open until it quits, seconds later: a server
  # that stays while tests come and go keeps each run short. It quits by
  # itself a minute after the last program, should the cleanup never run.
  if(WINESERVER)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINESERVER} -p60
                    OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  endif()
  # Output goes to files: the services that wineboot starts stay with the
  # server and would hold a pipe open.
  set(log ${PREFIX}/setup.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINE} wineboot -i
                  RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(NOT status EQUAL 0)
    file(READ ${log}.err err)
    message(FATAL_ERROR "wineboot failed (${status}):\n${err}")
  endif()
  # One run of the program, so that no test pays for the first start.
  if(EXE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINE} ${EXE} --version
                    RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
    if(NOT status EQUAL 0)
      file(READ ${log}.err err)
      message(FATAL_ERROR "${EXE} does not run under Wine (${status}):\n${err}")
    endif()
  endif()
elseif(MODE STREQUAL "cleanup")
  stop_prefix_processes()
  file(REMOVE_RECURSE ${PREFIX})
else()
  message(FATAL_ERROR "MODE must be setup or cleanup")
endif()
