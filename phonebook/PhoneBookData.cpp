// The phone book's address-book access: logon, containers, the suite's
// entries of a container, sorting, and the entry operations.
#include "PhoneBookData.h"

#include <mapiutil.h>

#include <cstring>
#include <strings.h>
#include <utility>

namespace {

// Reads address-book containers and their entries through MAPI into cached rows, and creates,
// shows and deletes entries. LogOn provides the session, LoadContainers opens the address book and
// lists its containers, and LoadRows then caches the entries of one container, so they must run in
// that order. The operations on a chosen entry find it through m_nSelectedRow and the entry
// identifier kept in that row. The dialog sets the container index and the selected row and reads
// the cached rows directly, so these are shared state.
IMAPISession* g_pSession = nullptr;

// Column set of the hierarchy and contents tables.
SizedSPropTagArray(6, kTableColumns) = {
    6, {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_DEPTH, PR_CONTAINER_FLAGS}};

const char kSuiteAddrType[] = "NORVEL";

// A text property of exactly the tag asked for, cut to PHBK_MAX_TEXT.
bool TakeText(const SPropValue& v, ULONG tag, CString* out) {
    // A property that MAPI could not deliver comes back with the type part of its tag changed to
    // PT_ERROR, so comparing the whole tag rejects it before the value is read as a string.
    if (v.ulPropTag != tag || PROP_TYPE(tag) != PT_STRING8 || !v.Value.lpszA) return false;
    size_t n = strnlen(v.Value.lpszA, PHBK_MAX_TEXT);
    *out = CString(v.Value.lpszA, static_cast<int>(n));
    return true;
}

// An entry identifier of the row: present, not empty, not oversized.
bool TakeEntryId(const SRow& row, std::vector<BYTE>* out) {
    for (ULONG i = 0; i < row.cValues; ++i) {
        const SPropValue& v = row.lpProps[i];
        if (v.ulPropTag != PR_ENTRYID) continue;
        // The first PR_ENTRYID decides the result. An oversized one is refused, not cut as texts
        // are, because a shortened identifier no longer names the entry.
        if (!v.Value.bin.lpb || v.Value.bin.cb == 0 || v.Value.bin.cb > PHBK_MAX_ENTRYID) return false;
        out->assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
        return true;
    }
    return false;
}

bool RowText(const SRow& row, ULONG tag, CString* out) {
    for (ULONG i = 0; i < row.cValues; ++i)
        if (TakeText(row.lpProps[i], tag, out)) return true;
    return false;
}

// Releases a MAPI object when leaving a scope.
template <class T>
struct Held {
    T* p = nullptr;
    Held() = default;
    // Copying is deleted because two holders of one pointer would release it twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) p->Release();
    }
};

// FreeProws frees the property array of each row as well as the set itself, which MAPIFreeBuffer
// on the set would not do.
struct HeldRows {
    LPSRowSet p = nullptr;
    ~HeldRows() {
        if (p) FreeProws(p);
    }
};

struct HeldBuffer {
    LPVOID p = nullptr;
    ~HeldBuffer() {
        if (p) MAPIFreeBuffer(p);
    }
};

// The pointer leads into the vector's own bytes, so it holds only until the vector is changed or
// moved from.
LPENTRYID AsEntryId(std::vector<BYTE>& id) { return reinterpret_cast<LPENTRYID>(id.data()); }

// The business-telephone key stands for the number column in both modes, since strPhone also holds
// the data number of mode 1. A key that is neither company nor telephone compares names.
const CString& SortKeyOf(const PhoneBookRow& r, ULONG key) {
    if (key == PR_COMPANY_NAME) return r.strCompany;
    if (key == PR_BUSINESS_TELEPHONE_NUMBER) return r.strPhone;
    return r.strName;
}

}  // namespace

CPhoneBookData::CPhoneBookData(int nMode, IMAPISession* pCallerSession)
    : m_nMode(nMode), m_pCallerSession(pCallerSession) {}

