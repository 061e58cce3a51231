// The registry API; declared and built by platform/registry.
#pragma once
#include "ntx_types.h"
