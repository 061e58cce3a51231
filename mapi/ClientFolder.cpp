/*
 * Opens a MAPI folder through its store, hands out rows of its message and subfolder tables, and
 * reads, deletes and displays single messages. The folder object opens both tables in its
 * constructor and keeps them, so its row methods share one cursor per table and each of them seeks
 * before it reads. Row numbers hold for the current sort and filter, and the message count kept
 * from the last filter bounds later reads. The message object fetches a property anew at each call
 * and frees the buffer before it returns, except where the caller receives the buffer. Rows,
 * properties, streams and the folder pointer handed out belong to the caller.
 */
#include "ClientFolder.h"

#include <mapiutil.h>

#include <cstring>

namespace {

// The order must match the MSG_COL_ indexes, since rows and header properties are read by
// position. A new column goes into both lists at the same place; a mere swap would still compile.
SizedSPropTagArray(MSG_COL_COUNT, kMessageColumns) = {
    MSG_COL_COUNT,
    {PR_INSTANCE_KEY, PR_ENTRYID, PR_MESSAGE_CLASS, PR_SENT_REPRESENTING_NAME, PR_SUBJECT, PR_MESSAGE_DELIVERY_TIME,
     PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_FLAGS, PR_IMPORTANCE, PR_DISPLAY_TO, PR_DISPLAY_CC, PR_MESSAGE_SIZE}};

// A row from GetOneSubFolder therefore has the entry ID at index 0 and the display name at index
// 1.
SizedSPropTagArray(2, kFolderColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};

// Clearing the pointer lets the constructor's failure path and the destructor both release the
// same member without a double release.
template <class T>
void ReleaseInto(T*& p) {
    if (p) p->Release();
    p = NULL;
}

}  // namespace

// The sized array is a type of its own with the layout of SPropTagArray, hence the cast.
const SPropTagArray* const g_pOrbMessageColumns = reinterpret_cast<const SPropTagArray*>(&kMessageColumns);

// MAPI takes a non-const pointer here, so const is cast away; the array must not be written
// through the result.
static LPSPropTagArray MessageColumns() { return (LPSPropTagArray)&kMessageColumns; }

// ---------------------------------------------------------------------------
// CClientFolder

CClientFolder::CClientFolder(CClientStore* pStore, SBinary* pEntryID)
    : m_bValid(FALSE),
      m_pStore(pStore),
      m_pFolder(NULL),
      m_pContents(NULL),
      m_pHierarchy(NULL),
      m_ulSubFolders(0),
      m_ulMessages(0) {
    // Without a store the object stays invalid with NULL members, which the destructor accepts.
    if (!m_pStore) return;
    // This reference is kept even if the opening fails below; the destructor gives it back.
    m_pStore->AddRef();
    if (!m_pStore->GetFolderObject(pEntryID, &m_pFolder)) return;
    ULONG subs = 0, msgs = 0;
    // The chain stops at the first failure, so a table that was not reached stays NULL for the
    // cleanup.
    BOOL ok = SUCCEEDED(m_pFolder->GetContentsTable(0, &m_pContents)) && m_pContents &&
              SUCCEEDED(m_pContents->SetColumns(MessageColumns(), 0)) &&
              SUCCEEDED(m_pFolder->GetHierarchyTable(0, &m_pHierarchy)) && m_pHierarchy &&
              SUCCEEDED(m_pHierarchy->SetColumns((LPSPropTagArray)&kFolderColumns, 0)) &&
              SUCCEEDED(m_pHierarchy->GetRowCount(0, &subs));
    if (ok) {
        // The sort result is not looked at: a hierarchy that cannot be sorted still gives a valid
        // folder.
        m_pStore->SortTableBy(m_pHierarchy, PR_DISPLAY_NAME);
        ok = SUCCEEDED(m_pContents->GetRowCount(0, &msgs));
    }
    // Opening is all or nothing. A TRUE m_bValid thus means that the folder and both tables exist,
    // which is why later methods test that flag alone.
    if (!ok) {
        ReleaseInto(m_pContents);
        ReleaseInto(m_pHierarchy);
        ReleaseInto(m_pFolder);
        return;
    }
    // The subfolder count is a snapshot from this moment; the message count is taken again by
    // SetMsgTableFilter.
    m_ulSubFolders = subs;
    m_ulMessages = msgs;
    m_bValid = TRUE;
}

