# Cross build for 64-bit Windows with the MinGW-w64 GCC.
#
#   cmake -S . -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
#   cmake --build build-windows
#
# gives build-windows/pellax-marrowvale.exe. The launcher starts no threads,
# so the win32 thread model is preferred: with it the static runtime pulls in
# no winpthread, and the .exe imports only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLAX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(PELLAX_MINGW_CXX NAMES ${PELLAX_MINGW_PREFIX}-g++-win32
                                    ${PELLAX_MINGW_PREFIX}-g++-posix
                                    ${PELLAX_MINGW_PREFIX}-g++ REQUIRED)
find_program(PELLAX_MINGW_CC NAMES ${PELLAX_MINGW_PREFIX}-gcc-win32
                                   ${PELLAX_MINGW_PREFIX}-gcc-posix
                                   ${PELLAX_MINGW_PREFIX}-gcc)
find_program(PELLAX_MINGW_WINDRES NAMES ${PELLAX_MINGW_PREFIX}-windres)

set(CMAKE_CXX_COMPILER ${PELLAX_MINGW_CXX})
if(PELLAX_MINGW_CC)
  set(CMAKE_C_COMPILER ${PELLAX_MINGW_CC})
endif()
if(PELLAX_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${PELLAX_MINGW_WINDRES})
endif()

# Headers and libraries come from the cross toolchain only; programs run
# during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELLAX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
