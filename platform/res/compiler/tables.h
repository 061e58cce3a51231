#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace res::rc {
// Style constants by their platform names.
const std::map<std::string, int64_t>& StyleNames();
// Ids every script knows (IDOK, IDC_STATIC, ...) and the virtual-key names.
const std::map<std::string, int64_t>& PredefinedSymbols();
}  // namespace res::rc