CPhoneBookData::~CPhoneBookData() {
    // The session is left alone here: it belongs to the caller or stays for the process.
    if (m_pAddrBook) m_pAddrBook->Release();
}

IMAPISession* CPhoneBookData::ProcessSession() { return g_pSession; }

IMAPISession* CPhoneBookData::Session() const { return m_pCallerSession ? m_pCallerSession : g_pSession; }

ULONG_PTR CPhoneBookData::WindowOf(CWnd* pWnd) {
    return pWnd ? reinterpret_cast<ULONG_PTR>(pWnd->GetSafeHwnd()) : 0;
}

// LoadRows uses this tag both to ask for the number and to check the answer; if the two differed,
// TakeText would leave the number empty.
ULONG CPhoneBookData::PhoneTag() const {
    return m_nMode == 1 ? PR_BUSINESS2_TELEPHONE_NUMBER : PR_BUSINESS_TELEPHONE_NUMBER;
}

int CPhoneBookData::ShownRows() const {
    // The rows actually filled at the last load: the table's count less the
    // entries left out for carrying the container's own name.
    int n = 0;
    // A filled identifier marks a filled row. LoadRows packs these at the front, so 10 table rows
    // with one left out give 9, and indexes 0 to 8 are shown. The bound on m_nRowTotal means that
    // setting it to 0 hides rows still held in m_rows.
    for (int i = 0; i < m_nRowTotal && i < static_cast<int>(m_rows.size()); ++i)
        if (!m_rows[i].entryID.empty()) ++n;
    return n;
}

int CPhoneBookData::LogOn(CWnd*, LPCSTR pszProfile) {
    if (g_pSession || m_pCallerSession) return 1;
    MAPIInitialize(NULL);
    LPMAPISESSION session = nullptr;
    // MAPI_NEW_SESSION asks for a session of its own instead of joining a shared one, and
    // MAPI_LOGON_UI lets MAPI ask the user for what it needs to log on.
    HRESULT hr = MAPILogonEx(0, const_cast<LPSTR>(pszProfile), NULL, MAPI_LOGON_UI | MAPI_NEW_SESSION, &session);
    if (FAILED(hr) || !session) return -1;
    g_pSession = session;
    return 1;
}

int CPhoneBookData::LoadContainers(CWnd* pDlg, CComboBox* pCombo) {
    IMAPISession* session = Session();
    if (!session) return -1;
    // Opened once per object; later calls and the entry operations use the same pointer until the
    // destructor releases it.
    if (!m_pAddrBook) {
        HRESULT hr = session->OpenAddressBook(WindowOf(pDlg), NULL, 0, &m_pAddrBook);
        if (FAILED(hr) || !m_pAddrBook) {
            m_pAddrBook = nullptr;
            LPMAPIERROR err = nullptr;
            // GetLastError needs the result of the call that failed. Its structure is one MAPI
            // buffer, freed once the CString has copied the text.
            if (SUCCEEDED(session->GetLastError(hr, 0, &err)) && err) {
                if (err->lpszError) {
                    CString text(err->lpszError, static_cast<int>(strnlen(err->lpszError, 1024)));
                    AfxMessageBox(text, MB_OK);
                }
                MAPIFreeBuffer(err);
            }
            return -1;
        }
    }
    Held<IABContainer> root;
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // An identifier of length 0 opens the root of the address book, which holds the containers.
    if (FAILED(m_pAddrBook->OpenEntry(0, NULL, NULL, MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &unk)) || !unk) return -2;
    // Held before the type check, so an object of another type is released on the way out too.
    root.p = static_cast<IABContainer*>(unk);
    if (type != MAPI_ABCONT) return -2;
    Held<IMAPITable> table;
    // CONVENIENT_DEPTH lists containers from several levels in one table, not just those directly
    // below the root.
    if (FAILED(root.p->GetHierarchyTable(CONVENIENT_DEPTH, &table.p)) || !table.p) return -3;
    if (FAILED(table.p->SetColumns(reinterpret_cast<LPSPropTagArray>(&kTableColumns), 0))) return -4;
    ULONG count = 0;
    if (FAILED(table.p->GetRowCount(0, &count))) return -5;
    HeldRows rows;
    if (count == 0) return -1;
    if (FAILED(table.p->QueryRows(static_cast<LONG>(count), 0, &rows.p)) || !rows.p) return -6;
    if (rows.p->cRows == 0) return -1;
    // Filled only while the cache is empty, so a second call adds nothing twice. A row without a
    // usable identifier is skipped for the combo box and the cache alike, which keeps their
    // indexes equal as long as the combo box does not sort its strings.
    if (m_containers.empty()) {
        for (ULONG i = 0; i < rows.p->cRows; ++i) {
            PhoneBookContainer c;
            if (!TakeEntryId(rows.p->aRow[i], &c.entryID)) continue;
            RowText(rows.p->aRow[i], PR_DISPLAY_NAME, &c.strName);
            if (pCombo) pCombo->AddString(c.strName);
            m_containers.push_back(std::move(c));
        }
    }
    return m_containers.empty() ? -1 : 1;
}

