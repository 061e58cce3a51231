// CAddrBook: the holder of a session's MAPI address book (IAddrBook), with
// the conversions between address wells and MAPI address lists.
#pragma once

#include <afxwin.h>
#include <mapix.h>

#include <string>

class COrbRichEditCtrl;
class COrbWellHost;
struct tagADDRESS_NODE;

class CAddrBook {
public:
    CAddrBook();
    CAddrBook(CWnd* pParent, IMAPISession* pSession);
    ~CAddrBook();
    CAddrBook(const CAddrBook&) = delete;
    CAddrBook& operator=(const CAddrBook&) = delete;

    IAddrBook* GetAddrBook() const { return m_pAddrBook; }

    // The address-book dialog for the wells (TRUE on success or cancel).
    BOOL GetRecipsUI(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc, COrbRichEditCtrl* pBcc,
                     ADRPARM* pParameters);
    // Resolution before sending; *ppResolved gets the resolved list (free it
    // with FreePadrlist), NULL when nothing was left to resolve.
    BOOL ResolveNames(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc, COrbRichEditCtrl* pBcc,
                      ADRLIST* pPrevious, ADRLIST** ppResolved);
    // The wells' nodes as one address list (To, then Cc, then Bcc); NULL when
    // the wells hold no node or memory runs out.
    ADRLIST* GetAdrListFromCtrls(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc,
                                 COrbRichEditCtrl* pBcc, int bForDialog);
    void SetAdrListInWells(ADRLIST* pList, COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc,
                           COrbRichEditCtrl* pBcc, int bClear);
    ADRLIST* GetAdrListFromStrings(const char* szTo, const char* szCc, const char* szBcc);
    static int CountSubStr(const char* szText);
    BOOL BrowseUI(CWnd* pParent, int nUnused, CString* pCaption);
    static HWND GetBrowseWindow();

    // The text of a node for MAPI; FALSE when the node's medium lacks what it needs.
    static BOOL MakeDisplayNameFromAddrNode(tagADDRESS_NODE* pNode, std::string* pText, int bForDialog);
    // The same into a caller's buffer of cbBuffer bytes (FALSE when it does not fit).
    static BOOL MakeDisplayNameFromAddrNode(tagADDRESS_NODE* pNode, char* szBuffer, size_t cbBuffer, int bForDialog);
    tagADDRESS_NODE* CreateResolvedAddrNode(COrbRichEditCtrl* pWell, SBinary* pEntryID);

    BOOL IsPropInRow(SRow* pRow, ULONG ulPropTag, SPropValue** ppValue);
    BOOL OpenAddress(SBinary* pEntryID, ULONG* pulType, IMAPIProp** ppEntry);

    // MAPI memory helpers: chained to pParent when given, else a new root.
    BOOL GetEditString(CWnd* pWnd, char** pszText, void* pParent);
    char* DuplicateString(const char* szText, void* pParent);
    BOOL DuplicateEID(SBinary* pFrom, SBinary* pTo, void* pParent);
    // A copy on the library's heap (count 0 copies nothing).
    static BOOL CopyEntryID(SBinary* pTo, SBinary* pFrom);

    IAddrBook* m_pAddrBook;
};
