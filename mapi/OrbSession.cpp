#include "OrbSession.h"

#include "AddrBook.h"
#include "ClientFolder.h"

#include <mapiutil.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Columns of the message-stores query; GetClientStore reads them by position.
enum { STORE_COL_INSTANCE_KEY, STORE_COL_DISPLAY_NAME, STORE_COL_DEFAULT, STORE_COL_ENTRYID, STORE_COL_COUNT };

template <class T>
void ReleaseInto(T*& p) {
    if (p) p->Release();
    p = NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// COrbSession

COrbSession::COrbSession()
    : m_ulStoreCount(0),
      m_lReserved(0),
      m_pSession(NULL),
      m_IdentityEID{0, NULL},
      m_pAddrBook(NULL),
      m_bMapiInitialized(FALSE),
      m_pStoresTable(NULL),
      m_pStoreRows(NULL),
      m_ulLastError(0) {}

COrbSession::~COrbSession() {
    delete m_pAddrBook;
    m_pAddrBook = NULL;
    if (m_pSession) Logoff();
}

BOOL COrbSession::Logon(CWnd* pParent, const char* szProfile) {
    MAPIINIT init = {MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
    if (FAILED(MAPIInitialize(&init))) {
        m_ulLastError = ORB_ERR_MAPI_INITIALIZE;
        return FALSE;
    }
    m_bMapiInitialized = TRUE;

    ULONG_PTR ui = pParent ? (ULONG_PTR)pParent->GetSafeHwnd() : 0;
    LPMAPISESSION session = NULL;
    HRESULT hr = MAPILogonEx(ui, const_cast<LPSTR>(szProfile), NULL,
                             MAPI_LOGON_UI | MAPI_ALLOW_OTHERS | MAPI_EXPLICIT_PROFILE | MAPI_EXTENDED, &session);
    if (FAILED(hr)) {
        if (hr != MAPI_E_USER_CANCEL) m_ulLastError = ORB_ERR_LOGON;
        return FALSE;
    }
    m_pSession = session;

    if (!m_pAddrBook) m_pAddrBook = new (std::nothrow) CAddrBook(pParent, m_pSession);

    ULONG cb = 0;
    LPENTRYID eid = NULL;
    m_strIdentityName.Empty();
    hr = m_pSession->QueryIdentity(&cb, &eid);
    SBinary returned = {cb, (LPBYTE)eid};
    if (hr == MAPI_W_NO_SERVICE) {
        FreeEntryID(&m_IdentityEID);
        CopyEntryID(&m_IdentityEID, &returned);
    } else if (FAILED(hr)) {
        m_ulLastError = ORB_ERR_QUERY_IDENTITY;
    } else {
        ULONG type = 0;
        LPUNKNOWN unk = NULL;
        hr = m_pSession->OpenEntry(cb, eid, NULL, 0, &type, &unk);
        if (FAILED(hr) || !unk) {
            m_ulLastError = ORB_ERR_IDENTITY_OPEN;
        } else if (type != MAPI_MAILUSER) {
            m_ulLastError = ORB_ERR_IDENTITY_NOT_MAILUSER;
        } else {
            LPSPropValue name = NULL;
            if (FAILED(HrGetOneProp((LPMAPIPROP)unk, PR_DISPLAY_NAME, &name)) || !name ||
                PROP_TYPE(name->ulPropTag) != PT_STRING8 || !name->Value.lpszA)
                m_ulLastError = ORB_ERR_IDENTITY_NAME;
            else
                m_strIdentityName = name->Value.lpszA;
            if (name) MAPIFreeBuffer(name);
            FreeEntryID(&m_IdentityEID);
            CopyEntryID(&m_IdentityEID, &returned);
        }
        if (unk) unk->Release();
    }
    if (eid) MAPIFreeBuffer(eid);
    return TRUE;
}

BOOL COrbSession::Logoff() {
    if (m_pSession) {
        CleanAllMemory();
        m_pSession->Logoff(0, MAPI_LOGOFF_UI, 0);
        m_pSession->Release();
        m_pSession = NULL;
        if (m_bMapiInitialized) {
            MAPIUninitialize();
            m_bMapiInitialized = FALSE;
        }
    }
    return TRUE;
}

BOOL COrbSession::CleanAllMemory() {
    if (!m_pSession) return TRUE;
    delete m_pAddrBook;
    m_pAddrBook = NULL;
    FreeEntryID(&m_IdentityEID);
    EndQueryStores();
    return TRUE;
}

BOOL COrbSession::CopyEntryID(SBinary* pTo, SBinary* pFrom) {
    if (!pTo || !pFrom) return FALSE;
    pTo->cb = pFrom->cb;
    pTo->lpb = NULL;
    if (pFrom->cb == 0) return TRUE;
    if (pFrom->lpb) pTo->lpb = (LPBYTE)std::malloc(pFrom->cb);
    if (!pTo->lpb) {
        m_ulLastError = ORB_ERR_NO_MEMORY;
        pTo->cb = 0;
        return FALSE;
    }
    std::memcpy(pTo->lpb, pFrom->lpb, pFrom->cb);
    return TRUE;
}

void COrbSession::FreeEntryID(SBinary* pEID) {
    if (!pEID || pEID->cb == 0) return;
    std::free(pEID->lpb);
    pEID->cb = 0;
    pEID->lpb = NULL;
}

// Entry IDs are checked with bounds by the messaging layer wherever they are
// used; what is left to check here is the holder itself.
BOOL COrbSession::IsBadEID(SBinary* pEID) { return pEID == NULL; }

BOOL COrbSession::IsSameEID(SBinary* pEID1, SBinary* pEID2) {
    if (IsBadEID(pEID1) || IsBadEID(pEID2) || !m_pSession) return FALSE;
    ULONG result = 0;
    if (FAILED(m_pSession->CompareEntryIDs(pEID1->cb, (LPENTRYID)pEID1->lpb, pEID2->cb, (LPENTRYID)pEID2->lpb, 0,
                                           &result)))
        return FALSE;
    return result ? TRUE : FALSE;
}

int COrbSession::StartQueryStores() {
    // An earlier query left open is ended first, so its table and rows do not leak.
    EndQueryStores();
    m_ulStoreCount = 0;
    if (!m_pSession) {
        m_ulLastError = ORB_ERR_STORES_TABLE;
        return 0;
    }
    if (FAILED(m_pSession->GetMsgStoresTable(0, &m_pStoresTable)) || !m_pStoresTable) {
        m_pStoresTable = NULL;
        m_ulLastError = ORB_ERR_STORES_TABLE;
        return 0;
    }
    SizedSPropTagArray(STORE_COL_COUNT, cols) = {STORE_COL_COUNT,
                                                 {PR_INSTANCE_KEY, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_ENTRYID}};
    if (FAILED(m_pStoresTable->SetColumns((LPSPropTagArray)&cols, 0))) m_ulLastError = ORB_ERR_STORES_COLUMNS;
    ULONG count = 0;
    if (FAILED(m_pStoresTable->GetRowCount(0, &count))) {
        m_ulLastError = ORB_ERR_STORES_COUNT;
    } else {
        m_ulStoreCount = count;
        if (count == 0)
            m_ulLastError = ORB_ERR_NO_STORE;
        else if (FAILED(m_pStoresTable->QueryRows((LONG)count, 0, &m_pStoreRows)))
            m_ulLastError = ORB_ERR_STORES_ROWS, m_pStoreRows = NULL;
    }
    if (m_pStoreRows && m_pStoreRows->cRows != 0) return (int)m_pStoreRows->cRows;
    EndQueryStores();
    return 0;
}

CClientStore* COrbSession::GetClientStore(CWnd* pWnd, int nIndex) {
    return GetClientStore(pWnd ? pWnd->GetSafeHwnd() : (HWND)NULL, nIndex);
}

CClientStore* COrbSession::GetClientStore(HWND hWnd, int nIndex) {
    if (!m_pSession || !m_pStoreRows || m_pStoreRows->cRows == 0 || nIndex < 0 ||
        (ULONG)nIndex >= m_pStoreRows->cRows)
        return NULL;
    SRow& row = m_pStoreRows->aRow[nIndex];
    // A row missing a column carries an error value in its place.
    if (row.cValues < STORE_COL_COUNT || row.lpProps[STORE_COL_ENTRYID].ulPropTag != PR_ENTRYID) {
        m_ulLastError = ORB_ERR_OPEN_STORE;
        return NULL;
    }
    SBinary* eid = &row.lpProps[STORE_COL_ENTRYID].Value.bin;
    LPMDB mdb = NULL;
    HRESULT hr = m_pSession->OpenMsgStore((ULONG_PTR)hWnd, eid->cb, (LPENTRYID)eid->lpb, NULL, MDB_WRITE, &mdb);
    if (hr == E_ACCESSDENIED)
        hr = m_pSession->OpenMsgStore((ULONG_PTR)hWnd, eid->cb, (LPENTRYID)eid->lpb, NULL, MAPI_BEST_ACCESS, &mdb);
    if (FAILED(hr) || !mdb) {
        m_ulLastError = ORB_ERR_OPEN_STORE;
        return NULL;
    }
    BOOL isDefault = row.lpProps[STORE_COL_DEFAULT].ulPropTag == PR_DEFAULT_STORE &&
                     row.lpProps[STORE_COL_DEFAULT].Value.b;
    char empty[] = "";
    char* title = row.lpProps[STORE_COL_DISPLAY_NAME].ulPropTag == PR_DISPLAY_NAME &&
                          row.lpProps[STORE_COL_DISPLAY_NAME].Value.lpszA
                      ? row.lpProps[STORE_COL_DISPLAY_NAME].Value.lpszA
                      : empty;
    CClientStore* store = new (std::nothrow) CClientStore(mdb, eid, this, isDefault, title);
    mdb->Release();
    if (!store) {
        m_ulLastError = ORB_ERR_STORE_OBJECT;
        return NULL;
    }
    store->AddRef();
    return store;
}

BOOL COrbSession::EndQueryStores() {
    if (m_pStoreRows) FreeProws(m_pStoreRows);
    m_pStoreRows = NULL;
    ReleaseInto(m_pStoresTable);
    return TRUE;
}

BOOL COrbSession::GetProfileTable(SRowSet** ppRows) {
    if (!ppRows) return FALSE;
    *ppRows = NULL;
    LPPROFADMIN admin = NULL;
    LPMAPITABLE table = NULL;
    ULONG count = 0;
    LPSRowSet rows = NULL;
    BOOL ok = SUCCEEDED(MAPIAdminProfiles(0, &admin)) && SUCCEEDED(admin->GetProfileTable(0, &table)) &&
              SUCCEEDED(table->GetRowCount(0, &count)) && SUCCEEDED(table->QueryRows((LONG)count, 0, &rows));
    if (ok)
        *ppRows = rows;
    else if (rows)
        FreeProws(rows);
    ReleaseInto(table);
    ReleaseInto(admin);
    return ok;
}

// The profile services dialog is not part of this library yet.
BOOL COrbSession::QueryServices(CWnd*) { return FALSE; }

// ---------------------------------------------------------------------------
// CClientStore

CClientStore::CClientStore()
    : m_ulRefCount(0),
      m_bDefault(FALSE),
      m_ulLastError(0),
      m_pOwner(NULL),
      m_StoreEID{0, NULL},
      m_SpecialEID{},
      m_ulSupportMask(0),
      m_lReserved(0),
      m_pStore(NULL) {}

CClientStore::CClientStore(IMsgStore* pStore, SBinary* pEntryID, COrbSession* pOwner, int bDefault, char* szTitle)
    : m_strTitle(szTitle ? szTitle : ""),
      m_ulRefCount(0),
      m_bDefault(bDefault),
      m_ulLastError(0),
      m_pOwner(pOwner),
      m_StoreEID{0, NULL},
      m_SpecialEID{},
      m_ulSupportMask(0),
      m_lReserved(0),
      m_pStore(pStore) {
    if (m_pStore) m_pStore->AddRef();
    GetCachedFoldersEID();
    if (m_pOwner && pEntryID) m_pOwner->CopyEntryID(&m_StoreEID, pEntryID);
    LPSPropValue mask = NULL;
    if (m_pStore && SUCCEEDED(HrGetOneProp(m_pStore, PR_STORE_SUPPORT_MASK, &mask)) && mask &&
        mask->ulPropTag == PR_STORE_SUPPORT_MASK)
        m_ulSupportMask = mask->Value.ul;
    if (mask) MAPIFreeBuffer(mask);
}

CClientStore::~CClientStore() {
    if (m_pOwner) {
        m_pOwner->FreeEntryID(&m_StoreEID);
        for (SBinary& eid : m_SpecialEID) m_pOwner->FreeEntryID(&eid);
    }
    if (m_pStore) m_pStore->Release();
    m_pStore = NULL;
}

ULONG CClientStore::AddRef() { return ++m_ulRefCount; }

ULONG CClientStore::Release() {
    ULONG n = --m_ulRefCount;
    if (n == 0) delete this;
    return n;
}

BOOL CClientStore::GetCachedFoldersEID() {
    if (!m_pStore || !m_pOwner) {
        m_ulLastError = ORB_ERR_IPM_SUBTREE;
        return FALSE;
    }
    ULONG cValues = 0;
    LPSPropValue values = NULL;
    HRESULT hr = HrValidateIPMSubtree(m_pStore, m_bDefault ? MAPI_FULL_IPM_TREE : 0, &cValues, &values, NULL);
    if (FAILED(hr)) {
        m_ulLastError = ORB_ERR_IPM_SUBTREE;
        if (values) MAPIFreeBuffer(values);
        return FALSE;
    }
    static const struct {
        ULONG tag;
        int slot;
    } kSlots[] = {{PR_IPM_SUBTREE_ENTRYID, EID_IPM_SUBTREE},
                  {PR_IPM_OUTBOX_ENTRYID, EID_OUTBOX},
                  {PR_IPM_SENTMAIL_ENTRYID, EID_SENTMAIL},
                  {PR_IPM_WASTEBASKET_ENTRYID, EID_WASTEBASKET}};
    for (ULONG i = 0; values && i < cValues; ++i)
        for (const auto& s : kSlots)
            if (values[i].ulPropTag == s.tag) {
                m_pOwner->FreeEntryID(&m_SpecialEID[s.slot]);
                m_pOwner->CopyEntryID(&m_SpecialEID[s.slot], &values[i].Value.bin);
            }
    if (values) MAPIFreeBuffer(values);
    if (m_bDefault) {
        ULONG cb = 0;
        LPENTRYID eid = NULL;
        hr = m_pStore->GetReceiveFolder(NULL, 0, &cb, &eid, NULL);
        if (FAILED(hr)) {
            m_ulLastError = ORB_ERR_RECEIVE_FOLDER;
        } else {
            SBinary inbox = {cb, (LPBYTE)eid};
            m_pOwner->FreeEntryID(&m_SpecialEID[EID_INBOX]);
            m_pOwner->CopyEntryID(&m_SpecialEID[EID_INBOX], &inbox);
        }
        if (eid) MAPIFreeBuffer(eid);
    }
    return SUCCEEDED(hr);
}

BOOL CClientStore::GetFolderObject(SBinary* pEntryID, IMAPIFolder** ppFolder) {
    if (!ppFolder) return FALSE;
    *ppFolder = NULL;
    if (!m_pOwner || m_pOwner->IsBadEID(pEntryID) || !m_pStore) return FALSE;
    ULONG type = 0;
    LPUNKNOWN unk = NULL;
    HRESULT hr = m_pStore->OpenEntry(pEntryID->cb, (LPENTRYID)pEntryID->lpb, NULL, MAPI_MODIFY | MAPI_DEFERRED_ERRORS,
                                     &type, &unk);
    if (FAILED(hr) || !unk) {
        if (hr != MAPI_E_NOT_FOUND) m_ulLastError = ORB_ERR_OPEN_FOLDER;
        return FALSE;
    }
    if (type != MAPI_FOLDER) {
        m_ulLastError = ORB_ERR_NOT_FOLDER;
        unk->Release();
        return FALSE;
    }
    *ppFolder = (IMAPIFolder*)unk;
    return TRUE;
}

BOOL CClientStore::GetMessageObject(IMessage** ppMessage, SBinary* pEntryID) {
    if (!ppMessage) return FALSE;
    *ppMessage = NULL;
    if (!m_pOwner || m_pOwner->IsBadEID(pEntryID) || !m_pStore) return FALSE;
    ULONG type = 0;
    LPUNKNOWN unk = NULL;
    HRESULT hr = m_pStore->OpenEntry(pEntryID->cb, (LPENTRYID)pEntryID->lpb, NULL, MAPI_MODIFY | MAPI_DEFERRED_ERRORS,
                                     &type, &unk);
    if (FAILED(hr)) {
        unk = NULL;
        hr = m_pStore->OpenEntry(pEntryID->cb, (LPENTRYID)pEntryID->lpb, NULL, MAPI_DEFERRED_ERRORS, &type, &unk);
    }
    if (FAILED(hr) || !unk) return FALSE;
    if (type != MAPI_MESSAGE) {
        unk->Release();
        return FALSE;
    }
    *ppMessage = (IMessage*)unk;
    return TRUE;
}

BOOL CClientStore::FindAllFolders(CProcessNode* pNode, HTREEITEM hParent) {
    IMAPIFolder* root = NULL;
    if (!GetFolderObject(&m_SpecialEID[EID_IPM_SUBTREE], &root)) return FALSE;
    BOOL ok = UpdateFolderList(root, pNode, hParent);
    root->Release();
    return ok;
}

BOOL CClientStore::UpdateFolderList(IMAPIFolder* pFolder, CProcessNode* pNode, HTREEITEM hParent) {
    if (!pFolder || !pNode) return FALSE;
    LPMAPITABLE table = NULL;
    if (FAILED(pFolder->GetHierarchyTable(0, &table)) || !table) {
        m_ulLastError = ORB_ERR_HIERARCHY_TABLE;
        return FALSE;
    }
    BOOL ok = TRUE;
    LPSRowSet rows = NULL;
    ULONG count = 0;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
    if (FAILED(table->SetColumns((LPSPropTagArray)&cols, 0))) {
        m_ulLastError = ORB_ERR_HIERARCHY_COLUMNS;
        ok = FALSE;
    } else if (FAILED(table->GetRowCount(0, &count))) {
        m_ulLastError = ORB_ERR_HIERARCHY_COUNT;
        ok = FALSE;
    } else if (count > 0) {
        SortTableBy(table, PR_DISPLAY_NAME);
        if (FAILED(table->QueryRows((LONG)count, 0, &rows)) || !rows) {
            m_ulLastError = ORB_ERR_HIERARCHY_ROWS;
            rows = NULL;
            ok = FALSE;
        }
    }
    HTREEITEM after = TVI_FIRST;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        SRow& row = rows->aRow[i];
        if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
        const char* name = row.lpProps[1].ulPropTag == PR_DISPLAY_NAME && row.lpProps[1].Value.lpszA
                               ? row.lpProps[1].Value.lpszA
                               : "";
        HTREEITEM item = pNode->Process(hParent, after, name, &row.lpProps[0].Value.bin, this);
        after = item;
        IMAPIFolder* sub = NULL;
        if (item && GetFolderObject(&row.lpProps[0].Value.bin, &sub)) {
            ok = UpdateFolderList(sub, pNode, item);
            sub->Release();
        }
    }
    if (rows) FreeProws(rows);
    table->Release();
    return ok;
}

BOOL CClientStore::SortTableBy(IMAPITable* pTable, ULONG ulPropTag) {
    if (!(m_ulSupportMask & STORE_SORT_OK) || !pTable) return FALSE;
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{ulPropTag, TABLE_SORT_ASCEND}}};
    HRESULT hr = pTable->SortTable((LPSSortOrderSet)&sort, TBL_BATCH);
    if (hr == MAPI_E_NO_SUPPORT) {
        m_ulLastError = ORB_ERR_SORT_NO_SUPPORT;
        return TRUE;
    }
    if (FAILED(hr)) {
        m_ulLastError = ORB_ERR_SORT;
        return FALSE;
    }
    return TRUE;
}

