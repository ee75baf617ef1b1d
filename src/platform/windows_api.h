// The Windows headers as every Windows source of the platform layer takes
// them: Windows 7 as the oldest system (WSAPoll, SRW locks,
// WSA_FLAG_NO_HANDLE_INHERIT), Winsock 2 before windows.h.
#pragma once
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