HRESULT CPhoneBookData::OpenContainer(IABContainer** ppContainer) {
    *ppContainer = nullptr;
    // The dialog sets m_nContainer directly, so the range is checked at each opening; NewEntry and
    // LoadRows index m_containers without a check of their own after this succeeds.
    if (!m_pAddrBook || m_nContainer < 0 || m_nContainer >= static_cast<int>(m_containers.size()))
        return MAPI_E_NOT_FOUND;
    PhoneBookContainer& c = m_containers[m_nContainer];
    ULONG type = 0;
    LPUNKNOWN unk = nullptr;
    // MAPI_BEST_ACCESS accepts read-only access where writing is not allowed, so the opening may
    // succeed and a later change still be refused.
    HRESULT hr = m_pAddrBook->OpenEntry(static_cast<ULONG>(c.entryID.size()), AsEntryId(c.entryID), NULL,
                                        MAPI_MODIFY | MAPI_BEST_ACCESS, &type, &unk);
    if (FAILED(hr)) return hr;
    if (!unk) return MAPI_E_NOT_FOUND;
    if (type != MAPI_ABCONT) {
        // No holder owns the object yet, so it must be released by hand; on success the reference
        // passes to the caller.
        unk->Release();
        return MAPI_E_INVALID_OBJECT;
    }
    *ppContainer = static_cast<IABContainer*>(unk);
    return S_OK;
}