// The tables go before their folder, and the folder before the store it came from.
CClientFolder::~CClientFolder() {
    ReleaseInto(m_pContents);
    ReleaseInto(m_pHierarchy);
    ReleaseInto(m_pFolder);
    if (m_pStore) m_pStore->Release();
    m_pStore = NULL;
}

BOOL CClientFolder::GetMAPIFolderObj(IMAPIFolder** ppFolder) {
    if (!ppFolder) return FALSE;
    *ppFolder = m_pFolder;
    if (!m_pFolder) return FALSE;
    // The caller gets a reference of its own and must release it, whatever happens to this object.
    m_pFolder->AddRef();
    return TRUE;
}

// Reads one row of the name-sorted hierarchy. An index past the end gives an empty row set rather
// than a failure, so the caller checks cRows; FreeRowSet frees the result.
BOOL CClientFolder::GetOneSubFolder(int nIndex, SRowSet** ppRow) {
    if (!ppRow) return FALSE;
    *ppRow = NULL;
    if (!m_bValid || nIndex < 0) return FALSE;
    LONG sought = 0;
    if (FAILED(m_pHierarchy->SeekRow(BOOKMARK_BEGINNING, nIndex, &sought))) return FALSE;
    if (FAILED(m_pHierarchy->QueryRows(1, 0, ppRow))) {
        *ppRow = NULL;
        return FALSE;
    }
    return TRUE;
}

// Row numbers obtained before the sort, for example from FindRow, no longer fit afterwards. With
// TBL_BATCH the provider may put the work off, so an error can show up in a later table call.
BOOL CClientFolder::SetMsgTableSort(ULONG ulPropTag, ULONG ulOrder) {
    if (!m_pContents || (ulOrder != TABLE_SORT_ASCEND && ulOrder != TABLE_SORT_DESCEND)) return FALSE;
    // One sort key, no categories and no expanded categories.
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{ulPropTag, ulOrder}}};
    return SUCCEEDED(m_pContents->SortTable((LPSSortOrderSet)&sort, TBL_BATCH));
}

// NULL removes the filter. The rows must be counted again because GetMessages checks its range
// against m_ulMessages.
BOOL CClientFolder::SetMsgTableFilter(SRestriction* pRestriction) {
    if (!m_pContents) return FALSE;
    if (FAILED(m_pContents->Restrict(pRestriction, 0))) return FALSE;
    ULONG n = 0;
    if (FAILED(m_pContents->GetRowCount(0, &n))) return FALSE;
    m_ulMessages = n;
    return TRUE;
}

BOOL CClientFolder::GetMessages(int nFirst, int nCount, SRowSet** ppRows) {
    if (!ppRows) return FALSE;
    *ppRows = NULL;
    // The sum is made in 64 bits so that two large ints cannot wrap. With 10 messages, first 8 and
    // count 2 give 10 and pass, while count 3 gives 11 and is refused.
    if (!m_bValid || nFirst < 0 || nCount < 0 || (unsigned long long)nFirst + (unsigned)nCount > m_ulMessages)
        return FALSE;
    LONG sought = 0;
    if (FAILED(m_pContents->SeekRow(BOOKMARK_BEGINNING, nFirst, &sought))) return FALSE;
    // QueryRows may return fewer rows than asked for, so the caller goes by cRows, not by nCount.
    if (FAILED(m_pContents->QueryRows(nCount, 0, ppRows))) {
        *ppRows = NULL;
        return FALSE;
    }
    return TRUE;
}

// FreeProws frees the rows' property arrays along with the set; the cleared pointer makes a second
// call do nothing.
void CClientFolder::FreeRowSet(SRowSet** ppRows) {
    if (!ppRows) return;
    if (*ppRows) FreeProws(*ppRows);
    *ppRows = NULL;
}

// Returns the zero-based number of the first match under the current sort and filter, usable as
// nFirst in GetMessages, or -1.
int CClientFolder::FindRow(SRestriction* pRestriction) {
    if (!m_bValid) return -1;
    if (FAILED(m_pContents->FindRow(pRestriction, BOOKMARK_BEGINNING, 0))) return -1;
    ULONG row = 0, num = 0, denom = 0;
    // FindRow leaves the cursor on the match, so the cursor's position is the row number.
    if (FAILED(m_pContents->QueryPosition(&row, &num, &denom))) return -1;
    return (int)row;
}

