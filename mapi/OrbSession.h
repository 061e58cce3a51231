// The messaging library's object layer over a MAPI session: COrbSession (logon,
// identity, the message-stores table, the profile table), CClientStore (one
// opened store: its special folders, the folder tree, folder and message
// operations) and CProcessNode (the callback that receives the folder tree).
//
// The members of COrbSession are public and their order is fixed: the mail
// client's extension embeds one by value and fills the session and the
// address book itself. Failures are reported by FALSE/NULL results and the
// object's last-error code (GetLastError); nothing is thrown or shown.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>
#include <mapix.h>

class CAddrBook;
class CClientFolder;
class CClientStore;

// Last-error codes of COrbSession.
enum {
    ORB_ERR_MAPI_INITIALIZE = 2,
    ORB_ERR_LOGON = 3,
    ORB_ERR_IDENTITY_NAME = 4,
    ORB_ERR_IDENTITY_NOT_MAILUSER = 5,
    ORB_ERR_IDENTITY_OPEN = 6,
    ORB_ERR_QUERY_IDENTITY = 7,
    ORB_ERR_NO_MEMORY = 8,
    ORB_ERR_STORES_TABLE = 9,
    ORB_ERR_STORES_COLUMNS = 16,
    ORB_ERR_STORES_COUNT = 17,
    ORB_ERR_NO_STORE = 18,
    ORB_ERR_STORES_ROWS = 19,
    ORB_ERR_OPEN_STORE = 22,
    ORB_ERR_STORE_OBJECT = 24,
};
// Last-error codes of CClientStore.
enum {
    ORB_ERR_IPM_SUBTREE = 20,
    ORB_ERR_RECEIVE_FOLDER = 21,
    ORB_ERR_HIERARCHY_TABLE = 35,
    ORB_ERR_HIERARCHY_COLUMNS = 36,
    ORB_ERR_HIERARCHY_COUNT = 37,
    ORB_ERR_HIERARCHY_ROWS = 38,
    ORB_ERR_OPEN_FOLDER = 39,
    ORB_ERR_NOT_FOLDER = 41,
    ORB_ERR_SORT_NO_SUPPORT = 48,
    ORB_ERR_SORT = 49,
};

class COrbSession {
public:
    COrbSession();
    ~COrbSession();

    BOOL Logon(CWnd* pParent, const char* szProfile);
    BOOL Logoff();
    BOOL CleanAllMemory();

    // Entry IDs copied onto the library's heap.
    BOOL CopyEntryID(SBinary* pTo, SBinary* pFrom);
    void FreeEntryID(SBinary* pEID);
    BOOL IsBadEID(SBinary* pEID);
    BOOL IsSameEID(SBinary* pEID1, SBinary* pEID2);

    // The message stores: StartQueryStores ... GetClientStore ... EndQueryStores.
    int StartQueryStores();
    CClientStore* GetClientStore(HWND hWnd, int nIndex);
    CClientStore* GetClientStore(CWnd* pWnd, int nIndex);
    BOOL EndQueryStores();
    ULONG GetCountStore() const { return m_ulStoreCount; }
    ULONG GetLastError() const { return m_ulLastError; }

    // Every profile's row; the caller frees *ppRows with FreeProws.
    BOOL GetProfileTable(SRowSet** ppRows);
    // The services of this session's profile (modal dialog).
    BOOL QueryServices(CWnd* pParent);

    // Members, in this order (part of the interface).
    ULONG m_ulStoreCount;
    LONG m_lReserved;
    CString m_strIdentityName;
    IMAPISession* m_pSession;
    SBinary m_IdentityEID;
    CAddrBook* m_pAddrBook;
    BOOL m_bMapiInitialized;
    IMAPITable* m_pStoresTable;
    SRowSet* m_pStoreRows;
    ULONG m_ulLastError;
};

// Receives the folders of a store one by one; returns the tree item that
// stands for the folder (NULL: its subfolders are skipped).
class CProcessNode {
public:
    virtual ~CProcessNode() {}
    virtual HTREEITEM Process(HTREEITEM hParent, HTREEITEM hAfter, const char* szName, SBinary* pEntryID,
                              CClientStore* pStore) = 0;
};

