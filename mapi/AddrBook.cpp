/*
 * Wraps a MAPI address book and moves recipients between the To, Cc and Bcc edit controls and
 * MAPI's ADRLIST. Nodes in the wells are read into a list, the list goes to MAPI's address dialog
 * or name resolution, and after the dialog it is written back into the wells. Lists and their
 * property arrays live in MAPI memory and are released with FreePadrlist, while entry ids kept in
 * nodes are malloc copies. The address book pointer is set once at construction, and the methods
 * that call MAPI through it return FALSE while it is NULL. One process-wide window handle records
 * that a browse window is open.
 */
#include "AddrBook.h"

#include "OrbRichEdit.h"

#include <mapiutil.h>

#include <cstdlib>
#include <cstring>
#include <vector>

CAddrBook::CAddrBook() : m_pAddrBook(NULL) {}

// A missing session or a failed open leaves the pointer NULL instead of reporting an error; the
// caller learns of it from the FALSE of the later calls.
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

// Compares whole tags, property type included, so the same property stored with another type is
// not found. The value handed out points into the row and lasts only as long as the row does.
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

// On success the caller owns the reference in *ppEntry and must release it. On failure *ppEntry is
// NULL, if it was given, and *pulType is left untouched.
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

// With a parent, the block belongs to the parent's chain and goes when MAPIFreeBuffer is called on
// the parent, so it must not be freed alone. The parent must itself come from MAPIAllocateBuffer.
// Without one, the caller frees the block.
static void* AllocMapi(ULONG cb, void* pParent) {
    void* p = NULL;
    SCODE sc = pParent ? MAPIAllocateMore(cb, pParent, &p) : MAPIAllocateBuffer(cb, &p);
    return sc == S_OK ? p : NULL;
}

// An empty window is not a failure: the result is then an allocated string holding just the
// terminator.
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

// The size is set last, after the bytes are copied, so a failure leaves pTo as an empty id and
// never as a size without data. An empty source succeeds with an empty result. Whatever pTo held
// before is overwritten, not freed.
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

// Unlike DuplicateEID this takes the target first and uses malloc, so the copy must be released
// with free and not with MAPIFreeBuffer.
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

// ---------------------------------------------------------------------------
// Wells and address lists

namespace {

// Not NULL while a browse window is open. All CAddrBook objects share it, so one open window
// blocks BrowseUI for the others too.
HWND g_hBrowseWnd = NULL;

// The paging service that stands for "none" in the suite's own entries.
CString NoPagerServiceText() {
    CString s;
    if (!s.LoadString(2362)) s.Empty();
    return s;
}

const char* Or(const char* s) { return s ? s : ""; }
bool Has(const char* s) { return s && *s; }

void FromUser(COrbWellHost* view, BOOL b) {
    if (view) view->SetSelChangeIsFromUser(b);
}

}  // namespace

HWND CAddrBook::GetBrowseWindow() { return g_hBrowseWnd; }

// Builds the text MAPI sees for a node. The dialog, and resolved nodes not of the suite's own
// type, get the plain display name; other nodes carry their address in brackets after the shown
// text, so that it can be resolved from the text alone. FALSE, with an empty result, means the
// node lacks the data its medium needs.
BOOL CAddrBook::MakeDisplayNameFromAddrNode(tagADDRESS_NODE* n, std::string* out, int bForDialog) {
    if (!n || !out) return FALSE;
    out->clear();
    const std::string display = Or(n->szDisplay);
    // The number is required, the service optional. Number 555 with medium FAX gives 555@FAX after
    // the colon; a pager with service "@X" gives 555@X@PAGER.
    auto norvel = [&](const std::string& shown, const char* number, const std::string& service, const char* medium) {
        if (!Has(number)) return FALSE;
        *out = shown + "[NORVEL:" + number + service + "@" + medium + "]";
        return TRUE;
    };
    if (bForDialog || (n->bResolved && !n->bOwnType)) {
        *out = display;
        return TRUE;
    }
    if (!n->bResolved) {
        switch (n->nMedium) {
        case ORB_MEDIUM_EMAIL: *out = display; return TRUE;
        case ORB_MEDIUM_FAX: return norvel(Or(n->szFaxNumber), n->szFaxNumber, "", "FAX");
        case ORB_MEDIUM_PAGER:
            return norvel(Or(n->szPagerNumber), n->szPagerNumber,
                          Has(n->szPagerService) ? std::string("@") + n->szPagerService : std::string(), "PAGER");
        case ORB_MEDIUM_VOICE: return norvel(Or(n->szVoiceNumber), n->szVoiceNumber, "", "VOICE");
        default: return FALSE;
        }
    }
    switch (n->nMedium) {
    case ORB_MEDIUM_FAX: return norvel(display, n->szFaxNumber, "", "FAX");
    case ORB_MEDIUM_PAGER: {
        // A resolved pager node must name a service, whereas an unresolved one without a service
        // is written with its number alone. The "none" service counts as named but is left out of
        // the text.
        if (!Has(n->szPagerService)) return FALSE;
        CString none = NoPagerServiceText();
        std::string service = (!none.IsEmpty() && none == n->szPagerService) ? "" : std::string("@") + n->szPagerService;
        return norvel(Or(n->szPagerNumber), n->szPagerNumber, service, "PAGER");
    }
    case ORB_MEDIUM_VOICE: return norvel(display, n->szVoiceNumber, "", "VOICE");
    case ORB_MEDIUM_EMAIL:
        if (!Has(n->szEmailAddress) || !Has(n->szEmailAddrType)) return FALSE;
        *out = display + "[" + n->szEmailAddrType + ":" + n->szEmailAddress + "]";
        return TRUE;
    default: return FALSE;
    }
}