// Counts unread messages, with the three flags choosing a test on the message class. For example
// (1,0,0) leaves out voice, (0,1,0) leaves out fax, (1,1,0) leaves out both, (1,0,1) counts fax
// alone, and no flag counts every class.
int CClientFolder::GetNewMsgCount(int bFirst, int bSecond, int bThird) {
    if (!m_bValid) return 0;
    enum Test { NONE, VOICE_ONLY, FAX_ONLY, NEITHER, NOT_FAX, NOT_VOICE, NO_QUERY };
    Test test;
    // The order of the tests matters: second and third together mean voice alone, whatever the
    // first flag is.
    if (!bFirst && !bSecond && !bThird)
        test = NONE;
    else if (bSecond && bThird)
        test = VOICE_ONLY;
    else if (bFirst && !bSecond && bThird)
        test = FAX_ONLY;
    else if (bFirst && bSecond && !bThird)
        test = NEITHER;
    else if (!bFirst && bSecond && !bThird)
        test = NOT_FAX;
    else if (bFirst && !bSecond && !bThird)
        test = NOT_VOICE;
    else
        test = NO_QUERY;
    // This is reached with the third flag alone, which gives 0 without a query.
    if (test == NO_QUERY) return 0;

    SPropValue fax = {}, voice = {};
    fax.ulPropTag = voice.ulPropTag = PR_MESSAGE_CLASS;
    fax.Value.lpszA = const_cast<LPSTR>("IPM.ORB.FAX");
    voice.Value.lpszA = const_cast<LPSTR>("IPM.ORB.VOICE");
    SRestriction parts[3] = {};
    // BMR_EQZ matches rows in which the read bit is zero, that is unread ones. This part is in
    // each query, so n starts at 1.
    parts[0].rt = RES_BITMASK;
    parts[0].res.resBitMask = {BMR_EQZ, PR_MESSAGE_FLAGS, MSGFLAG_READ};
    ULONG n = 1;
    // Fills the next free slot. At most two class tests follow the unread test, so three slots are
    // enough.
    auto classTest = [&](ULONG relop, SPropValue* v) {
        parts[n].rt = RES_PROPERTY;
        parts[n].res.resProperty = {relop, PR_MESSAGE_CLASS, v};
        ++n;
    };
    switch (test) {
    case VOICE_ONLY: classTest(RELOP_EQ, &voice); break;
    case FAX_ONLY: classTest(RELOP_EQ, &fax); break;
    case NEITHER:
        classTest(RELOP_NE, &fax);
        classTest(RELOP_NE, &voice);
        break;
    case NOT_FAX: classTest(RELOP_NE, &fax); break;
    case NOT_VOICE: classTest(RELOP_NE, &voice); break;
    default: break;
    }
    SRestriction all = {};
    all.rt = RES_AND;
    all.res.resAnd = {n, parts};

    // A second contents table is opened so that the count leaves the cursor, sort and filter of
    // m_pContents alone.
    LPMAPITABLE table = NULL;
    if (FAILED(m_pFolder->GetContentsTable(0, &table)) || !table) return 0;
    int count = 0;
    if (SUCCEEDED(table->SetColumns(MessageColumns(), 0))) {
        SizedSPropTagArray(1, cols) = {1, {PR_MESSAGE_FLAGS}};
        LPSRowSet rows = NULL;
        // The row limit 0 means no limit. The rows are fetched just to be counted, so one small
        // column is enough.
        if (SUCCEEDED(HrQueryAllRows(table, (LPSPropTagArray)&cols, &all, NULL, 0, &rows)) && rows)
            count = (int)rows->cRows;
        if (rows) FreeProws(rows);
    }
    table->Release();
    return count;
}

// ---------------------------------------------------------------------------
// CClientMessage

CClientMessage::CClientMessage() : m_pStore(NULL), m_pMessage(NULL) {}

// The store is not AddRef'ed here, so it must outlive the message. If the opening fails,
// m_pMessage stays NULL and the methods return their failure values.
CClientMessage::CClientMessage(CClientStore* pStore, SBinary* pEntryID) : m_pStore(pStore), m_pMessage(NULL) {
    if (m_pStore) m_pStore->GetMessageObject(&m_pMessage, pEntryID);
}

