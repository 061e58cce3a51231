// MAPI profile and service helpers. Each failing MAPI step is reported with
// its expression and thrown as its code; the function's end catches it,
// releases what it holds and answers the code.
#include "MapiSupport.h"

#include "DebugTrace.h"

#include <mapiutil.h>

#include <cstring>
#include <memory>

// Sets up MAPI profiles and their services, opens stores and folders, and moves properties between
// MAPI objects and argument lists. Helpers built on MAPI_CHECK keep their holders outside the try
// block, so a failing step reports, throws Failed to the local catch, and the holders let go on
// return. AddNewProfile and hrAddOrbService both go through hrInstallService, which looks a
// service up by name and creates it only when it is absent. A property read walks one argument
// list twice, before and after GetProps; a write walks it once, before SetProps. The argument list
// code returns its codes directly and does not throw.
const MAPIUID ID_ORB_SECTION = {
    {0x7E, 0x22, 0x4D, 0x60, 0x73, 0x2D, 0x11, 0xD0, 0x91, 0x32, 0x00, 0x80, 0x5F, 0x0E, 0x72, 0x3E}};

namespace {

// The MAPI error text of an object that answered MAPI_E_EXTENDED_ERROR.
template <class T>
void TraceExtended(T* obj, HRESULT hr) {
    // GetLastError has a text to give only for this one code, so other failures skip the extra
    // call.
    if (hr != MAPI_E_EXTENDED_ERROR || !obj) return;
    LPMAPIERROR err = nullptr;
    // The call can succeed and still hand back no structure, so both the result and the pointer
    // are tested.
    if (SUCCEEDED(obj->GetLastError(hr, 0, &err)) && err) {
        if (err->lpszError) DebugTrace("MAPI: %s\n", err->lpszError);
        // One free is enough: the strings of a MAPIERROR are allocated as part of the same block.
        MAPIFreeBuffer(err);
    }
}

// Carries the failing code from Check to the catch at the end of the calling helper.
// AdminServicesOf and FirstRowWhere have no catch of their own, so they may only be called inside
// a try block.
struct Failed {
    HRESULT hr;
};

// Only negative codes throw. Success codes other than S_OK, such as MAPI warnings, pass through
// and are returned, so a caller can still look at them.
HRESULT Check(HRESULT hr, const char* file, int line, const char* expr) {
    if (FAILED(hr)) {
        ReportError(file, line, expr, static_cast<DWORD>(hr));
        throw Failed{hr};
    }
    return hr;
}

template <class T>
HRESULT CheckOn(T* obj, HRESULT hr, const char* file, int line, const char* expr) {
    // The object's own text has to be fetched before Check runs, because Check does not return on
    // a failure.
    if (FAILED(hr)) TraceExtended(obj, hr);
    return Check(hr, file, line, expr);
}

// These must stay macros: file, line and the text of the expression are those of the failing step,
// not of Check.
#define MAPI_CHECK(expr) Check((expr), __FILE__, __LINE__, #expr)
// T is deduced from the object, and deduction ignores conversion operators, so a Rel holder is
// passed as its p member and not as itself.
#define MAPI_CHECK_ON(obj, expr) CheckOn((obj), (expr), __FILE__, __LINE__, #expr)

// Holders that release or free on every path.
template <class T>
struct Rel {
    T* p = nullptr;
    Rel() = default;
    Rel(const Rel&) = delete;
    Rel& operator=(const Rel&) = delete;
    ~Rel() {
        if (p) p->Release();
    }
    // Lets a holder be passed straight to a call that fills an interface pointer. The holder must
    // still be empty then, since a pointer it already had would be overwritten without a Release.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    // Lets a holder stand in for the plain pointer in calls to non-template functions, for example
    // FirstRowWhere(table, ...). Ownership stays with the holder.
    operator T*() const { return p; }
    T* Detach() {
        T* r = p;
        p = nullptr;
        return r;
    }
};

// A row set needs FreeProws, which frees the property array of each row as well as the set itself;
// MAPIFreeBuffer on the set alone would leave those arrays behind.
struct Rows {
    LPSRowSet p = nullptr;
    ~Rows() {
        if (p) FreeProws(p);
    }
    LPSRowSet* operator&() { return &p; }
    LPSRowSet operator->() const { return p; }
};

// Owns one MAPIFreeBuffer allocation. Calls fill it through &x.p, as the type has no address
// operator of its own.
template <class T = void>
struct Block {
    T* p = nullptr;
    ~Block() {
        if (p) MAPIFreeBuffer(p);
    }
};

void CopyName(char* out, size_t cch, const char* name) {
    if (!out || cch == 0) return;
    // strncpy writes no terminator when the name fills the space, so the last byte is set
    // separately. With cch 6, "carol-with" gives the five characters "carol" and a 0.
    std::strncpy(out, name ? name : "", cch - 1);
    out[cch - 1] = 0;
}

// Both results go into the caller's holders, so the administration object is released there even
// when the second step throws.
HRESULT AdminServicesOf(const char* profile, IProfAdmin** admin, IMsgServiceAdmin** services) {
    MAPI_CHECK(MAPIAdminProfiles(0, admin));
    return MAPI_CHECK_ON(*admin, (*admin)->AdminServices(const_cast<LPSTR>(profile), NULL, 0, 0, services));
}

// The one row of a table restricted to prop == value, with the columns.
HRESULT FirstRowWhere(IMAPITable* table, const SPropValue& value, LPSPropTagArray cols, LPSRowSet* rows) {
    // The restriction only points at value, and both stay alive until QueryRows is done. Finding
    // no row is a success here, so callers have to test cRows themselves.
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty.relop = RELOP_EQ;
    res.res.resProperty.ulPropTag = value.ulPropTag;
    res.res.resProperty.lpProp = const_cast<LPSPropValue>(&value);
    // The column order set here fixes the index of each property in lpProps; with a single column,
    // callers read index 0.
    MAPI_CHECK_ON(table, table->SetColumns(cols, 0));
    MAPI_CHECK_ON(table, table->Restrict(&res, 0));
    return MAPI_CHECK_ON(table, table->QueryRows(1, 0, rows));
}

}  // namespace

