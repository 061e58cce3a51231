// Filled by its family; see windows.h.
#pragma once
#include "ntx_types.h"
