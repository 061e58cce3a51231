/*
 * Keeps a rich-edit address field and its list of address nodes in step. A resolved address is an
 * underlined, protected run of text, and the link to its node is order alone: counting the runs
 * before a position gives the index into m_AddrNodes. Whatever adds or removes a run must
 * therefore do the same to the array at the same index. Typed text stays plain until it is split
 * at semicolons into unresolved nodes, which are appended behind the others. The nodes and their
 * strings are malloc memory owned by the control, and they travel over the clipboard as flat
 * records. Selection changes made by code switch off a flag in the host, so that it can tell them
 * from the user's own.
 */
#include "OrbRichEdit.h"

#include "AddrBook.h"

#include <afxext.h>
#include <mapiutil.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// A format name gives the same number in every process of the session, so nodes can be pasted
// between running instances.
UINT COrbRichEditCtrl::m_cfAddrNode = RegisterClipboardFormat(ORB_ADDR_NODE_FORMAT);

namespace {

// The copy comes from malloc because CleanAddrNode releases the node strings with free.
char* HeapString(const char* s, size_t n) {
    char* p = (char*)std::malloc(n + 1);
    if (!p) return NULL;
    std::memcpy(p, s, n);
    p[n] = 0;
    return p;
}
// A NULL result means either a NULL input or no memory.
char* HeapString(const char* s) { return s ? HeapString(s, std::strlen(s)) : NULL; }

// The copy is made before the old string is freed, so with a NULL value or no memory the field
// keeps what it had.
void Replace(char** field, const char* value) {
    char* copy = HeapString(value);
    if (!copy) return;
    std::free(*field);
    *field = copy;
}

bool Has(const char* s) { return s && *s; }

// Case is ignored, so "fax:" works like "FAX:".
bool HasPrefix(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

const char* SkipBlanks(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

// The string fields of a record in their order after the head.
char** RecordStrings(ADDRESS_NODE* n, int i) {
    // This index also picks the entry in kPresenceOffset and sets the order of the strings in a
    // record. Reordering the cases would change the clipboard format.
    switch (i) {
    case 0: return &n->szDisplay;
    case 1: return &n->szEmailAddress;
    case 2: return &n->szEmailAddrType;
    case 3: return &n->szFaxNumber;
    case 4: return &n->szPagerNumber;
    case 5: return &n->szPagerService;
    case 6: return &n->szCompany;
    default: return &n->szVoiceNumber;
    }
}
// The head's presence field of each string, by the same order.
const int kPresenceOffset[8] = {4, 32, 36, 40, 48, 52, 56, 44};
// The last string, the voice number, has its presence field at 44, between fax at 40 and pager at
// 48, although its bytes are written last. RecordStrings returns that same field for an index past
// 7, so loops must stop here.
const int kRecordStrings = 8;

// The bytes are copied because records follow one another without padding, so a field can lie at
// an address unfit for a direct int32_t read.
int32_t ReadLong(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void WriteLong(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

// The address-book columns read for a resolved node.
enum {
    // These index the array that GetProps returns, so they must keep the order of kAbColumns.
    AB_DISPLAY_NAME,
    AB_COMPANY,
    AB_ADDRTYPE,
    AB_EMAIL_TYPE,
    AB_EMAIL_ADDRESS,
    AB_FAX,
    AB_PAGER,
    AB_PAGER_SERVICE,
    AB_VOICE,
    AB_BUSINESS_PHONE,
    AB_MEDIUM,
    AB_COLUMNS
};
SizedSPropTagArray(AB_COLUMNS, kAbColumns) = {
    AB_COLUMNS,
    {PR_DISPLAY_NAME, PR_COMPANY_NAME, PR_ADDRTYPE, PROP_TAG(PT_STRING8, 0x6625), PROP_TAG(PT_STRING8, 0x662C),
     PR_PRIMARY_FAX_NUMBER, PR_PAGER_TELEPHONE_NUMBER, PROP_TAG(PT_STRING8, 0x6628), PR_PRIMARY_TELEPHONE_NUMBER,
     PR_BUSINESS_TELEPHONE_NUMBER, PROP_TAG(PT_LONG, 0x6631)}};

// A missing property comes back with an error tag and fails the first test. Missing and empty
// strings both give NULL, so the caller keeps the old value.
const char* StringOf(LPSPropValue v, int i) {
    if (v[i].ulPropTag != kAbColumns.aulPropTag[i] || !v[i].Value.lpszA || !*v[i].Value.lpszA) return NULL;
    return v[i].Value.lpszA;
}

}  // namespace

BEGIN_MESSAGE_MAP(COrbRichEditCtrl, CRichEditCtrl)
    ON_CONTROL_REFLECT(EN_CHANGE, OnChange)
    ON_WM_KEYDOWN()
    ON_WM_RBUTTONDOWN()
    ON_COMMAND(ID_ORB_PROPERTIES, OnProperties)
    ON_COMMAND(ID_ORB_ADDTOADDRBOOK, OnAddToAddrbook)
    ON_COMMAND(ID_ORB_SENDOPTIONS, OnSendOptions)
    ON_COMMAND(ID_ORB_MEDIA_EMAIL, OnMediaEmail)
    ON_COMMAND(ID_ORB_MEDIA_FAX, OnMediaFax)
    ON_COMMAND(ID_ORB_MEDIA_VOICE, OnMediaVoice)
    ON_COMMAND(ID_ORB_MEDIA_PAGER, OnMediaPager)
    ON_COMMAND(ID_EDIT_SELECT_ALL, OnEditSelectAll)
    ON_COMMAND(ID_EDIT_CLEAR, OnEditClear)
    ON_COMMAND(ID_EDIT_COPY, OnEditCopy)
    ON_COMMAND(ID_EDIT_CUT, OnEditCut)
    ON_COMMAND(ID_EDIT_PASTE, OnEditPaste)
END_MESSAGE_MAP()

COrbRichEditCtrl::COrbRichEditCtrl() : m_pHost(NULL) {}

COrbRichEditCtrl::~COrbRichEditCtrl() { CleanAddrNodePtrArray(); }

// Reflecting EN_CHANGE to this empty handler consumes it, so the parent does not receive the
// notification.
void COrbRichEditCtrl::OnChange() {}

// ---------------------------------------------------------------------------
// Nodes

ADDRESS_NODE* COrbRichEditCtrl::CreateUnresolvedAddrNode(const char* szText) {
    // Turns typed text into a node whose prefix sets the medium, with e-mail as the default. "FAX:
    // 555" gets the fax number "555" but keeps the whole text, 8 characters, for display. The
    // caller owns the node.
    if (!szText || !*szText) return NULL;
    const char* text = SkipBlanks(szText);
    // The zeroed memory lets FreeAddrNode be called at any later step, since fields not yet set
    // are NULL.
    ADDRESS_NODE* n = (ADDRESS_NODE*)std::calloc(1, sizeof(ADDRESS_NODE));
    if (!n) return NULL;
    n->szDisplay = HeapString(text);
    if (!n->szDisplay) {
        FreeAddrNode(n);
        return NULL;
    }
    n->nDisplayLen = (LONG)std::strlen(text);
    n->nMedium = ORB_MEDIUM_EMAIL;
    char** target = NULL;
    const char* rest = NULL;
    if (HasPrefix(text, "FAX:")) {
        rest = SkipBlanks(text + 4);
        target = &n->szFaxNumber;
        n->nMedium = ORB_MEDIUM_FAX;
    } else if (HasPrefix(text, "PAGER:")) {
        rest = SkipBlanks(text + 6);
        n->nMedium = ORB_MEDIUM_PAGER;
        const char* at = std::strchr(rest, '@');
        // "PAGER:123@abc" splits into number "123" and service "abc". Without text behind the '@',
        // as in "123@", the whole rest becomes the number and the service stays NULL.
        if (at && at[1]) {
            n->szPagerNumber = HeapString(rest, (size_t)(at - rest));
            n->szPagerService = HeapString(at + 1);
            if (!n->szPagerNumber || !n->szPagerService) {
                FreeAddrNode(n);
                return NULL;
            }
        } else {
            target = &n->szPagerNumber;
        }
    } else if (HasPrefix(text, "VOICE:")) {
        rest = SkipBlanks(text + 6);
        target = &n->szVoiceNumber;
        n->nMedium = ORB_MEDIUM_VOICE;
    } else {
        // No prefix: the display text is the e-mail address as well.
        rest = text;
        target = &n->szEmailAddress;
    }
    if (target) {
        *target = HeapString(rest);
        if (!*target) {
            FreeAddrNode(n);
            return NULL;
        }
    }
    return n;
}

ADDRESS_NODE* COrbRichEditCtrl::CreateResolvedAddrNode(SBinary* pEntryID) {
    if (!pEntryID) return NULL;
    ADDRESS_NODE* n = (ADDRESS_NODE*)std::calloc(1, sizeof(ADDRESS_NODE));
    if (!n) return NULL;
    // The node gets its own copy of the entry ID, so the caller may free the one it passed.
    if (!CAddrBook::CopyEntryID(&n->EntryID, pEntryID)) {
        FreeAddrNode(n);
        return NULL;
    }
    UpdateResolvedAddrNode(n, 1);
    // The node started empty, so a display name proves that the lookup worked; without one the
    // node is dropped.
    if (!n->szDisplay) {
        FreeAddrNode(n);
        return NULL;
    }
    return n;
}

// Reads the entry behind the node's ID again and takes over its strings. With bTakeMedium 1 the
// medium comes from the entry; with 0 the medium chosen for the node stays. TRUE means that the
// node has a display name.
BOOL COrbRichEditCtrl::UpdateResolvedAddrNode(ADDRESS_NODE* pNode, int bTakeMedium) {
    CAddrBook* ab = m_pHost ? m_pHost->GetWellAddrBook() : NULL;
    if (!pNode || pNode->EntryID.cb == 0 || !ab) return FALSE;
    ULONG type = 0;
    IMAPIProp* entry = NULL;
    if (!ab->OpenAddress(&pNode->EntryID, &type, &entry)) return FALSE;
    BOOL ok = FALSE;
    ULONG n = 0;
    LPSPropValue v = NULL;
    // Missing columns are accepted one by one below, but without an address type nothing is taken
    // over.
    if ((type == MAPI_MAILUSER || type == MAPI_DISTLIST) &&
        SUCCEEDED(entry->GetProps((LPSPropTagArray)&kAbColumns, 0, &n, &v)) && v && n == AB_COLUMNS &&
        v[AB_ADDRTYPE].ulPropTag == PR_ADDRTYPE && v[AB_ADDRTYPE].Value.lpszA) {
        if (const char* s = StringOf(v, AB_DISPLAY_NAME)) Replace(&pNode->szDisplay, s);
        if (pNode->szDisplay) {
            pNode->bResolved = TRUE;
            // This is the length of the bare name. The run may also show a medium suffix, so
            // OnProperties sets the length again after writing the text.
            pNode->nDisplayLen = (LONG)std::strlen(pNode->szDisplay);
            ok = TRUE;
        }
        // The numbers, the company and the medium are read for this address type alone; other
        // types take over just the name.
        if (strcasecmp(v[AB_ADDRTYPE].Value.lpszA, ORB_ADDRTYPE) == 0) {
            pNode->bOwnType = TRUE;
            if (const char* s = StringOf(v, AB_COMPANY)) Replace(&pNode->szCompany, s);
            if (const char* s = StringOf(v, AB_FAX)) Replace(&pNode->szFaxNumber, s);
            if (const char* s = StringOf(v, AB_VOICE)) Replace(&pNode->szVoiceNumber, s);
            if (const char* s = StringOf(v, AB_PAGER)) Replace(&pNode->szPagerNumber, s);
            if (const char* s = StringOf(v, AB_PAGER_SERVICE)) Replace(&pNode->szPagerService, s);
            const char* mail = StringOf(v, AB_EMAIL_ADDRESS);
            const char* mailType = StringOf(v, AB_EMAIL_TYPE);
            // Address and type are taken as a pair, so that a new address is not joined to an old
            // type.
            if (mail && mailType) {
                Replace(&pNode->szEmailAddress, mail);
                Replace(&pNode->szEmailAddrType, mailType);
            }
            if (bTakeMedium == 1 && v[AB_MEDIUM].ulPropTag == kAbColumns.aulPropTag[AB_MEDIUM]) {
                // The entry's numbers are translated case by case; one without a case, such as 2,
                // becomes e-mail.
                switch (v[AB_MEDIUM].Value.l) {
                case 0: pNode->nMedium = ORB_MEDIUM_FAX; break;
                case 3: pNode->nMedium = ORB_MEDIUM_PAGER; break;
                case 1: pNode->nMedium = ORB_MEDIUM_VOICE; break;
                default: pNode->nMedium = ORB_MEDIUM_EMAIL; break;
                }
            }
        }
    }
    if (v) MAPIFreeBuffer(v);
    // OpenAddress handed over this reference, so it is released on each path that got past the
    // opening.
    entry->Release();
    return ok;
}

// Zeroing the node makes a second clean harmless. OnEditPaste needs that: a failed record is
// cleaned by the reader and then freed.
void COrbRichEditCtrl::CleanAddrNode(ADDRESS_NODE* pNode) {
    if (!pNode) return;
    for (int i = 0; i < kRecordStrings; ++i) std::free(*RecordStrings(pNode, i));
    std::free(pNode->EntryID.lpb);
    std::memset(pNode, 0, sizeof(*pNode));
}

void COrbRichEditCtrl::FreeAddrNode(ADDRESS_NODE* pNode) {
    CleanAddrNode(pNode);
    std::free(pNode);
}

// An index out of range gives NULL. Callers rely on it, because a position behind the last run
// yields an index equal to the array size.
ADDRESS_NODE* COrbRichEditCtrl::GetAddrNode(int nIndex) const {
    if (nIndex < 0 || nIndex >= m_AddrNodes.GetSize()) return NULL;
    return (ADDRESS_NODE*)m_AddrNodes.GetAt(nIndex);
}

// Later nodes move down by one, so a range is removed from its highest index downwards.
void COrbRichEditCtrl::RemoveAddrNode(int nIndex) {
    if (nIndex < 0 || nIndex >= m_AddrNodes.GetSize()) return;
    ADDRESS_NODE* n = (ADDRESS_NODE*)m_AddrNodes.GetAt(nIndex);
    if (!n) return;
    FreeAddrNode(n);
    m_AddrNodes.RemoveAt(nIndex);
}

void COrbRichEditCtrl::CleanAddrNodePtrArray() {
    while (m_AddrNodes.GetSize() > 0) {
        FreeAddrNode((ADDRESS_NODE*)m_AddrNodes.GetAt(0));
        m_AddrNodes.RemoveAt(0);
    }
}

void COrbRichEditCtrl::RemoveAllUnresolvedNodes() {
    // Going backwards keeps the indexes still to be visited unchanged by RemoveAt.
    for (INT_PTR i = m_AddrNodes.GetSize() - 1; i >= 0; --i) {
        ADDRESS_NODE* n = (ADDRESS_NODE*)m_AddrNodes.GetAt(i);
        if (n && !n->bResolved) {
            FreeAddrNode(n);
            m_AddrNodes.RemoveAt(i);
        }
    }
}

// ---------------------------------------------------------------------------
// Serialisation

LONG COrbRichEditCtrl::GetAddrNodeLength(ADDRESS_NODE* pNode) {
    // Computes the record size and stores it in nSize, which CopyAddrNodeToMem needs. A node
    // holding just the name "Ann" takes the head, 4 bytes for the name with its NUL, and 1 spare
    // byte.
    if (!pNode) return 0;
    size_t len = ORB_ADDR_RECORD_HEAD;
    for (int i = 0; i < kRecordStrings; ++i)
        if (char* s = *RecordStrings(pNode, i)) len += std::strlen(s) + 1;
    len += pNode->EntryID.cb + 1;
    pNode->nSize = (LONG)len;
    return pNode->nSize;
}

BOOL COrbRichEditCtrl::CopyAddrNodeToMem(unsigned char* pTo, ADDRESS_NODE* pNode) {
    // GetAddrNodeLength must have run since the last change to the node, and pTo must have room
    // for nSize bytes.
    if (!pTo || !pNode || pNode->nSize < ORB_ADDR_RECORD_HEAD) return FALSE;
    size_t size = (size_t)pNode->nSize, at = ORB_ADDR_RECORD_HEAD;
    std::memset(pTo, 0, ORB_ADDR_RECORD_HEAD);
    WriteLong(pTo, pNode->nSize);
    WriteLong(pTo + 8, pNode->nDisplayLen);
    WriteLong(pTo + 12, pNode->bResolved);
    WriteLong(pTo + 16, pNode->bOwnType);
    WriteLong(pTo + 20, (int32_t)pNode->EntryID.cb);
    WriteLong(pTo + 28, pNode->nMedium);
    // Presence fields hold where the bytes were written (a sign only: readers
    // never follow them); the low 32 bits of the address, never 0 for a present one.
    auto mark = [&](int offset, size_t pos) {
        int32_t v = (int32_t)(uintptr_t)(pTo + pos);
        WriteLong(pTo + offset, v ? v : 1);
    };
    for (int i = 0; i < kRecordStrings; ++i) {
        const char* s = *RecordStrings(pNode, i);
        if (!s) continue;
        size_t n = std::strlen(s) + 1;
        // Strings that grew after the size was taken end the copy here instead of running past the
        // record.
        if (at + n > size) return FALSE;
        std::memcpy(pTo + at, s, n);
        mark(kPresenceOffset[i], at);
        at += n;
    }
    if (pNode->EntryID.cb) {
        if (!pNode->EntryID.lpb || at + pNode->EntryID.cb > size) return FALSE;
        std::memcpy(pTo + at, pNode->EntryID.lpb, pNode->EntryID.cb);
        mark(24, at);
        at += pNode->EntryID.cb;
    }
    // The spare byte at the end is cleared, so the record holds no leftover memory.
    if (at < size) std::memset(pTo + at, 0, size - at);
    return TRUE;
}

// Rebuilds a node from a record. pTo is zeroed without freeing, so it must not own strings when
// passed in; after a failure it is empty again.
BOOL COrbRichEditCtrl::CopyAddrNodeToAddrNode(ADDRESS_NODE* pTo, const unsigned char* pRecord, size_t cbAvailable) {
    if (!pTo) return FALSE;
    std::memset(pTo, 0, sizeof(*pTo));
    if (!pRecord || cbAvailable < ORB_ADDR_RECORD_HEAD) return FALSE;
    int32_t len = ReadLong(pRecord);
    // The length comes from the record itself, so it must cover the head and stay within the bytes
    // at hand before an offset is trusted.
    if (len < ORB_ADDR_RECORD_HEAD || (size_t)len > cbAvailable) return FALSE;
    size_t end = (size_t)len, at = ORB_ADDR_RECORD_HEAD;
    pTo->nSize = len;
    pTo->nDisplayLen = ReadLong(pRecord + 8);
    pTo->bResolved = ReadLong(pRecord + 12) != 0;
    pTo->bOwnType = ReadLong(pRecord + 16) != 0;
    pTo->nMedium = ReadLong(pRecord + 28);
    int32_t eidBytes = ReadLong(pRecord + 20);
    for (int i = 0; i < kRecordStrings; ++i) {
        // An absent string takes no bytes, so the read position stays where it is.
        if (ReadLong(pRecord + kPresenceOffset[i]) == 0) continue;
        // The terminator must lie inside the record; a string that would run into the next one
        // rejects the whole node.
        const void* nul = at < end ? std::memchr(pRecord + at, 0, end - at) : NULL;
        if (!nul) {
            CleanAddrNode(pTo);
            return FALSE;
        }
        size_t n = (size_t)((const unsigned char*)nul - (pRecord + at));
        *RecordStrings(pTo, i) = HeapString((const char*)pRecord + at, n);
        if (!*RecordStrings(pTo, i)) {
            CleanAddrNode(pTo);
            return FALSE;
        }
        at += n + 1;
    }
    if (ReadLong(pRecord + 24) != 0 && eidBytes > 0) {
        // The ID is bounded twice, by the largest size accepted and by the record's end.
        if (eidBytes > (int32_t)NTX_MAX_ENTRYID_BYTES || at + (size_t)eidBytes > end) {
            CleanAddrNode(pTo);
            return FALSE;
        }
        SBinary from = {(ULONG)eidBytes, (LPBYTE)(pRecord + at)};
        if (!CAddrBook::CopyEntryID(&pTo->EntryID, &from)) {
            CleanAddrNode(pTo);
            return FALSE;
        }
    }
    // An unknown medium falls back to e-mail, so later lookups by medium stay in range.
    if (pTo->nMedium < ORB_MEDIUM_EMAIL || pTo->nMedium > ORB_MEDIUM_VOICE) pTo->nMedium = ORB_MEDIUM_EMAIL;
    if (pTo->szDisplay) {
        // The length is worked out from the text as it will be shown. A resolved node "Ann" of the
        // own type with medium fax shows "Ann(Fax)", so it gets 8 whatever the record said.
        LONG shown = (LONG)NodeRunText(pTo).GetLength();
        if (pTo->nDisplayLen != shown) pTo->nDisplayLen = shown;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Text and selection

CString COrbRichEditCtrl::Text() {
    CString s;
    long n = GetTextLength();
    if (n > 0) GetTextRange(0, n, s);
    return s;
}

void COrbRichEditCtrl::SetFromUser(BOOL b) {
    if (m_pHost) m_pHost->SetSelChangeIsFromUser(b);
}

// Positions outside the text give FALSE, so callers may ask about the position just behind the
// end. A semicolon inside a resolved name counts too, so the underline is checked where that
// matters.
BOOL COrbRichEditCtrl::IsCharDelimiter(long nPosition) {
    if (nPosition < 0 || nPosition >= GetTextLength()) return FALSE;
    CString c;
    GetTextRange(nPosition, nPosition + 1, c);
    return c == ";";
}

BOOL COrbRichEditCtrl::IsCharUnderlined(long nPosition) {
    // The FALSE for a position outside the text also ends the search in RunBounds at the end of
    // the text.
    if (nPosition < 0 || nPosition >= GetTextLength()) return FALSE;
    // Reading a character's format takes a hidden selection; the caller's
    // selection and the view's flag are as they were afterwards.
    long a = 0, b = 0;
    GetSel(a, b);
    BOOL fromUser = m_pHost ? m_pHost->GetSelChangeIsFromUser() : TRUE;
    SetFromUser(FALSE);
    HideSelection(TRUE, FALSE);
    SetSel(nPosition, nPosition + 1);
    CHARFORMAT cf = {};
    cf.cbSize = sizeof(cf);
    GetSelectionCharFormat(cf);
    SetSel(a, b);
    HideSelection(FALSE, FALSE);
    SetFromUser(fromUser);
    return (cf.dwEffects & CFE_UNDERLINE) ? TRUE : FALSE;
}

// Looks at the selection as it stands, whereas IsCharUnderlined moves it for a moment.
BOOL COrbRichEditCtrl::IsSelectionUnderlined() {
    CHARFORMAT cf = {};
    cf.cbSize = sizeof(cf);
    GetSelectionCharFormat(cf);
    return (cf.dwEffects & CFE_UNDERLINE) ? TRUE : FALSE;
}

void COrbRichEditCtrl::RunBounds(long nPosition, long* pStart, long* pEnd) {
    // The bounds are half open: in "Ann; " with "Ann" resolved, position 1 gives 0 and 3. Two runs
    // with no plain character between them would count as one.
    long s = nPosition, e = nPosition;
    while (s > 0 && IsCharUnderlined(s - 1)) --s;
    while (IsCharUnderlined(e)) ++e;
    *pStart = s;
    *pEnd = e;
}

// Returns how many underlined runs end at or before nPosition, which is the index of the node at
// that position. In "Ann; Bob; " with both names resolved, position 1 gives 0, positions 3 and 6
// give 1, and position 8 gives 2.
int COrbRichEditCtrl::CountResolvedSubStr(long nPosition, long* pAfter) {
    if (pAfter) *pAfter = 0;
    long len = GetTextLength();
    if (len == 0 || nPosition <= 0) return 0;
    int runs = 0;
    bool inRun = false;
    long limit = nPosition < len ? nPosition : len;
    for (long i = 0; i < limit; ++i) {
        bool u = IsCharUnderlined(i) != 0;
        if (inRun && !u) ++runs;
        inRun = u;
    }
    // A run that reaches the limit counts if it ends there; if the next character is still
    // underlined, the position is inside the run and the run's own index is wanted.
    if (inRun && (limit == len || !IsCharUnderlined(limit))) ++runs;
    if (pAfter) {
        // Looks for the first plain semicolon from the position on and reports the place behind
        // it; 0 means that none was found.
        for (long i = nPosition < len ? nPosition : len; i < len; ++i)
            if (IsCharDelimiter(i) && !IsCharUnderlined(i)) {
                *pAfter = i + 1;
                break;
            }
    }
    return runs;
}

// The start of the selection alone decides which node it is, and the result may be NULL.
ADDRESS_NODE* COrbRichEditCtrl::GetSelectedNodePtr(long nStart, long) {
    return GetAddrNode(CountResolvedSubStr(nStart));
}

// An nEnd of -1 selects up to the end of the text. The flag is off during the call, so the host
// does not take the change for the user's.
void COrbRichEditCtrl::SetOrbSelection(long nStart, long nEnd) {
    if (nStart < 0) return;
    SetFromUser(FALSE);
    SetSel(nStart, nEnd);
    SetFromUser(TRUE);
}

// The flag is TRUE afterwards whatever it was before. Code that needs it off over several steps
// calls SetSel and ReplaceSel directly, as OnEditPaste does.
void COrbRichEditCtrl::ReplaceOrbSelection(const char* szText, int bUndoable) {
    if (!szText) return;
    SetFromUser(FALSE);
    ReplaceSel(szText, bUndoable);
    SetFromUser(TRUE);
}

void COrbRichEditCtrl::ClearOrbSelection() { ReplaceOrbSelection("", FALSE); }

// Paints nothing itself: it sends the parent a selection-change notification for the given range,
// marked as the user's, so that the parent handles it as one.
void COrbRichEditCtrl::RepaintSelection(long nStart, long nEnd) {
    SetFromUser(TRUE);
    CWnd* parent = GetParent();
    if (!parent) return;
    SELCHANGE sc = {};
    sc.nmhdr.hwndFrom = m_hWnd;
    sc.nmhdr.idFrom = (UINT_PTR)GetDlgCtrlID();
    sc.nmhdr.code = EN_SELCHANGE;
    sc.chrg.cpMin = nStart;
    sc.chrg.cpMax = nEnd;
    sc.seltyp = SEL_TEXT | SEL_MULTICHAR;
    parent->SendMessage(WM_NOTIFY, (WPARAM)sc.nmhdr.idFrom, (LPARAM)&sc);
}

// Deletes text together with the nodes whose runs end in the range, and takes a semicolon right
// behind along. In "Ann; Bob; ", deleting 0 to 3 widens to 4, counts 0 and 1, and so removes node
// 0.
void COrbRichEditCtrl::DeleteSelection(long nStart, long nEnd) {
    if (nStart >= nEnd) return;
    long widened = IsCharDelimiter(nEnd) ? nEnd + 1 : nEnd;
    int d = CountResolvedSubStr(nStart), e = CountResolvedSubStr(widened);
    // Both ends of the node range must exist; otherwise the array is left alone and just the text
    // goes.
    if (e > d && GetAddrNode(d) && GetAddrNode(e - 1)) {
        // The nodes go before the text, since the indexes were counted from the runs still in it.
        for (int k = e - 1; k >= d; --k) RemoveAddrNode(k);
        SetOrbSelection(nStart, widened);
    } else {
        SetOrbSelection(nStart, nEnd);
    }
    ClearOrbSelection();
}

// Moves a selection so that it does not begin or end within a resolved run, which could otherwise
// be edited in part.
void COrbRichEditCtrl::ResetSelection(long nStart, long nEnd) {
    // At the very start the format is made plain, so that text typed before a resolved run does
    // not become part of it.
    if (nStart == 0 && nEnd == 0) {
        SetOrbSelection(0, 0);
        SetOrbSelectionCharFormat(0);
        return;
    }
    if (nStart == nEnd) {
        long c = nStart;
        if (c > 0 && IsCharUnderlined(c - 1)) {
            // A caret inside "Ann; " at 1 finds the run 0 to 3 and moves behind the semicolon to
            // 4. A caret at 3, right before the semicolon, takes the short way below to 4 as well.
            if (IsCharUnderlined(c) || !IsCharDelimiter(c)) {
                long s = 0, e = 0;
                RunBounds(c - 1, &s, &e);
                SetOrbSelection(IsCharDelimiter(e) ? e + 1 : e, IsCharDelimiter(e) ? e + 1 : e);
            } else {
                SetOrbSelection(c + 1, c + 1);
            }
        }
        return;
    }
    // One plain character selected right behind a run, normally its semicolon, becomes a caret
    // behind that character.
    if (nEnd - nStart == 1 && nStart > 0 && IsCharUnderlined(nStart - 1) && !IsCharUnderlined(nStart)) {
        SetOrbSelection(nEnd, nEnd);
        return;
    }
    // An edge counts as inside when the characters on both sides are underlined; an edge exactly
    // at a run's border does not.
    bool startIn = nStart > 0 && IsCharUnderlined(nStart - 1) && IsCharUnderlined(nStart);
    bool endIn = nEnd > 0 && IsCharUnderlined(nEnd - 1) && IsCharUnderlined(nEnd);
    if (!startIn && !endIn) return;
    if (startIn && endIn && !GetSelectedNodePtr(nStart, nEnd)) return;
    long s = nStart, e = nEnd, rs = 0, re = 0;
    // Each inner edge moves outwards to its run's border. In "Ann; Bob; " a selection from 1 to 7
    // becomes 0 to 8.
    if (startIn) {
        RunBounds(nStart, &rs, &re);
        s = rs;
    }
    if (endIn) {
        RunBounds(nEnd, &rs, &re);
        e = re;
    }
    SetOrbSelection(s, e);
}

// ---------------------------------------------------------------------------
// Formats

void COrbRichEditCtrl::SetOrbDefaultCharFormat(LOGFONT& lf) {
    CHARFORMAT cf = {};
    cf.cbSize = sizeof(cf);
    // The effects are in the mask but stay 0, so bold, italic, underline and strikeout are
    // switched off whatever the font says. Underline has to be off because it marks resolved runs.
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_SIZE | CFM_FACE | CFM_CHARSET;
    HDC dc = ::GetDC(NULL);
    int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc) ::ReleaseDC(NULL, dc);
    if (dpi <= 0) dpi = 96;
    // Pixels to twips: a height of -16 at 96 dpi gives 240 twips, or 12 points.
    cf.yHeight = (LONG)((long long)lf.lfHeight * -1440 / dpi);
    cf.bCharSet = lf.lfCharSet;
    cf.bPitchAndFamily = lf.lfPitchAndFamily;
    std::memcpy(cf.szFaceName, lf.lfFaceName, strnlen(lf.lfFaceName, sizeof(cf.szFaceName) - 1));
    SetDefaultCharFormat(cf);
}

// Starts from the default format, so formats brought in by pasted text are replaced. The underline
// is what the counting methods look for, and protection makes the control ask the parent before
// the run is edited.
void COrbRichEditCtrl::SetOrbSelectionCharFormat(int bResolved) {
    CHARFORMAT cf = {};
    cf.cbSize = sizeof(cf);
    GetDefaultCharFormat(cf);
    cf.dwMask |= CFM_UNDERLINE | CFM_PROTECTED;
    cf.dwEffects &= ~(CFE_UNDERLINE | CFE_PROTECTED);
    if (bResolved) cf.dwEffects |= CFE_UNDERLINE | CFE_PROTECTED;
    SetSelectionCharFormat(cf);
}

// Changes protection alone; the underline stays, so the run still counts as resolved.
void COrbRichEditCtrl::SetOrbSelectionProtected(int bProtected) {
    CHARFORMAT cf = {};
    cf.cbSize = sizeof(cf);
    cf.dwMask = CFM_PROTECTED;
    cf.dwEffects = bProtected ? CFE_PROTECTED : 0;
    SetSelectionCharFormat(cf);
}

// Blanks alone count as empty; a semicolon or a tab does not.
BOOL COrbRichEditCtrl::IsControlEmpty() {
    CString t = Text();
    for (int i = 0; i < t.GetLength(); ++i)
        if (t[i] != ' ') return FALSE;
    return TRUE;
}

const char* COrbRichEditCtrl::MediumSuffix(LONG nMedium) {
    switch (nMedium) {
    case ORB_MEDIUM_FAX: return "(Fax)";
    case ORB_MEDIUM_PAGER: return "(Pager)";
    case ORB_MEDIUM_VOICE: return "(Voice)";
    default: return "(E-mail)";
    }
}

// This is the exact text of a node's run. OnEditPaste searches the pasted text for it, so both
// must be built here. Unresolved nodes and other address types get no suffix.
CString COrbRichEditCtrl::NodeRunText(ADDRESS_NODE* pNode) {
    CString s = pNode && pNode->szDisplay ? pNode->szDisplay : "";
    if (pNode && pNode->bResolved && pNode->bOwnType) s += MediumSuffix(pNode->nMedium);
    return s;
}

// ---------------------------------------------------------------------------
// Typed text into nodes

int COrbRichEditCtrl::AddUnresolvedStrsToAddrNodeArray() {
    // Appends a node for each typed address and returns the number of addresses in the text,
    // resolved runs included. "bob; Ann;" with "Ann" resolved adds one node and returns 2.
    if (IsControlEmpty()) return 0;
    CString text = Text();
    long len = text.GetLength();
    int count = 0;
    long segStart = 0;
    SetFromUser(FALSE);
    for (long i = 0; i <= len; ++i) {
        // A semicolon inside an underlined run belongs to the name and does not separate.
        bool sep = i == len || (text[(int)i] == ';' && !IsCharUnderlined(i));
        if (!sep) continue;
        // The segment [segStart, i): typed text, then perhaps one resolved run.
        long typedEnd = segStart;
        while (typedEnd < i && !IsCharUnderlined(typedEnd)) ++typedEnd;
        bool hasRun = typedEnd < i;
        std::string typed((const char*)text + segStart, (size_t)(typedEnd - segStart));
        size_t first = typed.find_first_not_of(' ');
        bool hasTyped = first != std::string::npos;
        if (hasTyped) {
            // Nodes are appended, so the indexes of the resolved runs stay as they were.
            // RemoveAllUnresolvedNodes takes them out again.
            if (ADDRESS_NODE* n = CreateUnresolvedAddrNode(typed.c_str() + first)) {
                m_AddrNodes.Add(n);
            }
        }
        bool lastBlank = i == len && !hasTyped && !hasRun;
        // Typed text right before a run counts as an address of its own, so such a segment adds 2.
        // A blank segment at the very end, as after a closing semicolon, adds nothing.
        if (!lastBlank) count += 1 + (hasTyped && hasRun ? 1 : 0);
        segStart = i + 1;
    }
    SetFromUser(TRUE);
    return count;
}

// ---------------------------------------------------------------------------
// Keys

void COrbRichEditCtrl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    SetFromUser(TRUE);
    long a = 0, b = 0;
    GetSel(a, b);
    if (nChar == VK_BACK || nChar == VK_DELETE) {
        // A selection is deleted here and not by the control, because the nodes must go with it.
        if (a != b) {
            DeleteSelection(a, b);
            SetFromUser(TRUE);
            return;
        }
        // Backspace behind a run and its semicolon removes both at once. For "Ann;" with the caret
        // at 4, the node is 1 - 1 = 0 and the range starts at 4 - (3 + 1) = 0.
        if (nChar == VK_BACK && a >= 2 && IsCharUnderlined(a - 2) && IsCharDelimiter(a - 1)) {
            int k = CountResolvedSubStr(a) - 1;
            if (ADDRESS_NODE* n = GetAddrNode(k)) {
                long from = a - (n->nDisplayLen + 1);
                if (from < 0) from = 0;
                SetOrbSelection(from, a);
                ClearOrbSelection();
                // This frees n, so its length has to be read before.
                RemoveAddrNode(k);
                SetFromUser(TRUE);
                return;
            }
        }
        if (nChar == VK_DELETE && IsCharUnderlined(a)) {
            int k = CountResolvedSubStr(a);
            long after = 0;
            CountResolvedSubStr(a, &after);
            if (after == 0) after = GetTextLength();
            SetOrbSelection(a, after);
            ClearOrbSelection();
            RemoveAddrNode(k);
            SetFromUser(TRUE);
            return;
        }
    }
    // Other keys, and deletions in plain text, are left to the control.
    CRichEditCtrl::OnKeyDown(nChar, nRepCnt, nFlags);
    SetFromUser(TRUE);
}

// ---------------------------------------------------------------------------
// Edit commands

void COrbRichEditCtrl::OnEditSelectAll() { SetOrbSelection(0, -1); }

void COrbRichEditCtrl::OnEditClear() {
    long a = 0, b = 0;
    GetSel(a, b);
    // Goes through DeleteSelection so that the nodes leave with their runs.
    if (a != b) DeleteSelection(a, b);
}

// Packs nodes d to e - 1 into one block of records, end to end. The first loop sets each nSize,
// which the second uses to write. The caller owns the block, and NULL means that nothing was
// built.
HGLOBAL COrbRichEditCtrl::MakeNodeBlock(int d, int e) {
    size_t total = 0;
    for (int k = d; k < e; ++k) {
        ADDRESS_NODE* n = GetAddrNode(k);
        if (!n) return NULL;
        total += (size_t)GetAddrNodeLength(n);
    }
    if (total <= ORB_ADDR_RECORD_HEAD) return NULL;
    // The clipboard needs moveable memory.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
    if (!h) return NULL;
    unsigned char* p = (unsigned char*)GlobalLock(h);
    size_t at = 0;
    bool ok = p != NULL;
    for (int k = d; ok && k < e; ++k) {
        ADDRESS_NODE* n = GetAddrNode(k);
        ok = at + (size_t)n->nSize <= total && CopyAddrNodeToMem(p + at, n);
        at += (size_t)n->nSize;
    }
    if (p) GlobalUnlock(h);
    if (!ok) {
        GlobalFree(h);
        return NULL;
    }
    return h;
}

void COrbRichEditCtrl::CopyOrCut(BOOL bCut) {
    long a = 0, b = 0;
    GetSel(a, b);
    if (a == b) return;
    long widened = IsCharDelimiter(b) ? b + 1 : b;
    // Nodes are counted by the ends of their runs, so a run counts even if the selection begins
    // inside it.
    int d = CountResolvedSubStr(a), e = CountResolvedSubStr(widened);
    HGLOBAL block = NULL;
    if (e > d) {
        block = MakeNodeBlock(d, e);
        if (!block) return;  // a node that cannot be written gives up the whole copy
    }
    // The control puts its own formats on the clipboard; the nodes join them.
    SetFromUser(FALSE);
    SendMessage(WM_COPY);
    SetFromUser(TRUE);
    if (block) {
        // The clipboard is not emptied here, as that would throw away the formats the control has
        // just put there.
        if (OpenClipboard(m_hWnd)) {
            // The text goes along in the same opening, so both travel together.
            CString text;
            GetTextRange(a, b, text);
            // The extra zeroed byte is the terminator that CF_TEXT needs.
            HGLOBAL t = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)text.GetLength() + 1);
            if (t) {
                if (char* p = (char*)GlobalLock(t)) {
                    std::memcpy(p, (const char*)text, (size_t)text.GetLength());
                    GlobalUnlock(t);
                }
                // After a success the system owns the memory, so it is freed here just when the
                // call failed; the same holds for the node block.
                if (!SetClipboardData(CF_TEXT, t)) GlobalFree(t);
            }
            if (!SetClipboardData(m_cfAddrNode, block)) GlobalFree(block);
            CloseClipboard();
        } else {
            // Without the clipboard the cut stops here too, so the nodes are not lost from the
            // field.
            GlobalFree(block);
            return;
        }
    }
    if (bCut) {
        // The counts were made before the text changed, so the nodes are removed first, from the
        // highest index down.
        for (int k = e - 1; k >= d; --k) RemoveAddrNode(k);
        SetOrbSelection(a, b);
        ClearOrbSelection();
    }
}

void COrbRichEditCtrl::OnEditCopy() { CopyOrCut(FALSE); }
void COrbRichEditCtrl::OnEditCut() { CopyOrCut(TRUE); }

void COrbRichEditCtrl::OnEditPaste() {
    long a = 0, b = 0;
    GetSel(a, b);
    // Positions and node indexes are taken before anything changes, because the paste alters the
    // text they are counted from.
    long widened = IsCharDelimiter(b) ? b + 1 : b;
    int d = CountResolvedSubStr(a), e = CountResolvedSubStr(widened);
    CPtrArray pasted;
    if (IsClipboardFormatAvailable(m_cfAddrNode) && OpenClipboard(m_hWnd)) {
        HGLOBAL h = (HGLOBAL)GetClipboardData(m_cfAddrNode);
        const unsigned char* p = h ? (const unsigned char*)GlobalLock(h) : NULL;
        size_t remaining = p ? GlobalSize(h) : 0;
        // The block can be larger than what was written into it. The zeroed rest reads as length
        // 0, fails the check and ends the loop.
        while (p && remaining > ORB_ADDR_RECORD_HEAD) {
            int32_t len = ReadLong(p);
            if (len < ORB_ADDR_RECORD_HEAD || (size_t)len > remaining) break;
            ADDRESS_NODE* n = (ADDRESS_NODE*)std::calloc(1, sizeof(ADDRESS_NODE));
            if (n && CopyAddrNodeToAddrNode(n, p, (size_t)len))
                pasted.Add(n);
            else if (n)
                FreeAddrNode(n);
            // A record that could not be read is skipped by its length, so the ones behind it
            // still arrive.
            p += len;
            remaining -= (size_t)len;
        }
        if (h) GlobalUnlock(h);
        // It must be closed before WM_PASTE, since the control opens the clipboard itself.
        CloseClipboard();
    }
    bool nodes = pasted.GetSize() > 0;
    if (nodes) {
        if (a != b)
            for (int k = e - 1; k >= d; --k) RemoveAddrNode(k);
        // Inserting at the index of the paste position keeps the array in the order of the runs.
        // From here the array owns the nodes, and pasted just lists them.
        for (INT_PTR i = 0; i < pasted.GetSize(); ++i) m_AddrNodes.InsertAt(d + i, pasted.GetAt(i));
    }
    SetFromUser(FALSE);
    long before = GetTextLength();
    SendMessage(WM_PASTE);
    // The selected text disappears in the paste, so it is taken off first. With 10 characters
    // before, 3 selected and 12 after, 12 - (10 - 3) = 5 were pasted.
    long pastedLen = GetTextLength() - (before - (b - a));
    long end = a + (pastedLen > 0 ? pastedLen : 0);
    // The control pastes plain text: the range is made plain, and the nodes'
    // runs are formatted as resolved again in their order.
    SetSel(a, end);
    SetOrbSelectionCharFormat(0);
    if (nodes) {
        CString t;
        if (end > a) GetTextRange(a, end, t);
        long from = 0;
        for (INT_PTR i = 0; i < pasted.GetSize(); ++i) {
            ADDRESS_NODE* n = (ADDRESS_NODE*)pasted.GetAt(i);
            CString run = NodeRunText(n);
            // The search goes on behind the last run found, so two nodes with the same name get
            // two different runs.
            int at = run.IsEmpty() ? -1 : t.Find(run, (int)from);
            if (at < 0) continue;
            SetSel(a + at, a + at + run.GetLength());
            SetOrbSelectionCharFormat(1);
            from = at + run.GetLength();
        }
    }
    long caret = end;
    if (nodes && end > 0 && IsCharUnderlined(end - 1) && !IsCharDelimiter(b)) {
        // The caret's format is made plain before the separator is written; otherwise "; " would
        // take on the run's underline and belong to it.
        SetSel(end, end);
        SetOrbSelectionCharFormat(0);
        ReplaceSel("; ");
        caret = end + 2;
    }
    SetSel(caret, caret);
    // What is typed next starts as plain, unresolved text.
    SetOrbSelectionCharFormat(0);
    Invalidate();
    UpdateWindow();
    SetFromUser(TRUE);
}

// ---------------------------------------------------------------------------
// Medium

void COrbRichEditCtrl::SetMedium(LONG nMedium) {
    // Changes the medium and rewrites the run, so "Ann(E-mail)" becomes "Ann(Fax)". The selected
    // range is what gets replaced, so it must cover the whole run.
    long a = 0, b = 0;
    GetSel(a, b);
    ADDRESS_NODE* n = GetSelectedNodePtr(a, b);
    if (n) {
        n->nMedium = nMedium;
        SetOrbSelection(a, b);
        SetOrbSelectionCharFormat(1);
        CString run = NodeRunText(n);
        ReplaceOrbSelection(run, FALSE);
        // Replacing leaves the caret behind the new text, so the run is selected again before it
        // is formatted.
        SetOrbSelection(a, a + run.GetLength());
        SetOrbSelectionCharFormat(1);
        // Backspace uses this length to find the start of the run, so it must follow the suffix:
        // here from 11 to 8.
        n->nDisplayLen = run.GetLength();
        b = a + run.GetLength();
    }
    RepaintSelection(a, b);
}

void COrbRichEditCtrl::OnMediaEmail() { SetMedium(ORB_MEDIUM_EMAIL); }
void COrbRichEditCtrl::OnMediaFax() { SetMedium(ORB_MEDIUM_FAX); }
void COrbRichEditCtrl::OnMediaVoice() { SetMedium(ORB_MEDIUM_VOICE); }
void COrbRichEditCtrl::OnMediaPager() { SetMedium(ORB_MEDIUM_PAGER); }

// ---------------------------------------------------------------------------
// Context menu and the address-book commands

HMENU COrbRichEditCtrl::BuildContextMenu(BOOL bResolved, ADDRESS_NODE* n) {
    // The caller destroys the menu. The address commands are added for a resolved run, the edit
    // commands in both cases.
    HMENU menu = CreatePopupMenu();
    if (!menu) return NULL;
    if (bResolved) {
        AppendMenu(menu, MF_STRING, ID_ORB_PROPERTIES, "P&roperties");
        AppendMenu(menu, MF_STRING, ID_ORB_ADDTOADDRBOOK, "&Add to Personal Address Book");
        AppendMenu(menu, MF_STRING, ID_ORB_SENDOPTIONS, "Send &Options...");
        AppendMenu(menu, MF_SEPARATOR, 0, NULL);
        AppendMenu(menu, MF_STRING, ID_ORB_MEDIA_EMAIL, "&E-mail");
        AppendMenu(menu, MF_STRING, ID_ORB_MEDIA_FAX, "&Fax");
        AppendMenu(menu, MF_STRING, ID_ORB_MEDIA_VOICE, "&Voice");
        AppendMenu(menu, MF_STRING, ID_ORB_MEDIA_PAGER, "Pa&ger");
        AppendMenu(menu, MF_SEPARATOR, 0, NULL);
        static const UINT kMedia[4] = {ID_ORB_MEDIA_EMAIL, ID_ORB_MEDIA_FAX, ID_ORB_MEDIA_PAGER, ID_ORB_MEDIA_VOICE};
        // The table is indexed by nMedium, so its order follows the medium values and not the
        // order of the menu, where voice comes before pager.
        if (n && n->nMedium >= 0 && n->nMedium <= 3) CheckMenuItem(menu, kMedia[n->nMedium], MF_BYCOMMAND | MF_CHECKED);
        bool own = n && n->bOwnType;
        // An address of another type can go by e-mail alone. One of the own type needs both an
        // address and its type, just as a pager needs both number and service.
        bool email = n && (!n->bOwnType || (Has(n->szEmailAddress) && Has(n->szEmailAddrType)));
        bool fax = own && Has(n->szFaxNumber);
        bool voice = own && Has(n->szVoiceNumber);
        bool pager = own && Has(n->szPagerNumber) && Has(n->szPagerService);
        EnableMenuItem(menu, ID_ORB_MEDIA_EMAIL, MF_BYCOMMAND | (email ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(menu, ID_ORB_MEDIA_FAX, MF_BYCOMMAND | (fax ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(menu, ID_ORB_MEDIA_VOICE, MF_BYCOMMAND | (voice ? MF_ENABLED : MF_GRAYED));
        EnableMenuItem(menu, ID_ORB_MEDIA_PAGER, MF_BYCOMMAND | (pager ? MF_ENABLED : MF_GRAYED));
    }
    AppendMenu(menu, MF_STRING, ID_EDIT_CUT, "Cu&t");
    AppendMenu(menu, MF_STRING, ID_EDIT_COPY, "&Copy");
    AppendMenu(menu, MF_STRING, ID_EDIT_PASTE, "&Paste");
    AppendMenu(menu, MF_STRING, ID_EDIT_CLEAR, "&Delete");
    AppendMenu(menu, MF_SEPARATOR, 0, NULL);
    AppendMenu(menu, MF_STRING, ID_EDIT_SELECT_ALL, "Select &All");
    long a = 0, b = 0;
    GetSel(a, b);
    UINT sel = a == b ? MF_GRAYED : MF_ENABLED;
    EnableMenuItem(menu, ID_EDIT_CUT, MF_BYCOMMAND | sel);
    EnableMenuItem(menu, ID_EDIT_COPY, MF_BYCOMMAND | sel);
    EnableMenuItem(menu, ID_EDIT_CLEAR, MF_BYCOMMAND | sel);
    EnableMenuItem(menu, ID_EDIT_SELECT_ALL, MF_BYCOMMAND | (GetTextLength() == 0 ? MF_GRAYED : MF_ENABLED));
    EnableMenuItem(menu, ID_EDIT_PASTE, MF_BYCOMMAND | (CanPaste() ? MF_ENABLED : MF_GRAYED));
    return menu;
}

void COrbRichEditCtrl::OnRButtonDown(UINT, CPoint point) {
    SetFromUser(TRUE);
    long a = 0, b = 0;
    GetSel(a, b);
    SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    RepaintSelection(a, b);
    BOOL resolved = IsSelectionUnderlined();
    ADDRESS_NODE* n = resolved ? GetSelectedNodePtr(a, b) : NULL;
    HMENU menu = BuildContextMenu(resolved, n);
    if (!menu) return;
    CPoint screen = point;
    ClientToScreen(&screen);
    // The choice arrives at this window as a WM_COMMAND, so the handlers in the message map do the
    // work.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hWnd, NULL);
    DestroyMenu(menu);
}

void COrbRichEditCtrl::OnProperties() {
    long a = 0, b = 0;
    GetSel(a, b);
    ADDRESS_NODE* n = GetSelectedNodePtr(a, b);
    CAddrBook* ab = m_pHost ? m_pHost->GetWellAddrBook() : NULL;
    if (n && n->EntryID.cb && ab && ab->GetAddrBook()) {
        CWnd* parent = GetParent();
        ULONG_PTR ui = parent ? (ULONG_PTR)parent->GetSafeHwnd() : 0;
        // The dialog is modal, so the entry may have been edited by the time the call returns.
        HRESULT hr = ab->GetAddrBook()->Details(&ui, NULL, NULL, n->EntryID.cb, (LPENTRYID)n->EntryID.lpb, NULL, NULL,
                                                NULL, DIALOG_MODAL);
        // The entry is read again to show a changed name; the 0 keeps the medium chosen in this
        // field.
        if (SUCCEEDED(hr) && UpdateResolvedAddrNode(n, 0)) {
            CString run = NodeRunText(n);
            SetOrbSelection(a, b);
            SetOrbSelectionCharFormat(n->bResolved ? 1 : 0);
            ReplaceOrbSelection(run, FALSE);
            SetOrbSelection(a, a + run.GetLength());
            SetOrbSelectionCharFormat(n->bResolved ? 1 : 0);
            n->nDisplayLen = run.GetLength();
        }
    }
    RepaintSelection(a, a + (n ? n->nDisplayLen : b - a));
}

// Copies the address into the personal address book. The steps fail silently, and a failed one
// skips the rest.
void COrbRichEditCtrl::OnAddToAddrbook() {
    long a = 0, b = 0;
    GetSel(a, b);
    ADDRESS_NODE* n = GetSelectedNodePtr(a, b);
    CAddrBook* ab = m_pHost ? m_pHost->GetWellAddrBook() : NULL;
    if (!n || !n->EntryID.cb || !ab || !ab->GetAddrBook()) return;
    IAddrBook* book = ab->GetAddrBook();
    ULONG cb = 0;
    LPENTRYID pab = NULL;
    if (FAILED(book->GetPAB(&cb, &pab)) || !pab) return;
    ULONG type = 0;
    LPUNKNOWN unk = NULL;
    if (SUCCEEDED(book->OpenEntry(cb, pab, NULL, MAPI_MODIFY, &type, &unk)) && unk) {
        if (type == MAPI_ABCONT) {
            IABContainer* cont = (IABContainer*)unk;
            LPMAPIPROP entry = NULL;
            // The strict check stops the entry from being added a second time; the new entry is
            // stored once it has been saved.
            if (SUCCEEDED(cont->CreateEntry(n->EntryID.cb, (LPENTRYID)n->EntryID.lpb, CREATE_CHECK_DUP_STRICT, &entry)) &&
                entry)
                entry->SaveChanges(0);
            if (entry) entry->Release();
        }
        unk->Release();
    }
    // GetPAB allocates the ID with MAPI's allocator, so it goes back the same way.
    MAPIFreeBuffer(pab);
}

// Shows the send options for a temporary recipient made of the three properties built below: name,
// entry ID and address type.
void COrbRichEditCtrl::OnSendOptions() {
    long a = 0, b = 0;
    GetSel(a, b);
    ADDRESS_NODE* n = GetSelectedNodePtr(a, b);
    CAddrBook* ab = m_pHost ? m_pHost->GetWellAddrBook() : NULL;
    if (n && n->EntryID.cb && ab && ab->GetAddrBook()) {
        ULONG type = 0;
        IMAPIProp* entry = NULL;
        if (ab->OpenAddress(&n->EntryID, &type, &entry)) {
            SizedSPropTagArray(2, tags) = {2, {PR_DISPLAY_NAME, PR_ADDRTYPE}};
            ULONG cv = 0;
            LPSPropValue v = NULL;
            if ((type == MAPI_MAILUSER || type == MAPI_DISTLIST) &&
                SUCCEEDED(entry->GetProps((LPSPropTagArray)&tags, 0, &cv, &v)) && v && cv == 2 &&
                v[0].ulPropTag == PR_DISPLAY_NAME && v[1].ulPropTag == PR_ADDRTYPE) {
                LPSPropValue props = NULL;
                if (MAPIAllocateBuffer(3 * sizeof(SPropValue), (void**)&props) == S_OK) {
                    props[0].ulPropTag = PR_DISPLAY_NAME;
                    // The copies are chained to props, so freeing the array frees them as well.
                    props[0].Value.lpszA = ab->DuplicateString(v[0].Value.lpszA, props);
                    props[1].ulPropTag = PR_ENTRYID;
                    ab->DuplicateEID(&n->EntryID, &props[1].Value.bin, props);
                    props[2].ulPropTag = PR_ADDRTYPE;
                    props[2].Value.lpszA = ab->DuplicateString(v[1].Value.lpszA, props);
                    ADRENTRY recip = {0, 3, props};
                    CWnd* parent = GetParent();
                    HRESULT hr = ab->GetAddrBook()->RecipOptions(parent ? (ULONG_PTR)parent->GetSafeHwnd() : 0, 0,
                                                                 &recip);
                    // A cancelled dialog is not an error and shows no message. The English text
                    // stands in when the string resource cannot be loaded.
                    if (FAILED(hr) && hr != MAPI_E_USER_CANCEL) {
                        CString msg;
                        if (!msg.LoadString(20041)) msg = "The send options of this address cannot be shown.";
                        AfxMessageBox(msg, MB_OK);
                    }
                    // RecipOptions may put a new array into the entry, so the one in recip is
                    // freed and not props.
                    MAPIFreeBuffer(recip.rgPropVals);
                }
            }
            if (v) MAPIFreeBuffer(v);
            entry->Release();
        }
    }
    RepaintSelection(a, b);
}
