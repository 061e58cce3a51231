// Umbrella header of the Win32-shaped layer: what the suite's code includes.
#pragma once

#include "ntx_types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

#include "winbase_kernel.h"   // kernel objects, waits, threads, time, message queues
#include "winbase_files.h"    // memory, printf, error texts, files and folders, ini files
#include "winbase_process.h"  // processes, modules, system information, environment
#include "winsvc.h"           // services and the event log
#include "winreg.h"           // the registry (platform/registry)
