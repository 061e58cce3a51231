// Test controls of the messaging layer (for the suite's tests and the
// layer's own): fault injection, notification flushing, a scripted UI.
#pragma once

#include <string>

#include "provider.h"

namespace ntx::mapi::testing {

// Makes the nth call (1 = the next one) of the named method answer hr, once.
// Several faults may be armed; every = true answers hr from the nth call on.
void InjectFault(const std::string& method, int nth, HRESULT hr, bool every = false);
void ClearFaults();

// Delivers every pending notification, then returns.
inline void Flush() { FlushNotifications(); }

}  // namespace ntx::mapi::testing