CClientMessage::CClientMessage(CClientStore* pStore, IMessage* pMessage) : m_pStore(pStore), m_pMessage(pMessage) {
    // The object holds its own reference, so the caller may release its pointer at once.
    if (m_pMessage) m_pMessage->AddRef();
}

// Without a store the message can be read, but DeleteMessageObj returns FALSE and OpenBodyStream
// leaves out its RTF synchronisation.
CClientMessage::CClientMessage(IMessage* pMessage) : m_pStore(NULL), m_pMessage(pMessage) {
    if (m_pMessage) m_pMessage->AddRef();
}

CClientMessage::~CClientMessage() {
    if (m_pMessage) m_pMessage->Release();
    m_pMessage = NULL;
}

// Maps the whole class string to a kind. A longer class that merely begins with a known one, such
// as IPM.Note.X, is unknown.
int CClientMessage::GetMessageType() {
    if (!m_pMessage) return ORB_MSG_UNKNOWN;
    LPSPropValue v = NULL;
    if (FAILED(HrGetOneProp(m_pMessage, PR_MESSAGE_CLASS, &v)) || !v || v->ulPropTag != PR_MESSAGE_CLASS ||
        !v->Value.lpszA) {
        if (v) MAPIFreeBuffer(v);
        return ORB_MSG_UNKNOWN;
    }
    static const struct {
        const char* cls;
        int type;
    } kKinds[] = {{"IPM.ORB.VOICE", ORB_MSG_VOICE},
                  {"IPM.ORB.PAGER", ORB_MSG_PAGER},
                  {"IPM.ORB.LOG", ORB_MSG_LOG},
                  {"IPM.Note", ORB_MSG_NOTE},
                  {"REPORT.IPM.NOTE.NDR", ORB_MSG_NDR},
                  {"REPORT.IPM.NOTE.DR", ORB_MSG_DR},
                  {"IPM.Document.MSPhone", ORB_MSG_PHONE},
                  {"IPM.QuilloMsg", ORB_MSG_VOICE}};
    const char* cls = v->Value.lpszA;
    int type = ORB_MSG_UNKNOWN;
    // The fax class is compared with its exact case, while the table below ignores case.
    if (std::strcmp(cls, "IPM.ORB.FAX") == 0) {
        type = ORB_MSG_FAX;
    } else {
        for (const auto& k : kKinds)
            if (strcasecmp(cls, k.cls) == 0) {
                type = k.type;
                break;
            }
    }
    MAPIFreeBuffer(v);
    return type;
}

BOOL CClientMessage::IsNew() {
    if (!m_pMessage) return FALSE;
    LPSPropValue v = NULL;
    BOOL isNew = FALSE;
    // A message whose flags cannot be read counts as not new.
    if (SUCCEEDED(HrGetOneProp(m_pMessage, PR_MESSAGE_FLAGS, &v)) && v && v->ulPropTag == PR_MESSAGE_FLAGS)
        isNew = (v->Value.ul & MSGFLAG_READ) == 0;
    if (v) MAPIFreeBuffer(v);
    return isNew;
}

// SUPPRESS_RECEIPT marks the message as read without sending a read receipt. Errors may be
// deferred, so TRUE does not prove that the store has done it yet.
BOOL CClientMessage::SetViewed() {
    return m_pMessage && SUCCEEDED(m_pMessage->SetReadFlag(SUPPRESS_RECEIPT | MAPI_DEFERRED_ERRORS));
}

// MAPI deletes messages through their folder, so the message's own entry ID and its parent's are
// read first.
BOOL CClientMessage::DeleteMessageObj() {
    if (!m_pStore || !m_pMessage) return FALSE;
    SizedSPropTagArray(2, tags) = {2, {PR_ENTRYID, PR_PARENT_ENTRYID}};
    ULONG n = 0;
    LPSPropValue v = NULL;
    BOOL ok = FALSE;
    // GetProps can succeed with a warning and put an error tag in the slot of a missing property,
    // hence the check of both tags.
    if (SUCCEEDED(m_pMessage->GetProps((LPSPropTagArray)&tags, 0, &n, &v)) && v && n == 2 &&
        v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == PR_PARENT_ENTRYID) {
        IMAPIFolder* parent = NULL;
        if (m_pStore->GetFolderObject(&v[1].Value.bin, &parent)) {
            // The array points into v, which must therefore live until DeleteMessages has
            // returned.
            SBinaryArray one = {1, &v[0].Value.bin};
            // A deletion the store refused is not reported as done.
            ok = SUCCEEDED(parent->DeleteMessages(&one, 0, NULL, MESSAGE_DIALOG));
            parent->Release();
        }
    }
    if (v) MAPIFreeBuffer(v);
    return ok;
}