// Never truncates: a text of 10 characters needs a buffer of at least 11, and with less the buffer
// is left as it was.
BOOL CAddrBook::MakeDisplayNameFromAddrNode(tagADDRESS_NODE* pNode, char* szBuffer, size_t cbBuffer, int bForDialog) {
    std::string text;
    if (!szBuffer || cbBuffer == 0 || !MakeDisplayNameFromAddrNode(pNode, &text, bForDialog) || text.size() >= cbBuffer)
        return FALSE;
    std::memcpy(szBuffer, text.c_str(), text.size() + 1);
    return TRUE;
}

// Turns typed text into nodes first, then makes one list entry for each node that yields a text.
// NULL means that there were no nodes or that memory ran out. The caller frees the list with
// FreePadrlist.
ADRLIST* CAddrBook::GetAdrListFromCtrls(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc,
                                        COrbRichEditCtrl* pBcc, int bForDialog) {
    COrbRichEditCtrl* wells[3] = {pTo, pCc, pBcc};
    // Both edits below happen with the view told that selection changes are not the user's; the
    // flag is set back before the first return.
    FromUser(pView, FALSE);
    for (COrbRichEditCtrl* w : wells) {
        if (!w) continue;
        if (bForDialog) w->RemoveAllUnresolvedNodes();
        w->AddUnresolvedStrsToAddrNodeArray();
    }
    FromUser(pView, TRUE);
    ULONG total = 0;
    for (COrbRichEditCtrl* w : wells)
        if (w) total += (ULONG)w->GetAddrNodeCount();
    if (total == 0) return NULL;
    ADRLIST* list = NULL;
    // Sized for all nodes. Skipped nodes leave unused room at the end, which is why cEntries takes
    // the filled count and not the total.
    if (MAPIAllocateBuffer((ULONG)CbNewADRLIST(total), (void**)&list) != S_OK) return NULL;
    std::memset(list, 0, CbNewADRLIST(total));
    ULONG filled = 0;
    for (int k = 0; k < 3; ++k) {
        COrbRichEditCtrl* w = wells[k];
        if (!w) continue;
        for (int i = 0; i < w->GetAddrNodeCount(); ++i) {
            tagADDRESS_NODE* n = w->GetAddrNode(i);
            std::string text;
            if (!n || !MakeDisplayNameFromAddrNode(n, &text, bForDialog)) continue;
            // ResolveName takes an entry that has an entry id as already resolved. Outside the
            // dialog, nodes of the suite's own type therefore go without theirs, so that the
            // bracketed text is what gets resolved.
            bool withEid = n->EntryID.cb != 0 && (bForDialog || (n->bResolved && !n->bOwnType));
            ULONG cValues = withEid ? 3 : 2;
            LPSPropValue v = NULL;
            // Each entry needs its own buffer, since MAPI may free or replace one entry's
            // properties without touching the others. The name and entry id are chained to it and
            // go with it.
            if (MAPIAllocateBuffer(cValues * sizeof(SPropValue), (void**)&v) != S_OK) {
                FreePadrlist(list);
                return NULL;
            }
            std::memset(v, 0, cValues * sizeof(SPropValue));
            v[0].ulPropTag = PR_DISPLAY_NAME;
            v[0].Value.lpszA = DuplicateString(text.c_str(), v);
            v[1].ulPropTag = PR_RECIPIENT_TYPE;
            // The wells are ordered To, Cc, Bcc, so k + 1 gives MAPI_TO (1), MAPI_CC (2) and
            // MAPI_BCC (3).
            v[1].Value.l = k + 1;
            if (withEid) {
                v[2].ulPropTag = PR_ENTRYID;
                // A failed entry id copy clears the name, so that the one check below covers both
                // failures. The name's memory still belongs to v.
                if (!DuplicateEID(&n->EntryID, &v[2].Value.bin, v)) v[0].Value.lpszA = NULL;
            }
            if (!v[0].Value.lpszA) {
                MAPIFreeBuffer(v);
                FreePadrlist(list);
                return NULL;
            }
            list->aEntries[filled].cValues = cValues;
            list->aEntries[filled].rgPropVals = v;
            ++filled;
        }
    }
    list->cEntries = filled;
    return list;
}