BOOL CClientStore::IsSpecialFolder(SBinary* pEID) {
    if (!m_pOwner) return FALSE;
    for (SBinary& s : m_SpecialEID)
        if (s.cb != 0 && m_pOwner->IsSameEID(pEID, &s)) return TRUE;
    return FALSE;
}

BOOL CClientStore::RenameFolder(SBinary* pFolder, CString strName) {
    if (IsSpecialFolder(pFolder)) return FALSE;
    IMAPIFolder* folder = NULL;
    if (!GetFolderObject(pFolder, &folder)) return FALSE;
    SPropValue v = {};
    v.ulPropTag = PR_DISPLAY_NAME;
    v.Value.lpszA = const_cast<LPSTR>((const char*)strName);
    LPSPropProblemArray problems = NULL;
    HRESULT hr = folder->SetProps(1, &v, &problems);
    BOOL ok = SUCCEEDED(hr) && (!problems || problems->cProblem == 0);
    if (problems) MAPIFreeBuffer(problems);
    folder->Release();
    return ok;
}

BOOL CClientStore::AddFolder(SBinary* pParent, CString strName) {
    IMAPIFolder* parent = NULL;
    if (!GetFolderObject(pParent, &parent)) return FALSE;
    LPMAPIFOLDER created = NULL;
    HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>((const char*)strName), NULL, NULL,
                                      OPEN_IF_EXISTS, &created);
    if (created) created->Release();
    parent->Release();
    return SUCCEEDED(hr);
}

