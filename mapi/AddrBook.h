// CAddrBook: the holder of a session's MAPI address book (IAddrBook), with
// the conversions between address wells and MAPI address lists.
#pragma once

#include <afxwin.h>
#include <mapix.h>

class CAddrBook {
public:
    CAddrBook();
    CAddrBook(CWnd* pParent, IMAPISession* pSession);
    ~CAddrBook();
    CAddrBook(const CAddrBook&) = delete;
    CAddrBook& operator=(const CAddrBook&) = delete;

    IAddrBook* GetAddrBook() const { return m_pAddrBook; }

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
