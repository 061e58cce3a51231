// The messaging layer's umbrella header: initialisation, memory, sessions,
// the address book, profile and service administration. Include this one
// (it brings mapidefs.h, mapicode.h, mapitags.h and mapiguid.h).
#pragma once

#include "ntx_types.h"
#include "mapicode.h"
#include "mapidefs.h"
#include "mapitags.h"
#include "mapiguid.h"

// ---------------------------------------------------------------------------
// Initialisation.
#define MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
// Initialisation flags are bits for MAPIINIT_0::ulFlags; for example 0x1 | 0x8 = 0x9 asks for
// multithreaded notifications and no COM initialisation.
#define MAPI_NT_SERVICE 0x00010000u
#define MAPI_NO_COINIT 0x00000008u

// Reaches MAPIInitialize as an LPVOID, so the compiler does not notice a pointer to some other
// structure.
typedef struct {
    ULONG ulVersion;
    ULONG ulFlags;
} MAPIINIT_0, *LPMAPIINIT_0;
typedef MAPIINIT_0 MAPIINIT;
typedef MAPIINIT* LPMAPIINIT;

// A count per process; fails only when the profile database cannot be
// opened, after which every call answers MAPI_E_NOT_INITIALIZED until a
// later MAPIInitialize succeeds.
HRESULT MAPIInitialize(LPVOID lpMapiInit);
// Pairs with a successful MAPIInitialize: after two of those, one call here leaves a count of 1
// and the layer stays initialised.
void MAPIUninitialize();

// ---------------------------------------------------------------------------
// Memory. A block from MAPIAllocateBuffer is a root; MAPIAllocateMore chains
// children to a root (or to another child of it); MAPIFreeBuffer of the root
// frees all of them. Blocks are zero-filled; at most 256 MiB each.
#define NTX_MAPI_MAX_BLOCK ((ULONG)(256u << 20))

// A non-null lppBuffer is set to NULL before the size is checked, so after a failure it holds no
// stale pointer. A size of 0 still yields a real block that must be freed.
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
// lpObject may itself be a chained block; the new one is then attached to that block's root and
// lives exactly as long as the root does.
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
// Returns 0 on success and for NULL. A chained block or an unknown pointer gives
// MAPI_E_INVALID_PARAMETER as a ULONG and is left untouched, so a child cannot be freed ahead of
// its root.
ULONG MAPIFreeBuffer(LPVOID lpBuffer);

// ---------------------------------------------------------------------------
// Address book.
#define DIALOG_MODAL 0x00000001u
// The dialog flags are single bits that combine in ADRPARM::ulFlags; DIALOG_MODAL | ADDRESS_ONE is
// 0x9.
#define DIALOG_SDI 0x00000002u
#define DIALOG_OPTIONS 0x00000004u
#define ADDRESS_ONE 0x00000008u
#define AB_SELECTONLY 0x00000010u
#define AB_RESOLVE 0x00000020u
#define MAPI_SEND_NO_RICH_INFO 0x00010000u

// Plain function pointers that cannot carry an object, so the caller's state travels in the
// context pointer: lpvDismissContext or lpvButtonContext comes back as lpvContext.
typedef void (*LPFNDISMISS)(ULONG_PTR ulUIParam, LPVOID lpvContext);
typedef BOOL (*LPFNABSDI)(ULONG_PTR ulUIParam, LPVOID lpvmsg);
typedef void (*LPFNBUTTON)(ULONG_PTR ulUIParam, LPVOID lpvContext, ULONG cbEntryID, LPENTRYID lpSelection,
                           ULONG ulFlags);

// Input to IAddrBook::Address. Zero the whole structure before filling it, because an unset
// pointer or count would otherwise be read as a real one.
typedef struct _ADRPARM {
    // Entry IDs are binary and may contain zero bytes, so the length must accompany the pointer;
    // this holds for the cbEntryID and lpEntryID pairs below too.
    ULONG cbABContEntryID;
    LPENTRYID lpABContEntryID;
    ULONG ulFlags;
    LPVOID lpReserved;
    ULONG ulHelpContext;
    LPSTR lpszHelpFileName;
    LPFNABSDI lpfnABSDI;
    LPFNDISMISS lpfnDismiss;
    LPVOID lpvDismissContext;
    LPSTR lpszCaption;
    LPSTR lpszNewEntryTitle;
    LPSTR lpszDestWellsTitle;
    // Gives the length of the parallel arrays lppszDestTitles and lpulDestComps. nDestFieldFocus
    // is an index from zero, so with 3 fields it may be 0, 1 or 2.
    ULONG cDestFields;
    ULONG nDestFieldFocus;
    LPSTR* lppszDestTitles;
    ULONG* lpulDestComps;
    LPSRestriction lpContRestriction;
    LPSRestriction lpHierRestriction;
} ADRPARM, *LPADRPARM;