BOOL CClientStore::DeleteFolder(SBinary* pFolder, IMAPIFolder* pParent, int bToWastebasket, char* szNewName) {
    if (!pFolder || !pParent || IsSpecialFolder(pFolder)) return FALSE;
    HRESULT hr;
    if (!bToWastebasket) {
        hr = pParent->DeleteFolder(pFolder->cb, (LPENTRYID)pFolder->lpb, 0, NULL, 5);
    } else {
        IMAPIFolder* bin = NULL;
        if (!GetFolderObject(&m_SpecialEID[EID_WASTEBASKET], &bin)) return FALSE;
        hr = pParent->CopyFolder(pFolder->cb, (LPENTRYID)pFolder->lpb, NULL, bin, szNewName, 0, NULL,
                                 FOLDER_MOVE | COPY_SUBFOLDERS);
        bin->Release();
    }
    return SUCCEEDED(hr);
}

BOOL CClientStore::DeleteFolder(SBinary* pFolder, CClientFolder* pParent, int bToWastebasket, char* szNewName) {
    if (!pParent) return FALSE;
    IMAPIFolder* parent = NULL;
    if (!pParent->GetMAPIFolderObj(&parent) || !parent) return FALSE;
    BOOL ok = DeleteFolder(pFolder, parent, bToWastebasket, szNewName);
    parent->Release();
    return ok;
}