// Filters the contents table by address type, opens each remaining entry for its four properties,
// packs the kept ones at the front of m_rows, blanks the rest and sorts. LoadContainers must have
// succeeded before.
int CPhoneBookData::LoadRows(ULONG ulSortKey, int nOrder) {
    Held<IABContainer> cont;
    if (FAILED(OpenContainer(&cont.p))) return -1;
    Held<IMAPITable> table;
    if (FAILED(cont.p->GetContentsTable(0, &table.p)) || !table.p) return -1;
    if (FAILED(table.p->SetColumns(reinterpret_cast<LPSPropTagArray>(&kTableColumns), 0))) return -2;

    SPropValue type{};
    type.ulPropTag = PR_ADDRTYPE;
    type.Value.lpszA = const_cast<char*>(kSuiteAddrType);
    // Restricting before the count makes both the count and the query see the suite's entries
    // alone, so entries of other address types are not opened one by one below.
    SRestriction res{};
    res.rt = RES_PROPERTY;
    res.res.resProperty.relop = RELOP_EQ;
    res.res.resProperty.ulPropTag = PR_ADDRTYPE;
    res.res.resProperty.lpProp = &type;
    if (FAILED(table.p->Restrict(&res, 0))) {
        // With the total at 0 no row counts as shown. ChangeContainer treats -3 as an empty
        // container, unlike the other failures.
        m_nRowTotal = 0;
        return -3;
    }
    ULONG count = 0;
    if (FAILED(table.p->GetRowCount(0, &count))) return -4;
    if (count == 0) {
        m_nRowTotal = 0;
        return 0;
    }
    HeldRows rows;
    if (FAILED(table.p->QueryRows(static_cast<LONG>(count), 0, &rows.p)) || !rows.p) return -5;
    if (rows.p->cRows == 0) return -6;
    // The table may have changed between the count and the query.
    ULONG n = rows.p->cRows;
    if (m_rows.size() != n) m_rows.assign(n, PhoneBookRow());
    m_nRowTotal = static_cast<int>(n);

    const CString& containerName = m_containers[m_nContainer].strName;
    // GetProps answers in the order asked, so below values[0] is the name, values[1] the number,
    // values[2] the company and values[3] the address type.
    SizedSPropTagArray(4, entryTags) = {4, {PR_DISPLAY_NAME, PhoneTag(), PR_COMPANY_NAME, PR_ADDRTYPE}};
    size_t filled = 0;
    for (ULONG i = 0; i < n; ++i) {
        std::vector<BYTE> id;
        if (!TakeEntryId(rows.p->aRow[i], &id)) return -7;
        Held<IMAPIProp> entry;
        ULONG objType = 0;
        LPUNKNOWN unk = nullptr;
        if (FAILED(m_pAddrBook->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), NULL, MAPI_BEST_ACCESS,
                                          &objType, &unk)) ||
            !unk)
            return -7;
        entry.p = reinterpret_cast<IMAPIProp*>(unk);
        HeldBuffer props;
        ULONG cValues = 0;
        LPSPropValue values = nullptr;
        // Properties an entry lacks give a warning, not a failure, and still take their place in
        // the array. An entry without a company thus passes with 4 values, and TakeText leaves
        // that text empty.
        if (FAILED(entry.p->GetProps(reinterpret_cast<LPSPropTagArray>(&entryTags), 0, &cValues, &values)) ||
            !values || cValues != 4)
        {
            if (values) MAPIFreeBuffer(values);
            return m_nMode == 1 ? -8 : -9;
        }
        // From here the buffer is freed on every way out of this pass, the `continue` included;
        // TakeText copies the texts, so the row does not depend on it.
        props.p = values;
        CString name;
        TakeText(values[0], PR_DISPLAY_NAME, &name);
        // Leaving an entry out does not advance `filled`, so no gap arises. In a container named
        // Sales, the entries Adams, Sales, Baker put Adams in row 0 and Baker in row 1; row 2 is
        // blanked and m_nExcludedRow is 1, the position in the table.
        if (name == containerName) {
            m_nExcludedRow = static_cast<int>(i);
            continue;
        }
        PhoneBookRow row;
        row.strName = name;
        TakeText(values[2], PR_COMPANY_NAME, &row.strCompany);
        TakeText(values[1], PhoneTag(), &row.strPhone);
        TakeText(values[3], PR_ADDRTYPE, &row.strAddrType);
        row.entryID = std::move(id);
        m_rows[filled++] = std::move(row);
    }
    // Rows beyond the filled ones (entries left out) stay empty.
    for (size_t i = filled; i < m_rows.size(); ++i) m_rows[i] = PhoneBookRow();
    SortRows(ulSortKey, nOrder);
    return static_cast<int>(filled);
}

