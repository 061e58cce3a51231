// The profile database of the user ($NTX_USER_ROOT/mapi/profiles.db):
// profiles, their message services and the property bags of their profile
// sections. Every change runs in one transaction. Internal to the layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "provider.h"

namespace ntx::mapi {

struct ProfileRecord {
    int64_t id = 0;
    std::string name;
    bool isDefault = false;
};

struct ServiceRecord {
    int64_t id = 0;
    std::string name;     // catalogue name
    std::string display;  // display name
    MAPIUID uid{};
    bool configured = false;
};

// S_OK when the database is usable (opened on first use), else
// MAPI_E_NOT_INITIALIZED (after a failed MAPIInitialize) or the open error.
HRESULT ProfileDbReady();
// Opens the database now (MAPIInitialize): S_OK or MAPI_E_NOT_INITIALIZED.
HRESULT ProfileDbOpenForInit();

// The checks of a profile name: 1 to 64 characters, no control characters.
bool ValidProfileName(std::string_view name);

HRESULT DbListProfiles(std::vector<ProfileRecord>& out);
HRESULT DbFindProfile(std::string_view name, ProfileRecord* out);  // without regard to case
HRESULT DbDefaultProfile(ProfileRecord* out);                      // MAPI_E_NOT_FOUND when none
HRESULT DbProfileById(int64_t id, ProfileRecord* out);
HRESULT DbCreateProfile(std::string_view name);
HRESULT DbDeleteProfile(std::string_view name);
HRESULT DbSetDefaultProfile(std::string_view name);

HRESULT DbListServices(int64_t profile, std::vector<ServiceRecord>& out);
HRESULT DbFindService(int64_t profile, const MAPIUID& uid, ServiceRecord* out);
HRESULT DbCreateService(int64_t profile, const CatalogueEntry& entry, std::string_view display, MAPIUID* uid);
HRESULT DbDeleteService(int64_t profile, const MAPIUID& uid);
// Replaces the bag of a section; with service set, also its configured mark.
HRESULT DbWriteSection(int64_t profile, const MAPIUID& section, const PropMap& props, const ServiceRecord* service,
                       bool configured);
HRESULT DbReadSection(int64_t profile, const MAPIUID& section, PropMap& out);

// Sessions of this process on a profile: a profile deleted while in use is
// removed at its last logoff.
void ProfileInUse(int64_t profile);
void ProfileReleased(int64_t profile);

}  // namespace ntx::mapi