// Returns the number of attachments, not just a yes or no; delivery reports give 0 even if their
// table has rows.
int CClientMessage::IsAnyAttachment() {
    if (!m_pMessage) return 0;
    int type = GetMessageType();
    if (type == ORB_MSG_NDR || type == ORB_MSG_DR) return 0;
    LPMAPITABLE table = NULL;
    if (FAILED(m_pMessage->GetAttachmentTable(0, &table)) || !table) return 0;
    ULONG n = 0;
    if (FAILED(table->GetRowCount(0, &n))) n = 0;
    table->Release();
    return (int)n;
}

// The attachment entries of the compose window's attachments page are not
// part of this library yet: no attachment object can be made.
CAttachInfo* CClientMessage::GetAttachment(int) { return NULL; }
BOOL CClientMessage::SetAttachmentToList(CListCtrl*) { return FALSE; }

// The properties come back in MSG_COL_ order, and the caller frees them with MAPIFreeBuffer.
HRESULT CClientMessage::GetHeaderInfo(ULONG* pcValues, SPropValue** ppProps) {
    return GetProps(MessageColumns(), 0, pcValues, ppProps);
}

HRESULT CClientMessage::GetProps(SPropTagArray* pTags, ULONG ulFlags, ULONG* pcValues, SPropValue** ppProps) {
    if (!m_pMessage) return MAPI_E_INVALID_OBJECT;
    return m_pMessage->GetProps(pTags, ulFlags, pcValues, ppProps);
}

BOOL CClientMessage::GetRecipientAdrlist(ADRLIST** ppList) { return OrbGetRecipientAdrlist(m_pMessage, ppList); }

IStream* CClientMessage::OpenBodyStream(BOOL* pbRtf) {
    *pbRtf = FALSE;
    if (!m_pMessage) return NULL;
    // A store without RTF support does not keep the rich text in step with a changed plain body.
    // RTFSync rebuilds it, and the change is saved before the stream is opened.
    if (m_pStore && !(m_pStore->GetSupportMask() & STORE_RTF_OK)) {
        BOOL updated = FALSE;
        if (SUCCEEDED(RTFSync(m_pMessage, RTF_SYNC_BODY_CHANGED, &updated)) && updated)
            m_pMessage->SaveChanges(KEEP_OPEN_READWRITE);
    }
    LPUNKNOWN unk = NULL;
    HRESULT hr = m_pMessage->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_MODIFY, &unk);
    // A message that could only be opened for reading still shows its body.
    if (hr == MAPI_E_NO_ACCESS || hr == E_ACCESSDENIED) {
        unk = NULL;
        hr = m_pMessage->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, &unk);
    }
    if (SUCCEEDED(hr) && unk) {
        IStream* compressed = (IStream*)unk;
        IStream* rtf = NULL;
        // The wrapper holds its own reference to the compressed stream, so ours is released
        // whether or not the wrapping worked.
        hr = WrapCompressedRTFStream(compressed, 0, &rtf);
        compressed->Release();
        if (SUCCEEDED(hr) && rtf) {
            *pbRtf = TRUE;
            return rtf;
        }
    } else if (hr != MAPI_E_NOT_FOUND) {
        return NULL;
    }
    unk = NULL;
    if (FAILED(m_pMessage->OpenProperty(PR_BODY, &IID_IStream, 0, 0, &unk)) || !unk) return NULL;
    return (IStream*)unk;
}