BOOL CClientStore::DeleteFolder(SBinary* pFolder, SBinary* pParent, int bToWastebasket, char* szNewName) {
    IMAPIFolder* parent = NULL;
    if (!GetFolderObject(pParent, &parent)) return FALSE;
    BOOL ok = DeleteFolder(pFolder, parent, bToWastebasket, szNewName);
    parent->Release();
    return ok;
}

BOOL CClientStore::DeleteMessages(IMAPIFolder* pFolder, SBinaryArray* pMessages, int bToWastebasket) {
    if (!pFolder || !pMessages) return FALSE;
    HRESULT hr;
    if (!bToWastebasket) {
        hr = pFolder->DeleteMessages(pMessages, 0, NULL, MESSAGE_DIALOG);
    } else {
        IMAPIFolder* bin = NULL;
        if (!GetFolderObject(&m_SpecialEID[EID_WASTEBASKET], &bin)) return FALSE;
        hr = pFolder->CopyMessages(pMessages, NULL, bin, 0, NULL, MESSAGE_MOVE);
        bin->Release();
    }
    return SUCCEEDED(hr);
}

BOOL CClientStore::DeleteMessages(SBinary* pFolder, SBinaryArray* pMessages, int bToWastebasket) {
    IMAPIFolder* folder = NULL;
    if (!GetFolderObject(pFolder, &folder)) return FALSE;
    BOOL ok = DeleteMessages(folder, pMessages, bToWastebasket);
    folder->Release();
    return ok;
}

