// Shared between the administration and the sessions. Internal to the layer.
#pragma once

#include <functional>
#include <vector>

#include "provider.h"

namespace ntx::mapi {

// A table whose rows are re-read from rows() when the table is refreshed.
HRESULT OpenQueryTable(std::function<HRESULT(std::vector<RowPtr>&)> rows, std::vector<ULONG> columns,
                       LPMAPITABLE* out);
HRESULT OpenSection(int64_t profile, LPMAPIUID uid, LPCIID iid, ULONG flags, LPPROFSECT* out);
HRESULT MakeServiceAdmin(int64_t profile, LPSERVICEADMIN* out);

}  // namespace ntx::mapi
