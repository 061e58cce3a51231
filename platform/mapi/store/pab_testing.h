// Test-kit builders for personal address books: entries that no interface
// of the layer creates (the book's private distribution lists).
#pragma once

#include "ntx_types.h"

#include <string>

namespace ntx::mapi::store::testing {

// Adds a distribution list named `name` (PR_ADDRTYPE "MAPIPDL",
// DT_PRIVATE_DISTLIST) to the PAB file at `path`, creating the file and its
// container when missing.
HRESULT AddPabDistList(const std::string& path, const std::string& name);

}  // namespace ntx::mapi::store::testing