// The node starts zeroed and holds its own copy of the entry id, so it does not depend on the
// caller's buffer afterwards.
tagADDRESS_NODE* CAddrBook::CreateResolvedAddrNode(COrbRichEditCtrl* pWell, SBinary* pEntryID) {
    if (!pWell || !pEntryID) return NULL;
    tagADDRESS_NODE* n = (tagADDRESS_NODE*)std::calloc(1, sizeof(tagADDRESS_NODE));
    if (!n) return NULL;
    CopyEntryID(&n->EntryID, pEntryID);
    pWell->UpdateResolvedAddrNode(n, 1);
    return n;
}

// Writes resolved entries ahead of unresolved ones in each well, keeping list order within both
// groups. With an empty well and the entries Ann (resolved), bob (unresolved) and Cy (resolved),
// Ann ends at 3 and moves the resolved position to 5, bob is appended, and Cy goes in at 5: "Ann;
// Cy; bob; ". pBcc may be NULL, pTo and pCc may not.
void CAddrBook::SetAdrListInWells(ADRLIST* pList, COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc,
                                  COrbRichEditCtrl* pBcc, int bClear) {
    if (!pList || !pTo || !pCc) return;
    FromUser(pView, FALSE);
    COrbRichEditCtrl* wells[3] = {pTo, pCc, pBcc};
    long resolvedPos[3] = {0, 0, 0};
    if (bClear)
        for (COrbRichEditCtrl* w : wells)
            if (w) {
                w->SetWindowText("");
                w->CleanAddrNodePtrArray();
            }
    for (ULONG i = 0; i < pList->cEntries; ++i) {
        SRow row = {0, pList->aEntries[i].cValues, pList->aEntries[i].rgPropVals};
        SPropValue *name = NULL, *type = NULL, *eid = NULL;
        // Entries without a name or recipient type are passed over, which also covers those
        // ResolveNames has emptied.
        if (!IsPropInRow(&row, PR_DISPLAY_NAME, &name) || !IsPropInRow(&row, PR_RECIPIENT_TYPE, &type) ||
            !name->Value.lpszA)
            continue;
        // Any type other than To and Cc lands in the Bcc well, and is dropped when there is none.
        int k = type->Value.l == MAPI_TO ? 0 : type->Value.l == MAPI_CC ? 1 : 2;
        COrbRichEditCtrl* w = wells[k];
        if (!w) continue;
        tagADDRESS_NODE* node = NULL;
        if (IsPropInRow(&row, PR_ENTRYID, &eid)) node = w->CreateResolvedAddrNode(&eid->Value.bin);
        long at = node ? resolvedPos[k] : w->GetTextLength();
        if (at > w->GetTextLength()) at = w->GetTextLength();
        w->SetSel(at, at);
        w->SetOrbSelectionCharFormat(0);
        CString shown = node ? COrbRichEditCtrl::NodeRunText(node) : CString(name->Value.lpszA);
        if (node) {
            w->SetOrbSelectionCharFormat(1);
            // The node goes where its run goes among the resolved ones.
            int index = w->CountResolvedSubStr(at);
            if (index > w->GetAddrNodeCount()) index = w->GetAddrNodeCount();
            w->InsertAddrNode(index, node);
            node->nDisplayLen = shown.GetLength();
        }
        w->ReplaceSel(shown);
        long end = at + shown.GetLength();
        w->SetSel(end, end);
        // The separator is written in the plain format, so the resolved format covers just the
        // name. Its two characters are the + 2 below.
        w->SetOrbSelectionCharFormat(0);
        w->ReplaceSel("; ");
        if (node) resolvedPos[k] = end + 2;
    }
    for (COrbRichEditCtrl* w : wells)
        if (w) {
            long end = w->GetTextLength();
            w->SetSel(end, end);
            w->SetOrbSelectionCharFormat(0);
        }
    FromUser(pView, TRUE);
}