// Bubble sort without regard to case: each pass moves the last key in order to position p.
// Ascending, "b, C, a" becomes "b, a, C" and then "a, b, C". Equal keys are not swapped and keep
// their order; an order other than PHBK_SORT_ASCENDING sorts descending.
int CPhoneBookData::SortRows(ULONG ulSortKey, int nOrder) {
    // Just the shown rows take part. Blank rows have empty keys and would otherwise move to the
    // front, where ShownRows and the grid expect filled ones.
    int count = ShownRows();
    if (count < 2) return count;
    if (ulSortKey != PR_DISPLAY_NAME && ulSortKey != PR_COMPANY_NAME && ulSortKey != PR_BUSINESS_TELEPHONE_NUMBER)
        return count;
    for (int p = count - 1; p >= 1; --p) {
        for (int j = 0; j < p; ++j) {
            int c = strcasecmp(SortKeyOf(m_rows[j], ulSortKey).GetString(),
                               SortKeyOf(m_rows[j + 1], ulSortKey).GetString());
            bool swap = nOrder == PHBK_SORT_ASCENDING ? c > 0 : c < 0;
            if (swap) std::swap(m_rows[j], m_rows[j + 1]);
        }
    }
    return count;
}

int CPhoneBookData::FillSettings(PhoneBookSettings* pSettings) {
    // Other modes have no settings to fill, so they succeed before pSettings is looked at, and it
    // may be NULL there.
    if (m_nMode != 1) return 1;
    if (!pSettings || !m_pAddrBook || m_nSelectedRow < 0 || m_nSelectedRow >= ShownRows()) return -1;
    PhoneBookRow& row = m_rows[m_nSelectedRow];
    Held<IMAPIProp> entry;
    ULONG objType = 0;
    LPUNKNOWN unk = nullptr;
    if (FAILED(m_pAddrBook->OpenEntry(static_cast<ULONG>(row.entryID.size()), AsEntryId(row.entryID), NULL,
                                      MAPI_BEST_ACCESS, &objType, &unk)) ||
        !unk)
        return -1;
    entry.p = reinterpret_cast<IMAPIProp*>(unk);
    SizedSPropTagArray(9, tags) = {9,
                                   {PR_PHBK_EMULATION, PR_PHBK_ROWS, PR_PHBK_COLUMNS, PR_PHBK_BAUD, PR_PHBK_DATABITS,
                                    PR_PHBK_STOPBITS, PR_PHBK_PARITY, PR_PHBK_FLOWCONTROL, PR_PHBK_PROTOCOL}};
    ULONG cValues = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = entry.p->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &values);
    HeldBuffer props;
    props.p = values;
    if (FAILED(hr) || !values || cValues != 9) {
        // Without all nine values the settings block comes from m_defaults; name, company and
        // number are still taken from the row below, and the answer is 1.
        std::memcpy(static_cast<void*>(pSettings), static_cast<const void*>(&m_defaults), PHONEBOOK_BLOCK_SIZE);
    } else {
        // Runs parallel to `tags`, so both must be changed together. Slot 6 is empty because
        // nParity is a single byte and is stored apart.
        int32_t* fields[9] = {&pSettings->nEmulation, &pSettings->nRows,     &pSettings->nColumns,
                              &pSettings->nBaud,      &pSettings->nDataBits, &pSettings->nStopBits,
                              nullptr,                &pSettings->nFlowControl, &pSettings->nProtocol};
        for (int i = 0; i < 9; ++i) {
            // A property the entry lacks carries an error tag and is passed over, so its field
            // keeps what the record already held.
            if (values[i].ulPropTag != tags.aulPropTag[i]) continue;
            if (i == 6)
                pSettings->nParity = static_cast<uint8_t>(values[i].Value.l & 0xFF);
            else
                *fields[i] = values[i].Value.l;
        }
    }
    pSettings->strName = row.strName;
    pSettings->strCompany = row.strCompany;
    pSettings->strNumber = row.strPhone;
    return 1;
}