BOOL CClientStore::DeleteMessages(CClientFolder* pFolder, SBinaryArray* pMessages, int bToWastebasket) {
    if (!pFolder) return FALSE;
    IMAPIFolder* folder = NULL;
    if (!pFolder->GetMAPIFolderObj(&folder) || !folder) return FALSE;
    BOOL ok = DeleteMessages(folder, pMessages, bToWastebasket);
    folder->Release();
    return ok;
}

BOOL CClientStore::CopyMoveFolder(SBinary* pFolder, SBinary* pSourceParent, IMAPIFolder* pTarget, int bCopy,
                                  char* szNewName) {
    if (!pFolder || !pTarget) return FALSE;
    IMAPIFolder* source = NULL;
    if (!GetFolderObject(pSourceParent, &source)) return FALSE;
    HRESULT hr = source->CopyFolder(pFolder->cb, (LPENTRYID)pFolder->lpb, NULL, pTarget, szNewName, 0, NULL,
                                    bCopy ? COPY_SUBFOLDERS : FOLDER_MOVE);
    source->Release();
    return hr == S_OK;
}

BOOL CClientStore::CopyMoveMessages(CClientFolder* pFolder, SBinaryArray* pMessages, IMAPIFolder* pTarget, int bCopy) {
    if (!pFolder || !pMessages || !pTarget) return FALSE;
    IMAPIFolder* folder = NULL;
    if (!pFolder->GetMAPIFolderObj(&folder) || !folder) return FALSE;
    HRESULT hr = folder->CopyMessages(pMessages, NULL, pTarget, 0, NULL, bCopy ? 0 : MESSAGE_MOVE);
    folder->Release();
    return hr == S_OK;
}

BOOL CClientStore::GetRecipientAdrlist(IMessage* pMessage, ADRLIST** ppList) {
    return OrbGetRecipientAdrlist(pMessage, ppList);
}

BOOL OrbGetRecipientAdrlist(IMessage* pMessage, ADRLIST** ppList) {
    if (!ppList) return FALSE;
    *ppList = NULL;
    if (!pMessage) return FALSE;
    LPMAPITABLE table = NULL;
    if (FAILED(pMessage->GetRecipientTable(0, &table)) || !table) return FALSE;
    SizedSPropTagArray(6, cols) = {
        6, {PR_DISPLAY_NAME, PR_RECIPIENT_TYPE, PR_ENTRYID, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_RESPONSIBILITY}};
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_DISPLAY_NAME, TABLE_SORT_ASCEND}}};
    LPSRowSet rows = NULL;
    HRESULT hr = HrQueryAllRows(table, (LPSPropTagArray)&cols, NULL, (LPSSortOrderSet)&sort, 0, &rows);
    table->Release();
    if (FAILED(hr) || !rows) return FALSE;
    // A row set and an address list share one layout: each entry one root buffer.
    *ppList = reinterpret_cast<LPADRLIST>(rows);
    return TRUE;
}