// ---------------------------------------------------------------------------
// Profiles.

HRESULT hrGetDefaultProfile(char* szProfile, size_t cch) {
    Rel<IProfAdmin> admin;
    Rel<IMAPITable> table;
    Rows rows;
    try {
        // Arguments are tested before the buffer is touched. After that the buffer is emptied, so
        // a later failure leaves an empty string and not old text.
        if (!szProfile || cch == 0) return E_INVALIDARG;
        *szProfile = 0;
        MAPI_CHECK(MAPIAdminProfiles(0, &admin));
        MAPI_CHECK_ON(admin.p, admin->GetProfileTable(0, &table));
        SPropValue isDefault{};
        isDefault.ulPropTag = PR_DEFAULT_PROFILE;
        isDefault.Value.b = TRUE;
        SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME}};
        FirstRowWhere(table, isDefault, reinterpret_cast<LPSPropTagArray>(&cols), &rows);
        // MAPI_CHECK throws for this code, so the return never completes normally: the miss is
        // reported and the catch answers it.
        if (!rows.p || rows->cRows == 0) return MAPI_CHECK(MAPI_E_NOT_FOUND);
        const SPropValue& v = rows->aRow[0].lpProps[0];
        // A column the row lacks comes back with type PT_ERROR, and its value is then a code and
        // not a string pointer.
        if (PROP_TYPE(v.ulPropTag) != PT_STRING8) return MAPI_CHECK(MAPI_E_NOT_FOUND);
        CopyName(szProfile, cch, v.Value.lpszA);
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