// Derives from IMAPIProp rather than IUnknown, so the address book can be passed to property
// helpers such as HrGetOneProp, and GetLastError is inherited instead of declared again.
class IAddrBook : public IMAPIProp {
public:
    // The object comes back as LPUNKNOWN whatever its kind; look at *lpulObjType before casting
    // it. The caller owns the reference and must release it.
    virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    // The verdict is in *lpulResult, while the HRESULT tells whether the comparison could be made.
    // Comparing the bytes directly is no substitute, as different IDs may name the same object.
    virtual HRESULT CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                    ULONG ulFlags, ULONG* lpulResult) = 0;
    virtual HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                           ULONG* lpulConnection) = 0;
    virtual HRESULT Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT CreateOneOff(LPSTR lpszName, LPSTR lpszAdrType, LPSTR lpszAddress, ULONG ulFlags,
                                 ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    virtual HRESULT NewEntry(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cbEIDContainer, LPENTRYID lpEIDContainer,
                             ULONG cbEIDNewEntryTpl, LPENTRYID lpEIDNewEntryTpl, ULONG* lpcbEIDNewEntry,
                             LPENTRYID* lppEIDNewEntry) = 0;
    // Works on the caller's list in place. An entry's rgPropVals may be replaced, so it must be a
    // root block of its own and not one chained to the list; FreePadrlist relies on the same
    // layout.
    virtual HRESULT ResolveName(ULONG_PTR ulUIParam, ULONG ulFlags, LPSTR lpszNewEntryTitle, LPADRLIST lpAdrList) = 0;
    virtual HRESULT Address(ULONG_PTR* lpulUIParam, LPADRPARM lpAdrParms, LPADRLIST* lppAdrList) = 0;
    virtual HRESULT Details(ULONG_PTR* lpulUIParam, LPFNDISMISS lpfnDismiss, LPVOID lpvDismissContext, ULONG cbEntryID,
                            LPENTRYID lpEntryID, LPFNBUTTON lpfButtonCallback, LPVOID lpvButtonContext,
                            LPSTR lpszButtonText, ULONG ulFlags) = 0;
    virtual HRESULT RecipOptions(ULONG_PTR ulUIParam, ULONG ulFlags, LPADRENTRY lpRecip) = 0;
    virtual HRESULT QueryDefaultRecipOpt(LPSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues,
                                         LPSPropValue* lppOptions) = 0;
    virtual HRESULT GetPAB(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    virtual HRESULT SetPAB(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    virtual HRESULT GetDefaultDir(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    virtual HRESULT SetDefaultDir(ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    // The path comes back as a row set whose rows are separate blocks, so release it with
    // FreeProws; MAPIFreeBuffer on the set alone would leak the rows.
    virtual HRESULT GetSearchPath(ULONG ulFlags, LPSRowSet* lppSearchPath) = 0;
    virtual HRESULT SetSearchPath(ULONG ulFlags, LPSRowSet lpSearchPath) = 0;
    virtual HRESULT PrepareRecips(ULONG ulFlags, LPSPropTagArray lpPropTagArray, LPADRLIST lpRecipList) = 0;
};
typedef IAddrBook* LPADRBOOK;

// ---------------------------------------------------------------------------
// Service administration.
#define SERVICE_UI_ALWAYS 0x00000002u
// Values repeat across this group, so a flag has meaning only with the call or property it belongs
// to: 0x2 is both SERVICE_UI_ALWAYS and UI_SERVICE, and 0x10 is both SERVICE_UI_ALLOWED and
// SERVICE_CREATE_WITH_STORE.
#define SERVICE_UI_ALLOWED 0x00000010u
#define MSG_SERVICE_UI_READ_ONLY 0x00000008u
#define UI_SERVICE 0x00000002u
#define SERVICE_NO_PRIMARY_IDENTITY 0x00000020u
#define SERVICE_SINGLE_COPY 0x00000004u
#define SERVICE_DEFAULT_STORE 0x00000001u
#define SERVICE_PRIMARY_IDENTITY 0x00000008u
#define SERVICE_CREATE_WITH_STORE 0x00000010u
#define STATUS_DEFAULT_STORE_RF 0x00000002u

// Event codes numbered 1 to 5, not bits: MSG_SERVICE_CONFIGURE (3) equals INSTALL | CREATE, so
// select with == or a switch.
#define MSG_SERVICE_INSTALL 0x00000001u
#define MSG_SERVICE_CREATE 0x00000002u
#define MSG_SERVICE_CONFIGURE 0x00000003u
#define MSG_SERVICE_DELETE 0x00000004u
#define MSG_SERVICE_UNINSTALL 0x00000005u

// Administers the services of one profile. It is reached from IProfAdmin::AdminServices for a
// named profile or from IMAPISession::AdminServices for the profile of the session.
class IMsgServiceAdmin : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT GetMsgServiceTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Does not return the new service's UID. A caller that wants to configure the service next
    // must look the UID up in GetMsgServiceTable.
    virtual HRESULT CreateMsgService(LPSTR lpszService, LPSTR lpszDisplayName, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT DeleteMsgService(LPMAPIUID lpUID) = 0;
    virtual HRESULT CopyMsgService(LPMAPIUID lpUID, LPSTR lpszDisplayName, LPCIID lpInterfaceToCopy,
                                   LPCIID lpInterfaceDst, LPVOID lpObjectDst, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT RenameMsgService(LPMAPIUID lpUID, ULONG ulFlags, LPSTR lpszDisplayName) = 0;
    virtual HRESULT ConfigureMsgService(LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues,
                                        LPSPropValue lpProps) = 0;
    virtual HRESULT OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;
    virtual HRESULT MsgServiceTransaction(ULONG ulFlags, LPMAPIUID lpUIDService, LPMAPIUID lpUIDProvider,
                                          LPCIID lpInterface, LPVOID lpObject) = 0;
    virtual HRESULT GetProviderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
};
typedef IMsgServiceAdmin* LPSERVICEADMIN;

// ---------------------------------------------------------------------------
// Profile administration. Names are 1 to 64 characters without control
// characters, unique without regard to case.
#define NTX_MAX_PROFILE_NAME 64u
#define MAPI_DEFAULT_SERVICES 0x00000001u

// Works on profiles by name, without a session. AdminServices leads from a profile to the services
// within it.
class IProfAdmin : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT GetProfileTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT CreateProfile(LPSTR lpszProfileName, LPSTR lpszPassword, ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT DeleteProfile(LPSTR lpszProfileName, ULONG ulFlags) = 0;
    virtual HRESULT ChangeProfilePassword(LPSTR lpszProfileName, LPSTR lpszOldPassword, LPSTR lpszNewPassword,
                                          ULONG ulFlags) = 0;
    virtual HRESULT CopyProfile(LPSTR lpszOldProfileName, LPSTR lpszOldPassword, LPSTR lpszNewProfileName,
                                ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT RenameProfile(LPSTR lpszOldProfileName, LPSTR lpszOldPassword, LPSTR lpszNewProfileName,
                                  ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT SetDefaultProfile(LPSTR lpszProfileName, ULONG ulFlags) = 0;
    virtual HRESULT AdminServices(LPSTR lpszProfileName, LPSTR lpszPassword, ULONG_PTR ulUIParam, ULONG ulFlags,
                                  LPSERVICEADMIN* lppServiceAdmin) = 0;
};
typedef IProfAdmin* LPPROFADMIN;

HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin);

// ---------------------------------------------------------------------------
// Sessions.
#define MAPI_LOGON_UI 0x00000001u
// Logon flags occupy separate bits and combine with |: MAPI_NEW_SESSION | MAPI_EXTENDED is 0x22.
#define MAPI_NEW_SESSION 0x00000002u
#define MAPI_ALLOW_OTHERS 0x00000008u
#define MAPI_EXPLICIT_PROFILE 0x00000010u
#define MAPI_EXTENDED 0x00000020u
#define MAPI_FORCE_DOWNLOAD 0x00001000u
#define MAPI_SERVICE_UI_ALWAYS 0x00002000u
#define MAPI_NO_MAIL 0x00008000u
#define MAPI_PASSWORD_UI 0x00020000u
#define MAPI_TIMEOUT_SHORT 0x00100000u

// A separate set for Logoff that reuses low values: 0x2 is MAPI_LOGOFF_UI here but
// MAPI_NEW_SESSION at logon.
#define MAPI_LOGOFF_SHARED 0x00000001u
#define MAPI_LOGOFF_UI 0x00000002u

#define MAPI_STORE_PROVIDER_FLAG 0x00000001u

// The usual path is MAPIInitialize, MAPILogonEx, then stores, address book and services from this
// object, then Logoff, Release and MAPIUninitialize.
class IMAPISession : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT GetMsgStoresTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // The entry ID is one taken from a row of GetMsgStoresTable, where the session hands out its
    // own wrapped store IDs.
    virtual HRESULT OpenMsgStore(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                 ULONG ulFlags, LPMDB* lppMDB) = 0;
    virtual HRESULT OpenAddressBook(ULONG_PTR ulUIParam, LPCIID lpInterface, ULONG ulFlags, LPADRBOOK* lppAdrBook) = 0;
    virtual HRESULT OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) = 0;
    virtual HRESULT GetStatusTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                    ULONG ulFlags, ULONG* lpulResult) = 0;
    virtual HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                           ULONG* lpulConnection) = 0;
    virtual HRESULT Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT MessageOptions(ULONG_PTR ulUIParam, ULONG ulFlags, LPSTR lpszAdrType, LPMESSAGE lpMessage) = 0;
    virtual HRESULT QueryDefaultMessageOpt(LPSTR lpszAdrType, ULONG ulFlags, ULONG* lpcValues,
                                           LPSPropValue* lppOptions) = 0;
    // The three levels of pointer are the address of the caller's variable, the array it receives
    // and the strings in it; *lpcAdrTypes bounds the array.
    virtual HRESULT EnumAdrTypes(ULONG ulFlags, ULONG* lpcAdrTypes, LPSTR** lpppszAdrTypes) = 0;
    virtual HRESULT QueryIdentity(ULONG* lpcbEntryID, LPENTRYID* lppEntryID) = 0;
    // Ends the session but does not give up the caller's reference; Release is still needed
    // afterwards.
    virtual HRESULT Logoff(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved) = 0;
    virtual HRESULT SetDefaultStore(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    virtual HRESULT AdminServices(ULONG ulFlags, LPSERVICEADMIN* lppServiceAdmin) = 0;
    // ulMessageToken comes from PrepareForm, which must therefore run first for the same message.
    virtual HRESULT ShowForm(ULONG_PTR ulUIParam, LPMDB lpMsgStore, LPMAPIFOLDER lpParentFolder, LPCIID lpInterface,
                             ULONG ulMessageToken, LPMESSAGE lpMessageSent, ULONG ulFlags, ULONG ulMessageStatus,
                             ULONG ulMessageFlags, ULONG ulAccess, LPSTR lpszMessageClass) = 0;
    virtual HRESULT PrepareForm(LPCIID lpInterface, LPMESSAGE lpMessage, ULONG* lpulMessageToken) = 0;
};
typedef IMAPISession* LPMAPISESSION;

// SetDefaultStore flags.
#define MAPI_DEFAULT_STORE 0x00000001u
// The store choices are numbers and not a bit set: 3 equals 1 | 2 and 5 equals 1 | 4, so compare
// the whole value.
#define MAPI_SIMPLE_STORE_TEMPORARY 0x00000002u
#define MAPI_SIMPLE_STORE_PERMANENT 0x00000003u
#define MAPI_PRIMARY_STORE 0x00000004u
#define MAPI_SECONDARY_STORE 0x00000005u

HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPSTR lpszProfileName, LPSTR lpszPassword, ULONG ulFlags,
                    LPMAPISESSION* lppSession);

#include "mapiutil.h"
