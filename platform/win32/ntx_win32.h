// The layer's own extensions (Ntx...) and the test controls.
#pragma once

#include "windows.h"
#include "ntx_handles.h"
#include "ntx_roots.h"
#include "ntx_kernel_ext.h"
#include "ntx_files_ext.h"
#include "ntx_process_ext.h"
