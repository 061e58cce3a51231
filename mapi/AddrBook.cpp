#include "AddrBook.h"

#include <cstdlib>
#include <cstring>

CAddrBook::CAddrBook() : m_pAddrBook(NULL) {}

CAddrBook::CAddrBook(CWnd* pParent, IMAPISession* pSession) : m_pAddrBook(NULL) {
    if (!pSession) return;
    LPADRBOOK ab = NULL;
    ULONG_PTR ui = pParent ? (ULONG_PTR)pParent->GetSafeHwnd() : 0;
    if (SUCCEEDED(pSession->OpenAddressBook(ui, NULL, 0, &ab))) m_pAddrBook = ab;
}

CAddrBook::~CAddrBook() {
    if (m_pAddrBook) m_pAddrBook->Release();
    m_pAddrBook = NULL;
}

BOOL CAddrBook::IsPropInRow(SRow* pRow, ULONG ulPropTag, SPropValue** ppValue) {
    if (ppValue) *ppValue = NULL;
    if (!pRow || !pRow->lpProps) return FALSE;
    for (ULONG i = 0; i < pRow->cValues; ++i)
        if (pRow->lpProps[i].ulPropTag == ulPropTag) {
            if (ppValue) *ppValue = &pRow->lpProps[i];
            return TRUE;
        }
    return FALSE;
}

BOOL CAddrBook::OpenAddress(SBinary* pEntryID, ULONG* pulType, IMAPIProp** ppEntry) {
    if (ppEntry) *ppEntry = NULL;
    if (!m_pAddrBook || !pEntryID || !ppEntry) return FALSE;
    ULONG type = 0;
    LPUNKNOWN unk = NULL;
    HRESULT hr = m_pAddrBook->OpenEntry(pEntryID->cb, (LPENTRYID)pEntryID->lpb, NULL, MAPI_BEST_ACCESS, &type, &unk);
    if (FAILED(hr)) return FALSE;
    if (pulType) *pulType = type;
    *ppEntry = (IMAPIProp*)unk;
    return TRUE;
}

static void* AllocMapi(ULONG cb, void* pParent) {
    void* p = NULL;
    SCODE sc = pParent ? MAPIAllocateMore(cb, pParent, &p) : MAPIAllocateBuffer(cb, &p);
    return sc == S_OK ? p : NULL;
}

BOOL CAddrBook::GetEditString(CWnd* pWnd, char** pszText, void* pParent) {
    if (!pszText) return FALSE;
    *pszText = NULL;
    if (!pWnd) return FALSE;
    CString text;
    pWnd->GetWindowText(text);
    *pszText = DuplicateString(text, pParent);
    return *pszText != NULL;
}

char* CAddrBook::DuplicateString(const char* szText, void* pParent) {
    if (!szText) return NULL;
    size_t n = std::strlen(szText);
    char* p = (char*)AllocMapi((ULONG)(n + 1), pParent);
    if (p) std::memcpy(p, szText, n + 1);
    return p;
}

BOOL CAddrBook::DuplicateEID(SBinary* pFrom, SBinary* pTo, void* pParent) {
    if (!pFrom || !pTo) return FALSE;
    pTo->cb = 0;
    pTo->lpb = NULL;
    if (pFrom->cb == 0) return TRUE;
    if (!pFrom->lpb) return FALSE;
    pTo->lpb = (LPBYTE)AllocMapi(pFrom->cb, pParent);
    if (!pTo->lpb) return FALSE;
    std::memcpy(pTo->lpb, pFrom->lpb, pFrom->cb);
    pTo->cb = pFrom->cb;
    return TRUE;
}

BOOL CAddrBook::CopyEntryID(SBinary* pTo, SBinary* pFrom) {
    if (!pTo || !pFrom) return FALSE;
    pTo->cb = 0;
    pTo->lpb = NULL;
    if (pFrom->cb == 0) return TRUE;
    if (!pFrom->lpb) return FALSE;
    pTo->lpb = (LPBYTE)std::malloc(pFrom->cb);
    if (!pTo->lpb) return FALSE;
    std::memcpy(pTo->lpb, pFrom->lpb, pFrom->cb);
    pTo->cb = pFrom->cb;
    return TRUE;
}
