// Filled by its family; see ntx_win32.h.
#pragma once
#include "windows.h"