namespace {

// Hands the rich-edit control what the stream gave; a NUL that ends a chunk
// is the stream's terminator, not text.
DWORD CALLBACK ReadBodyChunk(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb) {
    IStream* stream = (IStream*)dwCookie;
    ULONG got = 0;
    *pcb = 0;
    if (cb <= 0) return 0;
    // A non-zero return stops the control's reading; zero with *pcb at 0 tells it that the text
    // has ended.
    if (FAILED(stream->Read(pbBuff, (ULONG)cb, &got))) return 1;
    // A chunk of "abc" and a NUL is reported as 3 bytes, not 4.
    if (got > 0 && pbBuff[got - 1] == 0) --got;
    *pcb = (LONG)got;
    return 0;
}

}  // namespace

BOOL CClientMessage::SetMsgBodyToRTFControl(CRichEditCtrl* pEdit, CFont* pFont) {
    if (!pEdit || !m_pMessage) return FALSE;
    auto applyFont = [&]() {
        if (!pFont) return;
        LOGFONT lf = {};
        if (!pFont->GetLogFont(&lf)) return;
        CHARFORMAT cf = {};
        cf.cbSize = sizeof(cf);
        cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_SIZE | CFM_COLOR | CFM_FACE |
                    CFM_CHARSET;
        HDC dc = GetDC(NULL);
        int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
        if (dc) ReleaseDC(NULL, dc);
        if (dpi <= 0) dpi = 96;
        // Converts pixels to twips, of which an inch has 1440. A height of -13 at 96 dpi gives -13
        // * -1440 / 96 = 195 twips, or 9.75 points.
        cf.yHeight = (LONG)((long long)lf.lfHeight * -1440 / dpi);
        if (lf.lfWeight == FW_BOLD) cf.dwEffects |= CFE_BOLD;
        if (lf.lfItalic) cf.dwEffects |= CFE_ITALIC;
        if (lf.lfUnderline) cf.dwEffects |= CFE_UNDERLINE;
        if (lf.lfStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
        cf.crTextColor = GetSysColor(COLOR_WINDOWTEXT);
        cf.bCharSet = lf.lfCharSet;
        cf.bPitchAndFamily = lf.lfPitchAndFamily;
        std::memcpy(cf.szFaceName, lf.lfFaceName, strnlen(lf.lfFaceName, sizeof(cf.szFaceName) - 1));
        pEdit->SetSelectionCharFormat(cf);
        pEdit->SetDefaultCharFormat(cf);
    };

    int type = GetMessageType();
    if (type == ORB_MSG_NDR || type == ORB_MSG_DR) {
        ULONG n = 0;
        LPSPropValue v = NULL;
        HRESULT hr = GetHeaderInfo(&n, &v);
        // A delivery report shows its subject in place of a body. The count is checked before the
        // column is indexed, and the tag because a missing subject has an error tag.
        BOOL ok = SUCCEEDED(hr) && v && n > MSG_COL_SUBJECT && v[MSG_COL_SUBJECT].ulPropTag == PR_SUBJECT;
        if (ok) {
            applyFont();
            pEdit->SetWindowText(v[MSG_COL_SUBJECT].Value.lpszA);
        }
        if (v) MAPIFreeBuffer(v);
        return ok;
    }

    BOOL rtf = FALSE;
    IStream* body = OpenBodyStream(&rtf);
    if (!body) return FALSE;
    // The font is set before the text streams in, so plain text arrives in it; rich text brings
    // its own formats.
    applyFont();
    EDITSTREAM es = {(DWORD_PTR)body, 0, ReadBodyChunk};
    pEdit->StreamIn(rtf ? SF_RTF : SF_TEXT, es);
    body->Release();
    return TRUE;
}

// Writes the unpacked body, rich or plain, without telling the caller which of the two it was.
BOOL CClientMessage::StreamOutMessageBody(CString& strPath) {
    BOOL rtf = FALSE;
    IStream* body = OpenBodyStream(&rtf);
    if (!body) return FALSE;
    IStream* file = NULL;
    BOOL ok = FALSE;
    // STGM_CREATE replaces a file that already exists at the path.
    if (SUCCEEDED(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                   const_cast<LPSTR>((const char*)strPath), NULL, &file)) &&
        file) {
        STATSTG st = {};
        if (SUCCEEDED(body->Stat(&st, STATFLAG_NONAME))) ok = SUCCEEDED(body->CopyTo(file, st.cbSize, NULL, NULL));
        file->Release();
    }
    body->Release();
    return ok;
}