BOOL CAddrBook::GetRecipsUI(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc, COrbRichEditCtrl* pBcc,
                            ADRPARM* pParameters) {
    if (!m_pAddrBook || !pView || !pTo) return FALSE;
    // Works on a copy, so the caller's structure keeps its own caption, flags and field count.
    ADRPARM p = {};
    if (pParameters) p = *pParameters;
    CString caption;
    if (!caption.LoadString(2000)) caption = "Address Book";
    p.lpszCaption = const_cast<LPSTR>((const char*)caption);
    p.ulFlags = DIALOG_MODAL | DIALOG_OPTIONS;
    p.cDestFields = 1 + (pCc ? 1 : 0) + (pBcc ? 1 : 0);
    p.nDestFieldFocus = 0;
    ADRLIST* list = GetAdrListFromCtrls(pView, pTo, pCc, pBcc, 1);
    CWnd* wnd = dynamic_cast<CWnd*>(pView);
    ULONG_PTR ui = wnd ? (ULONG_PTR)wnd->GetSafeHwnd() : 0;
    // Address may put another list in place of the one passed in, so what is freed below is
    // whatever the pointer holds afterwards. Cancelling counts as success, but the wells are not
    // rewritten from the list.
    HRESULT hr = m_pAddrBook->Address(&ui, &p, &list);
    if (SUCCEEDED(hr)) SetAdrListInWells(list, pView, pTo, pCc, pBcc, 1);
    if (list) FreePadrlist(list);
    return SUCCEEDED(hr) || hr == MAPI_E_USER_CANCEL;
}

// Resolves the wells' names, leaving out those already in pPrevious; names are compared without
// regard to case, so "ann" is dropped if "Ann" is there. TRUE with *ppResolved still NULL means
// nothing was left to resolve.
BOOL CAddrBook::ResolveNames(COrbWellHost* pView, COrbRichEditCtrl* pTo, COrbRichEditCtrl* pCc, COrbRichEditCtrl* pBcc,
                             ADRLIST* pPrevious, ADRLIST** ppResolved) {
    if (ppResolved) *ppResolved = NULL;
    if (!m_pAddrBook) return FALSE;
    ADRLIST* list = GetAdrListFromCtrls(pView, pTo, pCc, pBcc, 0);
    ULONG live = 0;
    for (ULONG i = 0; list && i < list->cEntries; ++i) {
        ADRENTRY& e = list->aEntries[i];
        SRow row = {0, e.cValues, e.rgPropVals};
        SPropValue* name = NULL;
        bool drop = false;
        if (pPrevious && IsPropInRow(&row, PR_DISPLAY_NAME, &name) && name->Value.lpszA)
            for (ULONG j = 0; j < pPrevious->cEntries && !drop; ++j) {
                SRow prev = {0, pPrevious->aEntries[j].cValues, pPrevious->aEntries[j].rgPropVals};
                SPropValue* pn = NULL;
                drop = IsPropInRow(&prev, PR_DISPLAY_NAME, &pn) && pn->Value.lpszA &&
                       strcasecmp(pn->Value.lpszA, name->Value.lpszA) == 0;
            }
        if (drop) {
            // A dropped entry stays in the list as an empty slot, so the other entries keep their
            // places and cEntries stays valid for FreePadrlist.
            MAPIFreeBuffer(e.rgPropVals);
            e.rgPropVals = NULL;
            e.cValues = 0;
        } else {
            ++live;
        }
    }
    if (!list || live == 0) {
        if (list) FreePadrlist(list);
        return TRUE;
    }
    CWnd* wnd = dynamic_cast<CWnd*>(pView);
    ULONG_PTR ui = wnd ? (ULONG_PTR)wnd->GetSafeHwnd() : 0;
    HRESULT hr = m_pAddrBook->ResolveName(ui, MAPI_DIALOG, const_cast<LPSTR>("Address Choices"), list);
    if (SUCCEEDED(hr)) {
        // On success the list passes to the caller, who frees it with FreePadrlist; if nobody
        // asked for it, it is freed here.
        if (ppResolved)
            *ppResolved = list;
        else
            FreePadrlist(list);
        return TRUE;
    }
    FreePadrlist(list);
    if (hr == MAPI_E_USER_CANCEL)
        for (COrbRichEditCtrl* w : {pTo, pCc, pBcc})
            if (w) w->RemoveAllUnresolvedNodes();
    return FALSE;
}