class CClientStore {
public:
    // The special folders' slots.
    enum { EID_IPM_SUBTREE = 0, EID_OUTBOX, EID_SENTMAIL, EID_WASTEBASKET, EID_INBOX, EID_SPECIAL_COUNT };

    CClientStore();
    CClientStore(IMsgStore* pStore, SBinary* pEntryID, COrbSession* pOwner, int bDefault, char* szTitle);
    ~CClientStore();
    CClientStore(const CClientStore&) = delete;
    CClientStore& operator=(const CClientStore&) = delete;

    ULONG AddRef();
    ULONG Release();

    const CString& GetStoreTitle() const { return m_strTitle; }
    BOOL IsDefaultStore() const { return m_bDefault; }
    ULONG GetLastError() const { return m_ulLastError; }
    IMsgStore* GetMsgStore() const { return m_pStore; }
    COrbSession* GetOwner() const { return m_pOwner; }
    SBinary* GetStoreEID() { return &m_StoreEID; }
    SBinary* GetSpecialEID(int nSlot) { return &m_SpecialEID[nSlot]; }
    ULONG GetSupportMask() const { return m_ulSupportMask; }

    BOOL GetCachedFoldersEID();
    BOOL GetFolderObject(SBinary* pEntryID, IMAPIFolder** ppFolder);
    BOOL GetMessageObject(IMessage** ppMessage, SBinary* pEntryID);

    BOOL FindAllFolders(CProcessNode* pNode, HTREEITEM hParent);
    BOOL UpdateFolderList(IMAPIFolder* pFolder, CProcessNode* pNode, HTREEITEM hParent);
    BOOL SortTableBy(IMAPITable* pTable, ULONG ulPropTag);

    BOOL RenameFolder(SBinary* pFolder, CString strName);
    BOOL AddFolder(SBinary* pParent, CString strName);
    BOOL DeleteFolder(SBinary* pFolder, IMAPIFolder* pParent, int bToWastebasket, char* szNewName);
    BOOL DeleteFolder(SBinary* pFolder, CClientFolder* pParent, int bToWastebasket, char* szNewName);
    BOOL DeleteFolder(SBinary* pFolder, SBinary* pParent, int bToWastebasket, char* szNewName);
    BOOL DeleteMessages(IMAPIFolder* pFolder, SBinaryArray* pMessages, int bToWastebasket);
    BOOL DeleteMessages(SBinary* pFolder, SBinaryArray* pMessages, int bToWastebasket);
    BOOL DeleteMessages(CClientFolder* pFolder, SBinaryArray* pMessages, int bToWastebasket);
    BOOL CopyMoveFolder(SBinary* pFolder, SBinary* pSourceParent, IMAPIFolder* pTarget, int bCopy, char* szNewName);
    BOOL CopyMoveMessages(CClientFolder* pFolder, SBinaryArray* pMessages, IMAPIFolder* pTarget, int bCopy);

    // The message's recipients, sorted by display name (free with FreePadrlist).
    BOOL GetRecipientAdrlist(IMessage* pMessage, ADRLIST** ppList);

private:
    BOOL IsSpecialFolder(SBinary* pEID);

public:
    // Members, in this order.
    CString m_strTitle;
    ULONG m_ulRefCount;
    BOOL m_bDefault;
    ULONG m_ulLastError;
    COrbSession* m_pOwner;
    SBinary m_StoreEID;
    SBinary m_SpecialEID[EID_SPECIAL_COUNT];
    ULONG m_ulSupportMask;
    LONG m_lReserved;
    IMsgStore* m_pStore;
};

// The recipient table of a message read whole (columns PR_DISPLAY_NAME,
// PR_RECIPIENT_TYPE, PR_ENTRYID, PR_ADDRTYPE, PR_EMAIL_ADDRESS,
// PR_RESPONSIBILITY), ascending by display name.
BOOL OrbGetRecipientAdrlist(IMessage* pMessage, ADRLIST** ppList);
