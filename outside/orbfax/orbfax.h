// The fax library's entry points that the suite calls. This stand-in serves
// the modem configuration of a line until the fax engine is built.
#pragma once

#include <windows.h>

#define ORBFAX_API extern "C" __attribute__((visibility("default")))

// Size of a line's fax-modem configuration block.
#define ORBFAX_CONFIG_SIZE 584

// Hands back the fax-modem configuration of the modem behind a data call's
// comm handle: 0 with a pointer to the block and its size (the block belongs
// to the library and stays valid), else a Win32 code (6 for a handle that is
// not a character device, 87 for missing out pointers).
ORBFAX_API LONG TapiGetFaxModemConfiguration(HANDLE hComm, LPVOID* ppFaxCfg, DWORD* pcb);