int CPhoneBookData::NewEntry(CWnd* pDlg) {
    Held<IABContainer> cont;
    if (FAILED(OpenContainer(&cont.p))) return -1;
    Held<IMAPITable> templates;
    LPUNKNOWN unk = nullptr;
    // This table lists the kinds of entry that can be created in the container.
    if (FAILED(cont.p->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &unk)) || !unk) return -2;
    templates.p = reinterpret_cast<IMAPITable*>(unk);
    SizedSPropTagArray(2, cols) = {2, {PR_DISPLAY_NAME, PR_ENTRYID}};
    if (FAILED(templates.p->SetColumns(reinterpret_cast<LPSPropTagArray>(&cols), 0))) return -3;
    ULONG count = 0;
    if (FAILED(templates.p->GetRowCount(0, &count))) return -4;
    if (count == 0) return 0;
    HeldRows rows;
    if (FAILED(templates.p->QueryRows(static_cast<LONG>(count), 0, &rows.p)) || !rows.p) return -5;
    if (rows.p->cRows == 0) return 0;
    std::vector<BYTE> tmpl;
    // Stops at the first matching template with a usable identifier; a match whose identifier is
    // refused leaves tmpl empty and the search goes on.
    for (ULONG i = 0; i < rows.p->cRows && tmpl.empty(); ++i) {
        CString name;
        if (RowText(rows.p->aRow[i], PR_DISPLAY_NAME, &name) && name.CompareNoCase("norvel") == 0)
            TakeEntryId(rows.p->aRow[i], &tmpl);
    }
    PhoneBookContainer& c = m_containers[m_nContainer];
    HRESULT hr;
    // With a template the new entry goes straight into the current container. Without one, the
    // empty identifiers leave the choice of entry type to MAPI's own dialog.
    if (!tmpl.empty())
        hr = m_pAddrBook->NewEntry(WindowOf(pDlg), 0, static_cast<ULONG>(c.entryID.size()), AsEntryId(c.entryID),
                                   static_cast<ULONG>(tmpl.size()), AsEntryId(tmpl), NULL, NULL);
    else
        hr = m_pAddrBook->NewEntry(WindowOf(pDlg), 0, 0, NULL, 0, NULL, NULL, NULL);
    // MAPI_E_USER_CANCEL is itself a failure code, so it must be tested before FAILED.
    if (hr == MAPI_E_USER_CANCEL) return 1;
    return FAILED(hr) ? -1 : 0;
}

int CPhoneBookData::ShowDetails(CWnd* pDlg) {
    // Tested before the selection, because with no rows even index 0 is out of range and would
    // answer -1.
    if (ShownRows() == 0) return 0;
    if (!m_pAddrBook || m_nSelectedRow < 0 || m_nSelectedRow >= ShownRows()) return -1;
    PhoneBookRow& row = m_rows[m_nSelectedRow];
    // Details takes the window handle by address, so it needs a variable that lives through the
    // call.
    ULONG_PTR ui = WindowOf(pDlg);
    HRESULT hr = m_pAddrBook->Details(&ui, NULL, NULL, static_cast<ULONG>(row.entryID.size()),
                                      AsEntryId(row.entryID), NULL, NULL, NULL, DIALOG_MODAL);
    if (hr == MAPI_E_USER_CANCEL) return 1;
    return FAILED(hr) ? -1 : 0;
}

int CPhoneBookData::DeleteEntry() {
    if (m_nSelectedRow < 0 || m_nSelectedRow >= ShownRows()) return -1;
    Held<IABContainer> cont;
    if (FAILED(OpenContainer(&cont.p))) return -1;
    PhoneBookRow& row = m_rows[m_nSelectedRow];
    SBinary bin{};
    bin.cb = static_cast<ULONG>(row.entryID.size());
    // Points into the cached row without a copy, so m_rows must stay unchanged until DeleteEntries
    // returns. The cache still holds the row afterwards; the caller has to run LoadRows.
    bin.lpb = row.entryID.data();
    ENTRYLIST list{};
    list.cValues = 1;
    list.lpbin = &bin;
    return FAILED(cont.p->DeleteEntries(&list, 0)) ? -1 : 0;
}
