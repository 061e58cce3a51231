// Interface identifiers and well-known provider UIDs of the messaging layer.
// The values are this layer's own; they are the same in every process.
#pragma once

#include "unknwn.h"
#include "mapidefs.h"

extern const IID IID_IMAPISession;
extern const IID IID_IAddrBook;
extern const IID IID_IProfAdmin;
extern const IID IID_IMsgServiceAdmin;
extern const IID IID_IMAPIProviderShutdown;
extern const IID IID_IMAPIControl;

// The UID of the one-off entry IDs (display name, address type and address
// carried in the ID itself; every address book understands them).
extern const MAPIUID MUID_NTX_ONEOFF;
// The UID of the address book's root container entry ID.
extern const MAPIUID MUID_NTX_ABROOT;
// The UID of the message-store entry IDs that sessions hand out in their
// message-stores tables (the service UID follows it).
extern const MAPIUID MUID_NTX_STOREWRAP;
// The UID of identity entries of a session (one-offs of the profile or of
// its mail service).
extern const MAPIUID MUID_NTX_IDENTITY;
