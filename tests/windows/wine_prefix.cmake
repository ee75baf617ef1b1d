# Makes (MODE=setup) or removes (MODE=cleanup) the Wine prefix of a test run.
#   cmake -DMODE=setup|cleanup -DPREFIX=dir -DWINE=wine [-DWINESERVER=wineserver]
#         [-DEXE=program.exe] [-DSTAND_IN_CMD=stand_in_cmd.exe] -P wine_prefix.cmake
set(wine_env WINEPREFIX=${PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)

function(run_wine_server)
  if(WINESERVER)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINESERVER} ${ARGN}
                    OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 60)
  endif()
endfunction()

# Stops every Wine process of this prefix: first through its server, then,
# for any left behind by a server that already quit (Wine's services can
# outlive it), by pid, found by the prefix in their environment.
function(stop_prefix_processes)
  if(NOT EXISTS ${PREFIX})
    return()
  endif()
  run_wine_server(-k)
  run_wine_server(-w)
  execute_process(COMMAND sh -c [[
for e in /proc/[0-9]*/environ; do
  if tr '\0' '\n' < "$e" 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
    p=${e#/proc/}; kill -9 "${p%/environ}" 2>/dev/null
  fi
done
exit 0]] sh ${PREFIX})
endfunction()

# Removes the folder that the prefix's Wine server kept its socket in: it is
# named after the prefix's device and inode, "server-DEV-INODE" in hex,
# inside a wine-* folder of the temporary folder, and outlives the server.
# That wine-* folder goes too once empty.
function(remove_server_folder)
  execute_process(COMMAND stat -c "%d;%i" ${PREFIX} OUTPUT_VARIABLE ids
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    return()
  endif()
  list(GET ids 0 device)
  list(GET ids 1 inode)
  math(EXPR device "${device}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR inode "${inode}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" device ${device})
  string(REPLACE "0x" "" inode ${inode})
  if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
    set(temp $ENV{TMPDIR})
  else()
    set(temp /tmp)
  endif()
  file(GLOB folders LIST_DIRECTORIES true ${temp}/wine-*/server-${device}-${inode})
  foreach(folder IN LISTS folders)
    file(REMOVE_RECURSE ${folder})
    get_filename_component(parent ${folder} DIRECTORY)
    file(GLOB left LIST_DIRECTORIES true ${parent}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${parent})
    endif()
  endforeach()
endfunction()

# Output goes to files, never pipes: programs that Wine starts in the
# background (its server, its services) keep the output they inherit open.
function(run_wine what)
  set(log ${PREFIX}.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${wine_env} ${WINE} ${ARGN}
                  RESULT_VARIABLE status OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(NOT status EQUAL 0)
    file(READ ${log}.err err)
    message(FATAL_ERROR "${what} failed under Wine (${status}):\n${err}")
  endif()
  file(REMOVE ${log} ${log}.err)
endfunction()

if(MODE STREQUAL "setup")
  stop_prefix_processes()
  file(REMOVE_RECURSE ${PREFIX})
  run_wine(wineboot wineboot -i)
  # wineboot's own server and services, stopped before the lasting server
  # starts, so that none of them outlives its server.
  stop_prefix_processes()
  # Each start of a Wine program with no server running starts one, which
  # holds the program's output open until it quits: the tests would wait
  # seconds for every run. A server that stays between runs avoids that; it
  # quits by itself a minute after the last program should cleanup not run.
  run_wine_server(-p60)
  # One run of the program, so that no test pays for the first start (and
  # the services Wine starts with it write to a file).
  if(EXE)
    run_wine(${EXE} ${EXE} --version)
  endif()
  # The stand-in interpreter takes the file of cmd.exe in the system folder.
  # Wine goes on running its own built-in cmd.exe, whatever the file holds,
  # except in runs with WINEDLLOVERRIDES=cmd.exe=n, which get the stand-in.
  if(STAND_IN_CMD)
    file(COPY_FILE ${STAND_IN_CMD} ${PREFIX}/drive_c/windows/system32/cmd.exe)
  endif()
elseif(MODE STREQUAL "cleanup")
  stop_prefix_processes()
  remove_server_folder()
  file(REMOVE_RECURSE ${PREFIX})
else()
  message(FATAL_ERROR "MODE must be setup or cleanup")
endif()