// Counts pieces the way GetAdrListFromStrings cuts them, empty ones included: "a;b" is 2 and
// "a;b;" is 3.
int CAddrBook::CountSubStr(const char* szText) {
    if (!szText || !*szText) return 0;
    int n = 1;
    for (const char* p = szText; *p; ++p)
        if (*p == ';') ++n;
    return n;
}

ADRLIST* CAddrBook::GetAdrListFromStrings(const char* szTo, const char* szCc, const char* szBcc) {
    const char* texts[3] = {szTo, szCc, szBcc};
    std::vector<std::pair<std::string, LONG>> tokens;
    for (int k = 0; k < 3; ++k) {
        if (!texts[k] || !*texts[k]) continue;
        std::string t = texts[k];
        size_t start = 0;
        while (true) {
            size_t semi = t.find(';', start);
            std::string tok = t.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            // Removes a single blank, the one that follows the separator in "; ". For example "a;
            // b;" gives "a", " b" and an empty piece, and the empty piece becomes an entry too.
            if (!tok.empty() && tok[0] == ' ') tok.erase(0, 1);
            tokens.push_back({tok, k + 1});
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    if (tokens.empty()) return NULL;
    ADRLIST* list = NULL;
    if (MAPIAllocateBuffer((ULONG)CbNewADRLIST(tokens.size()), (void**)&list) != S_OK) return NULL;
    std::memset(list, 0, CbNewADRLIST(tokens.size()));
    for (const auto& [text, type] : tokens) {
        LPSPropValue v = NULL;
        if (MAPIAllocateBuffer(2 * sizeof(SPropValue), (void**)&v) != S_OK) {
            FreePadrlist(list);
            return NULL;
        }
        std::memset(v, 0, 2 * sizeof(SPropValue));
        v[0].ulPropTag = PR_DISPLAY_NAME;
        v[0].Value.lpszA = DuplicateString(text.c_str(), v);
        v[1].ulPropTag = PR_RECIPIENT_TYPE;
        v[1].Value.l = type;
        list->aEntries[list->cEntries].cValues = 2;
        list->aEntries[list->cEntries].rgPropVals = v;
        // The entry is counted before its name is checked, so that FreePadrlist also frees this
        // entry's properties on failure.
        ++list->cEntries;
        if (!v[0].Value.lpszA) {
            FreePadrlist(list);
            return NULL;
        }
    }
    return list;
}

// MAPI calls this when the modeless window closes; from then on BrowseUI can open another.
static void BrowseDismissed(ULONG_PTR, LPVOID) { g_hBrowseWnd = NULL; }

// Opens the address book for browsing, one window at a time. Without a parent window the handle is
// set to 1, which only marks the window as open and must not be used as a real handle.
BOOL CAddrBook::BrowseUI(CWnd* pParent, int, CString* pCaption) {
    if (!m_pAddrBook || g_hBrowseWnd) return FALSE;
    HWND parent = pParent ? pParent->GetSafeHwnd() : NULL;
    // A window of the library's is open from here until it is dismissed.
    g_hBrowseWnd = parent ? parent : (HWND)(ULONG_PTR)1;
    ADRPARM p = {};
    // DIALOG_SDI asks for a modeless window, so Address can return while it is still open; the
    // handle therefore stays set on success and is cleared by the dismiss callback.
    p.ulFlags = DIALOG_SDI;
    p.lpszCaption = pCaption ? const_cast<LPSTR>((const char*)*pCaption) : NULL;
    p.lpfnDismiss = BrowseDismissed;
    ULONG_PTR ui = (ULONG_PTR)parent;
    HRESULT hr = m_pAddrBook->Address(&ui, &p, NULL);
    // Cancelling is a failure code as well, so the handle is cleared for it here even though the
    // method then returns TRUE.
    if (FAILED(hr)) g_hBrowseWnd = NULL;
    return SUCCEEDED(hr) || hr == MAPI_E_USER_CANCEL;
}