// Takes the name from the status table: the row whose resource type is MAPI_SUBSYSTEM belongs to
// MAPI itself and shows the profile name.
HRESULT hrGetSessionProfileName(IMAPISession* pSession, char* szProfile, size_t cch) {
    Rel<IMAPITable> table;
    Rows rows;
    try {
        if (!pSession || !szProfile || cch == 0) return E_INVALIDARG;
        *szProfile = 0;
        MAPI_CHECK_ON(pSession, pSession->GetStatusTable(0, &table));
        // The loop below relies on this order: index 0 is the name and index 1 the resource type.
        SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME, PR_RESOURCE_TYPE}};
        MAPI_CHECK_ON(table.p, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
        MAPI_CHECK_ON(table.p, table->QueryRows(10, 0, &rows));
        for (ULONG i = 0; rows.p && i < rows->cRows; ++i) {
            const SRow& row = rows->aRow[i];
            if (row.cValues < 2) continue;
            const SPropValue& type = row.lpProps[1];
            const SPropValue& name = row.lpProps[0];
            // The tags are compared in full before the values are used, because a missing property
            // carries an error code in the same union.
            if (type.ulPropTag == PR_RESOURCE_TYPE && type.Value.l == static_cast<LONG>(MAPI_SUBSYSTEM) &&
                name.ulPropTag == PR_DISPLAY_NAME) {
                CopyName(szProfile, cch, name.Value.lpszA);
                return S_OK;
            }
        }
        return MAPI_CHECK(MAPI_E_NOT_FOUND);
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrGetProfiles(CStringArray* pProfiles) {
    Rel<IProfAdmin> admin;
    Rel<IMAPITable> table;
    Rows rows;
    try {
        if (!pProfiles) return E_INVALIDARG;
        // Old entries go first, and names are added only once the query has succeeded, so a MAPI
        // failure leaves the list empty.
        pProfiles->RemoveAll();
        MAPI_CHECK(MAPIAdminProfiles(0, &admin));
        MAPI_CHECK_ON(admin.p, admin->GetProfileTable(0, &table));
        SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME}};
        MAPI_CHECK_ON(table.p, table->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0));
        // At most 1000 profiles are read, in a single query.
        MAPI_CHECK_ON(table.p, table->QueryRows(1000, 0, &rows));
        for (ULONG i = 0; rows.p && i < rows->cRows; ++i) {
            const SRow& row = rows->aRow[i];
            if (row.cValues >= 1 && row.lpProps[0].ulPropTag == PR_DISPLAY_NAME)
                pProfiles->Add(row.lpProps[0].Value.lpszA);
        }
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT AddNewProfile(const char* szProfile, const char* szPstPath, const char* szPabPath) {
    Rel<IProfAdmin> admin;
    Rel<IMsgServiceAdmin> services;
    try {
        if (!szProfile || !szPstPath || !szPabPath) return E_INVALIDARG;
        MAPI_CHECK(MAPIAdminProfiles(0, &admin));
        // The result is deliberately not checked, since having no profile of that name is the
        // normal case. The deletion has to come first because CreateProfile fails on a name
        // already in use.
        admin->DeleteProfile(const_cast<LPSTR>(szProfile), 0);  // a profile of that name is replaced
        MAPI_CHECK_ON(admin.p, admin->CreateProfile(const_cast<LPSTR>(szProfile), NULL, 0, 0));
        MAPI_CHECK_ON(admin.p, admin->AdminServices(const_cast<LPSTR>(szProfile), NULL, 0, 0, &services));

        // The property arrays only point at the caller's paths, which is enough because they are
        // used up before this function returns.
        SPropValue pst[3]{};
        pst[0].ulPropTag = PR_PST_PATH;
        pst[0].Value.lpszA = const_cast<LPSTR>(szPstPath);
        pst[1].ulPropTag = PR_PST_REMEMBER_PW;
        pst[1].Value.b = FALSE;
        pst[2].ulPropTag = PR_PST_ENCRYPTION;
        pst[2].Value.ul = 0x80000000u;  // no encryption
        // A failure inside hrInstallService has been reported there already; this check adds the
        // outer step and stops before the address book is installed.
        MAPI_CHECK(hrInstallService(services, "MSPST MS", 3, pst));

        SPropValue pab[2]{};
        pab[0].ulPropTag = PR_PAB_PATH;
        pab[0].Value.lpszA = const_cast<LPSTR>(szPabPath);
        pab[1].ulPropTag = PR_PAB_DET_DIR_VIEW_BY;
        pab[1].Value.l = 0;  // first name first
        MAPI_CHECK(hrInstallService(services, "MSPST AB", 2, pab));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

// ---------------------------------------------------------------------------
// Services.

HRESULT hrGetMAPIServiceUID(IMsgServiceAdmin* pServiceAdmin, const char* szService, LPMAPIUID* ppUID) {
    Rel<IMAPITable> table;
    Rows rows;
    try {
        if (!pServiceAdmin || !szService || !ppUID) return E_INVALIDARG;
        *ppUID = nullptr;
        MAPI_CHECK_ON(pServiceAdmin, pServiceAdmin->GetMsgServiceTable(0, &table));
        SPropValue name{};
        name.ulPropTag = PR_SERVICE_NAME;
        name.Value.lpszA = const_cast<LPSTR>(szService);
        SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
        FirstRowWhere(table, name, reinterpret_cast<LPSPropTagArray>(&cols), &rows);
        // Returned without a report, because a missing service is an ordinary answer for
        // hrInstallService and hrIsOrbServiceInstalled.
        if (!rows.p || rows->cRows == 0) return MAPI_E_NOT_FOUND;
        const SPropValue& uid = rows->aRow[0].lpProps[0];
        // The size is compared before the copy below, which reads exactly sizeof(MAPIUID) bytes.
        if (uid.ulPropTag != PR_SERVICE_UID || uid.Value.bin.cb != sizeof(MAPIUID)) return MAPI_E_NOT_FOUND;
        // The identifier found lies in memory owned by rows, which is freed on return, so the
        // caller gets its own copy and must release it with MAPIFreeBuffer.
        LPVOID block = nullptr;
        MAPI_CHECK(MAPIAllocateBuffer(sizeof(MAPIUID), &block));
        std::memcpy(block, uid.Value.bin.lpb, sizeof(MAPIUID));
        *ppUID = static_cast<LPMAPIUID>(block);
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrInstallService(IMsgServiceAdmin* pServiceAdmin, const char* szService, ULONG cValues, LPSPropValue lpProps) {
    // The resource handle is the caller's again afterwards, whatever a
    // service's configuration did with it.
    struct KeepResources {
        // Saved when keep is constructed, before any service code runs. Since keep stands outside
        // the try block, its destructor restores the handle after success, an early return and a
        // caught failure alike.
        HINSTANCE h = AfxGetResourceHandle();
        ~KeepResources() { AfxSetResourceHandle(h); }
    } keep;
    Block<MAPIUID> uid;
    try {
        if (!pServiceAdmin || !szService) return E_INVALIDARG;
        // The result is not checked at once, because MAPI_E_NOT_FOUND selects the branch that
        // creates the service.
        HRESULT hr = hrGetMAPIServiceUID(pServiceAdmin, szService, &uid.p);
        if (hr == MAPI_E_NOT_FOUND) {
            MAPI_CHECK_ON(pServiceAdmin, pServiceAdmin->CreateMsgService(const_cast<LPSTR>(szService), NULL, 0, 0));
            // CreateMsgService does not hand back the new service's identifier, so the lookup is
            // repeated.
            hr = hrGetMAPIServiceUID(pServiceAdmin, szService, &uid.p);
        }
        // Covers both lookups: an error of the first other than not found, or a second one that
        // still fails.
        MAPI_CHECK(hr);
        // Runs for new and existing services alike. Installing the same name twice therefore
        // creates once and configures twice, leaving one table row with the later values.
        MAPI_CHECK_ON(pServiceAdmin, pServiceAdmin->ConfigureMsgService(uid.p, 0, 0, cValues, lpProps));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrAddOrbService(const char* szProfile, const char* szMailbox, const char* szValue2) {
    Rel<IProfAdmin> admin;
    Rel<IMsgServiceAdmin> services;
    Rel<IProfSect> section;
    Block<MAPIUID> uid;
    try {
        if (!szProfile || !szMailbox) return E_INVALIDARG;
        AdminServicesOf(szProfile, &admin, &services);
        SPropValue props[2]{};
        props[0].ulPropTag = PR_ORB_MAILBOX;
        props[0].Value.lpszA = const_cast<LPSTR>(szMailbox);
        props[1].ulPropTag = PR_ORB_VALUE2;
        // The second text is optional for callers: null is stored as an empty string, so the
        // property is still set and replaces an earlier value.
        props[1].Value.lpszA = const_cast<LPSTR>(szValue2 ? szValue2 : "");
        MAPI_CHECK(hrInstallService(services, STR_ORB, 2, props));
        MAPI_CHECK(hrGetMAPIServiceUID(services, STR_ORB, &uid.p));
        MAPI_CHECK_ON(services.p, services->OpenProfileSection(const_cast<LPMAPIUID>(&ID_ORB_SECTION), NULL,
                                                                MAPI_MODIFY, &section));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

// Plain yes or no: an unknown profile, a failing MAPI step and an absent service all answer FALSE.
// MAPI_CHECK is not used, so no try block is needed.
BOOL hrIsOrbServiceInstalled(const char* szProfile) {
    Rel<IProfAdmin> admin;
    Rel<IMsgServiceAdmin> services;
    Block<MAPIUID> uid;
    if (!szProfile || FAILED(MAPIAdminProfiles(0, &admin))) return FALSE;
    if (FAILED(admin->AdminServices(const_cast<LPSTR>(szProfile), NULL, 0, 0, &services))) return FALSE;
    return SUCCEEDED(hrGetMAPIServiceUID(services, STR_ORB, &uid.p)) ? TRUE : FALSE;
}

HRESULT hrDeleteOrbService(const char* szProfile) {
    Rel<IProfAdmin> admin;
    Rel<IMsgServiceAdmin> services;
    Block<MAPIUID> uid;
    try {
        if (!szProfile) return E_INVALIDARG;
        AdminServicesOf(szProfile, &admin, &services);
        // An absent service counts as a failure here: MAPI_E_NOT_FOUND is reported and returned,
        // and DeleteMsgService is not reached.
        MAPI_CHECK(hrGetMAPIServiceUID(services, STR_ORB, &uid.p));
        MAPI_CHECK_ON(services.p, services->DeleteMsgService(uid.p));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrGetProfileUser(IMAPISession* pSession, CString* pUser) {
    Rel<IProfSect> section;
    try {
        if (!pSession || !pUser) return E_INVALIDARG;
        // Flags of 0 open the section for reading only.
        MAPI_CHECK_ON(pSession, pSession->OpenProfileSection(const_cast<LPMAPIUID>(&ID_ORB_SECTION), NULL, 0,
                                                              &section));
        // The value comes from PR_PROFILE_NAME of the section, not from PR_ORB_MAILBOX. If the
        // section lacks it, the answer is still S_OK and pUser keeps its text.
        return MAPI_CHECK(hrGetMAPIProps(section, 1, PR_PROFILE_NAME, pUser));
    } catch (const Failed& f) {
        return f.hr;
    }
}

// ---------------------------------------------------------------------------
// Forms. The messaging layer has no local form container yet: the helpers
// answer that it is not there.

BOOL IsFormContainerAvailable() { return FALSE; }

HRESULT hrInstallForm(const char* szConfigFile) {
    if (!szConfigFile) return E_INVALIDARG;
    ReportError(__FILE__, __LINE__, "MAPIOpenLocalFormContainer( & pFormContainer )",
                static_cast<DWORD>(MAPI_E_NO_SUPPORT));
    return MAPI_E_NO_SUPPORT;
}

HRESULT hrRemoveForm(const char* szMessageClass) {
    if (!szMessageClass) return E_INVALIDARG;
    ReportError(__FILE__, __LINE__, "MAPIOpenLocalFormContainer( & pFormContainer )",
                static_cast<DWORD>(MAPI_E_NO_SUPPORT));
    return MAPI_E_NO_SUPPORT;
}

// ---------------------------------------------------------------------------
// Stores and folders.

HRESULT hrOpenDefaultStore(IMAPISession* pSession, LPMDB* ppStore) {
    Rel<IMAPITable> table;
    Rows rows;
    try {
        if (!pSession || !ppStore) return E_INVALIDARG;
        *ppStore = nullptr;
        MAPI_CHECK_ON(pSession, pSession->GetMsgStoresTable(0, &table));
        SPropValue isDefault{};
        isDefault.ulPropTag = PR_DEFAULT_STORE;
        isDefault.Value.b = TRUE;
        SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
        FirstRowWhere(table, isDefault, reinterpret_cast<LPSPropTagArray>(&cols), &rows);
        // The tag test keeps an error value from being read as an entry identifier.
        if (!rows.p || rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID)
            return MAPI_CHECK(MAPI_E_NOT_FOUND);
        // A reference into rows and not a copy; it stays valid because rows is freed only when the
        // function returns.
        const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
        MAPI_CHECK_ON(pSession, pSession->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), NULL,
                                                       MDB_WRITE, ppStore));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrOpenStoreFolder(LPMDB pStore, ULONG ulPropTag, LPMAPIFOLDER* ppFolder) {
    Block<SPropValue> id;
    try {
        if (!pStore || !ppFolder) return E_INVALIDARG;
        *ppFolder = nullptr;
        // The property must hold the entry identifier of a folder, as PR_IPM_SUBTREE_ENTRYID does,
        // because the opened object is handed out as an LPMAPIFOLDER.
        MAPI_CHECK(HrGetOneProp(pStore, ulPropTag, &id.p));
        if (PROP_TYPE(id.p->ulPropTag) != PT_BINARY) return MAPI_CHECK(MAPI_E_NOT_FOUND);
        ULONG type = 0;
        // MAPI_BEST_ACCESS opens with the highest access the store grants, so success does not
        // promise that the folder can be written.
        MAPI_CHECK_ON(pStore, pStore->OpenEntry(id.p->Value.bin.cb, reinterpret_cast<LPENTRYID>(id.p->Value.bin.lpb),
                                                NULL, MAPI_BEST_ACCESS, &type,
                                                reinterpret_cast<LPUNKNOWN*>(ppFolder)));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

HRESULT hrOpenReceiveFolder(LPMDB pStore, LPMAPIFOLDER* ppFolder) {
    Block<ENTRYID> id;
    Block<char> cls;
    try {
        if (!pStore || !ppFolder) return E_INVALIDARG;
        *ppFolder = nullptr;
        ULONG cb = 0;
        // The store picks the folder registered for the closest prefix of the class. It also
        // returns that class as an allocated string, which cls holds only so that it is freed.
        MAPI_CHECK_ON(pStore, pStore->GetReceiveFolder(const_cast<LPSTR>("IPM"), 0, &cb, &id.p, &cls.p));
        ULONG type = 0;
        MAPI_CHECK_ON(pStore, pStore->OpenEntry(cb, id.p, NULL, MAPI_BEST_ACCESS, &type,
                                                reinterpret_cast<LPUNKNOWN*>(ppFolder)));
        return S_OK;
    } catch (const Failed& f) {
        return f.hr;
    }
}

// ---------------------------------------------------------------------------
// Argument lists.

HRESULT hrArglistBuildTags(int n, va_list args, LPSPropTagArray* ppTags) {
    if (!ppTags) return E_INVALIDARG;
    *ppTags = nullptr;
    if (n <= 0) return E_INVALIDARG;
    LPVOID block = nullptr;
    // Room for the count and n tags of four bytes each: five tags take 4 + 5 * 4 = 24 bytes.
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(n)), &block))) return E_OUTOFMEMORY;
    auto* tags = static_cast<LPSPropTagArray>(block);
    tags->cValues = static_cast<ULONG>(n);
    va_list a;
    // Works on a copy so that the caller's list still stands at the first pair; hrGetMAPIProps
    // passes the same list to hrArglistExtractProps afterwards.
    va_copy(a, args);
    for (int i = 0; i < n; ++i) {
        ULONG tag = va_arg(a, ULONG);
        (void)va_arg(a, void*);
        // Accepts just the types hrArglistExtractProps can store, so the two switches must be
        // changed together. Refusing here happens before GetProps is called.
        switch (PROP_TYPE(tag)) {
        case PT_LONG:
        case PT_BOOLEAN:
        case PT_STRING8:
        case PT_SYSTIME: tags->aulPropTag[i] = tag; break;
        default:
            va_end(a);
            MAPIFreeBuffer(block);
            // This Win32 code is positive, so FAILED does not see it as an error. Callers have to
            // compare with S_OK, as hrGetMAPIProps does.
            return ERROR_INVALID_PARAMETER;
        }
    }
    va_end(a);
    *ppTags = tags;
    return S_OK;
}

HRESULT hrArglistBuildProps(int n, va_list args, LPSPropValue* ppProps) {
    if (!ppProps) return E_INVALIDARG;
    *ppProps = nullptr;
    if (n <= 0) return E_INVALIDARG;
    LPVOID block = nullptr;
    if (FAILED(MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * n), &block))) return E_OUTOFMEMORY;
    auto* props = static_cast<LPSPropValue>(block);
    va_list a;
    va_copy(a, args);
    HRESULT hr = S_OK;
    // Stops at the first bad pair. After an unknown type the size of its value is unknown too, so
    // the rest of the list could not be read.
    for (int i = 0; i < n && hr == S_OK; ++i) {
        ULONG tag = va_arg(a, ULONG);
        SPropValue& v = props[i];
        v.ulPropTag = tag;
        switch (PROP_TYPE(tag)) {
        case PT_LONG: v.Value.ul = va_arg(a, DWORD); break;
        // A 16-bit value arrives as an int through a variable argument list. Only its low word is
        // kept: 0x10001 is stored as 1, while 0x10000 is stored as 0.
        case PT_BOOLEAN: v.Value.b = static_cast<unsigned short>(va_arg(a, int) & 0xFFFF); break;
        // Only the pointer is stored, so the caller's string has to live until SetProps has
        // returned.
        case PT_STRING8: v.Value.lpszA = const_cast<LPSTR>(va_arg(a, const char*)); break;
        case PT_SYSTIME: {
            const FILETIME* ft = va_arg(a, const FILETIME*);
            if (!ft) hr = E_INVALIDARG;
            else v.Value.ft = *ft;
            break;
        }
        // The size and the pointer are copied but not the bytes, which remain the caller's. A null
        // structure is refused, as is a null time above.
        case PT_BINARY: {
            const SBinary* bin = va_arg(a, const SBinary*);
            if (!bin) hr = E_INVALIDARG;
            else v.Value.bin = *bin;
            break;
        }
        default: hr = ERROR_INVALID_PARAMETER; break;
        }
    }
    va_end(a);
    if (hr != S_OK) {
        // The array is one allocation and owns nothing its entries point to, so a single free
        // releases it.
        MAPIFreeBuffer(block);
        return hr;
    }
    *ppProps = props;
    return S_OK;
}

// Pairs value i with pair i of the list, so values must hold at least n entries in the order of
// the tags.
HRESULT hrArglistExtractProps(int n, va_list args, const SPropValue* values) {
    if (n <= 0 || !values) return E_INVALIDARG;
    va_list a;
    va_copy(a, args);
    for (int i = 0; i < n; ++i) {
        ULONG tag = va_arg(a, ULONG);
        void* out = va_arg(a, void*);
        const SPropValue& v = values[i];
        // GetProps marks a missing property by changing its tag's type to PT_ERROR, so the full
        // comparison fails and the pair is skipped. The result is still S_OK, and callers notice a
        // gap only by presetting their variable.
        if (v.ulPropTag != tag || !out) continue;  // an error value leaves the variable as it was
        switch (PROP_TYPE(tag)) {
        case PT_LONG: *static_cast<DWORD*>(out) = v.Value.ul; break;
        // Writes a full BOOL of 1 or 0, while the property itself is just 16 bits wide.
        case PT_BOOLEAN: *static_cast<BOOL*>(out) = v.Value.b ? 1 : 0; break;
        case PT_STRING8: *static_cast<CString*>(out) = v.Value.lpszA ? v.Value.lpszA : ""; break;
        case PT_SYSTIME: *static_cast<FILETIME*>(out) = v.Value.ft; break;
        default: break;
        }
    }
    va_end(a);
    return S_OK;
}

HRESULT hrGetMAPIProps(IMAPIProp* pProp, int n, ...) {
    if (!pProp) return E_INVALIDARG;
    va_list args;
    va_start(args, n);
    LPSPropTagArray tags = nullptr;
    HRESULT hr = hrArglistBuildTags(n, args, &tags);
    if (hr == S_OK) {
        ULONG count = 0;
        LPSPropValue values = nullptr;
        hr = pProp->GetProps(tags, 0, &count, &values);
        // A missing property makes GetProps answer a warning and not a failure, so the readable
        // values still reach the extraction step, whose S_OK replaces the warning.
        if (FAILED(hr)) {
            TraceExtended(pProp, hr);
            ReportError(__FILE__, __LINE__, "pProp->GetProps( pTags, 0, & cValues, & pValues )",
                        static_cast<DWORD>(hr));
        } else if (count != static_cast<ULONG>(n)) {
            // Extraction indexes values up to n - 1, so a different count must not reach it.
            hr = E_INVALIDARG;
        } else {
            hr = hrArglistExtractProps(n, args, values);
        }
        // Can go now because extraction has copied what it needed, strings included, into the
        // caller's variables.
        if (values) MAPIFreeBuffer(values);
        MAPIFreeBuffer(tags);
    }
    va_end(args);
    return hr;
}

HRESULT hrSetMAPIProps(IMAPIProp* pProp, int n, ...) {
    if (!pProp) return E_INVALIDARG;
    va_list args;
    va_start(args, n);
    LPSPropValue props = nullptr;
    HRESULT hr = hrArglistBuildProps(n, args, &props);
    // The list can end before SetProps: props holds values and pointers to the caller's data,
    // nothing that lies in the list itself.
    va_end(args);
    if (hr != S_OK) return hr;
    // No problem array is requested, so the answer covers the call as a whole and not single
    // properties.
    hr = pProp->SetProps(static_cast<ULONG>(n), props, NULL);
    if (FAILED(hr)) {
        TraceExtended(pProp, hr);
        ReportError(__FILE__, __LINE__, "pProp->SetProps( n, pValues, NULL )", static_cast<DWORD>(hr));
    }
    MAPIFreeBuffer(props);
    return hr;
}
