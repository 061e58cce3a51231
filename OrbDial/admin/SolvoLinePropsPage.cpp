// The lines page.
#include "SolvoLinePropsPage.h"

#include "AdminIds.h"

#include <Host.h>
#include <DebugTrace.h>
#include <Util.h>

#include <afxcmn.h>

#include <cstring>

// Edits the capabilities and fax class of each line through one shared set of controls.
// LoadFromHost builds the records, which m_aLines owns; ShowLine copies one record into the page's
// members and StoreLine copies them back, while UpdateData moves the members to and from the
// controls. m_nLineShown is the index of the record the controls stand for, or -1, and that record
// must be stored before another is shown. Edits stay in the records until SaveToHost, which writes
// them only when m_nModified is set and then frees them.
IMPLEMENT_DYNAMIC(CSolvoLinePropsPage, CPropertyPage)

namespace {
// The check boxes by capability bit.
struct CapBox {
    LONG lBit;
    int nId;
};
// ShowLine uses these pairs only to enable the boxes. A new capability also needs its member in
// ShowLine, StoreLine and DoDataExchange.
const CapBox kCapBoxes[] = {
    {ORB_CAPS_ANSWER_VOICE, IDC_LINE_ANSWER_VOICE}, {ORB_CAPS_DELIVER_VOICE, IDC_LINE_DELIVER_VOICE},
    {ORB_CAPS_RECEIVE_FAX, IDC_LINE_RECEIVE_FAX},   {ORB_CAPS_SEND_FAX, IDC_LINE_SEND_FAX},
    {ORB_CAPS_PAGER, IDC_LINE_PAGER},
};

// Reads bytes 4 to 7, so the caller must have checked HasFaxConfig first. The memcpy avoids any
// demand on the buffer's alignment.
ULONG SecondWord(CBin& bin) {
    ULONG w = 0;
    std::memcpy(&w, bin.GetBuffer() + sizeof(ULONG), sizeof w);
    return w;
}
}  // namespace

BOOL CLineRecord::HasFaxConfig() const {
    return const_cast<CBin&>(binFaxConfig).GetSize() >= 2 * sizeof(ULONG) && binFaxConfig.GetBuffer() != nullptr;
}

// A second word of 0x00050001 offers 0x0005, that is FAX_CLASS_1 and FAX_CLASS_20, with
// FAX_CLASS_1 chosen in the low word.
ULONG CLineRecord::OfferedClasses() const {
    return HasFaxConfig() ? (SecondWord(const_cast<CBin&>(binFaxConfig)) >> 16) & 0xFFFF : 0;
}

// Changes a copy and hands all of it back, so SetData does not read from the buffer it replaces.
// With lFaxClass 4, a second word of 0x00050001 becomes 0x00050004; the other bytes stay as they
// were.
void CLineRecord::StoreFaxClass() {
    if (!HasFaxConfig()) return;
    ULONG n = binFaxConfig.GetSize();
    std::vector<BYTE> bytes(binFaxConfig.GetBuffer(), binFaxConfig.GetBuffer() + n);
    ULONG w;
    std::memcpy(&w, bytes.data() + sizeof(ULONG), sizeof w);
    w = (w & 0xFFFF0000UL) | (static_cast<ULONG>(lFaxClass) & 0xFFFF);
    std::memcpy(bytes.data() + sizeof(ULONG), &w, sizeof w);
    binFaxConfig.SetData(bytes.data(), n);
}

BEGIN_MESSAGE_MAP(CSolvoLinePropsPage, CPropertyPage)
    ON_BN_CLICKED(IDC_LINE_ANSWER_VOICE, OnModified)
    ON_BN_CLICKED(IDC_LINE_RECEIVE_FAX, OnModified)
    ON_BN_CLICKED(IDC_LINE_DELIVER_VOICE, OnModified)
    ON_BN_CLICKED(IDC_LINE_SEND_FAX, OnModified)
    ON_BN_CLICKED(IDC_LINE_PAGER, OnModified)
    ON_CBN_SELCHANGE(IDC_LINE_FAX_CLASS, OnModified)
    ON_LBN_SELCHANGE(IDC_LINE_LIST, OnLineChange)
    ON_BN_CLICKED(IDC_LINE_FAX_SETTINGS, OnFaxSettings)
END_MESSAGE_MAP()

CSolvoLinePropsPage::CSolvoLinePropsPage()
    : CPropertyPage(IDD),
      m_nFaxClass(-1),
      m_bAnswerVoice(FALSE),
      m_bReceiveFax(FALSE),
      m_bDeliverVoice(FALSE),
      m_bSendFax(FALSE),
      m_bPager(FALSE),
      m_nModified(0),
      m_nLineShown(-1) {}

CSolvoLinePropsPage::~CSolvoLinePropsPage() { FreeLines(); }

// The array holds plain pointers, so RemoveAll alone would leak the records. Resetting
// m_nLineShown turns a later StoreLine into a no-op.
void CSolvoLinePropsPage::FreeLines() {
    for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) delete Line(static_cast<int>(i));
    m_aLines.RemoveAll();
    m_nLineShown = -1;
}

void CSolvoLinePropsPage::LoadFromHost(CHost* pHost) {
    DebugTrace("CSolvoLinePropsPage::LoadFromHost()");
    FreeLines();
    if (!pHost) return;
    CStringArray ids;
    if (pHost->GetAttnLines(ADMIN_ATTENDANT, &ids) != 0) return;
    for (INT_PTR i = 0; i < ids.GetSize(); ++i) {
        if (!IsSafeKeyName(ids[i])) {
            DebugTrace("CSolvoLinePropsPage::LoadFromHost()\ta line id that is no key name is left out");
            continue;
        }
        auto* p = new CLineRecord;
        p->strLineId = ids[i];
        DWORD dw = pHost->GetAttnLineProps(ADMIN_ATTENDANT, ids[i],
                                           {{RD_LINE_NAME, &p->strName},
                                            {RD_LINE_DEV_CAPS, &p->lDevCaps},
                                            {RD_LINE_CAPS, &p->lCaps},
                                            {RD_LINE_FAX_CONFIG, static_cast<IBin*>(&p->binFaxConfig)}});
        // The record is not in m_aLines yet, so FreeLines would not reach it and it must be
        // deleted here.
        if (dw != 0) {
            delete p;
            continue;
        }
        p->lFaxClass = p->HasFaxConfig() ? static_cast<LONG>(SecondWord(p->binFaxConfig) & 0xFFFF) : 0;
        m_aLines.Add(p);
    }
}

// The modified flag covers the whole page, so every record is written, not just the edited one.
// StoreFaxClass has to run before each write, because the class travels inside the configuration
// data. After a failure the lines already written stay written and the rest are skipped. The
// records are freed in every case, so the page needs LoadFromHost before it can be used again.
void CSolvoLinePropsPage::SaveToHost(CHost* pHost) {
    DebugTrace("CSolvoLinePropsPage::SaveToHost( modified = %d )", m_nModified);
    if (m_nModified && pHost) {
        for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) {
            CLineRecord* p = Line(static_cast<int>(i));
            p->StoreFaxClass();
            DWORD dw = pHost->SetAttnLineProps(ADMIN_ATTENDANT, p->strLineId,
                                               {{RD_LINE_CAPS, p->lCaps},
                                                {RD_LINE_FAX_CONFIG, static_cast<IBin*>(&p->binFaxConfig)}});
            if (dw != 0) {
                AfxMessageBox(IDS_LINE_WRITE_FAILED, MB_OK);
                break;
            }
        }
    }
    FreeLines();
}

void CSolvoLinePropsPage::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_CBIndex(pDX, IDC_LINE_FAX_CLASS, m_nFaxClass);
    DDX_Check(pDX, IDC_LINE_ANSWER_VOICE, m_bAnswerVoice);
    DDX_Check(pDX, IDC_LINE_RECEIVE_FAX, m_bReceiveFax);
    DDX_Check(pDX, IDC_LINE_DELIVER_VOICE, m_bDeliverVoice);
    DDX_Check(pDX, IDC_LINE_SEND_FAX, m_bSendFax);
    DDX_Check(pDX, IDC_LINE_PAGER, m_bPager);
}

BOOL CSolvoLinePropsPage::OnInitDialog() {
    // The list and combo are attached and filled before the base class runs, because its
    // UpdateData(FALSE) then puts the members set by ShowLine into the controls; the combo needs
    // its items by then for the index to select one.
    m_listLines.SubclassDlgItem(IDC_LINE_LIST, this);
    m_comboFaxClass.SubclassDlgItem(IDC_LINE_FAX_CLASS, this);
    if (m_aLines.GetSize() > 0) {
        CListBox* pList = &m_listLines;
        for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) {
            // OnLineChange uses the list index as an index into m_aLines, so the list has to keep
            // the order of insertion.
            int n = pList->AddString(Line(static_cast<int>(i))->strName);
            pList->SetItemData(n, reinterpret_cast<DWORD_PTR>(Line(static_cast<int>(i))));
        }
        pList->SetCurSel(0);
        ShowLine(0);
        m_nLineShown = 0;
    }
    CPropertyPage::OnInitDialog();
    return TRUE;
}

// Needs a valid index. The combo is filled directly, but the check boxes and the combo's selection
// only reach the screen with the caller's UpdateData(FALSE).
void CSolvoLinePropsPage::ShowLine(int i) {
    CLineRecord* p = Line(i);
    m_bAnswerVoice = (p->lCaps & ORB_CAPS_ANSWER_VOICE) != 0;
    m_bDeliverVoice = (p->lCaps & ORB_CAPS_DELIVER_VOICE) != 0;
    m_bReceiveFax = (p->lCaps & ORB_CAPS_RECEIVE_FAX) != 0;
    m_bSendFax = (p->lCaps & ORB_CAPS_SEND_FAX) != 0;
    m_bPager = (p->lCaps & ORB_CAPS_PAGER) != 0;

    CComboBox* pCombo = &m_comboFaxClass;
    pCombo->ResetContent();
    if (p->HasFaxConfig()) {
        const struct {
            ULONG ulBit;
            UINT nString;
        } classes[] = {{FAX_CLASS_1, IDS_FAX_CLASS_1}, {FAX_CLASS_2, IDS_FAX_CLASS_2}, {FAX_CLASS_20, IDS_FAX_CLASS_20}};
        ULONG offered = p->OfferedClasses();
        for (const auto& c : classes) {
            if (!(offered & c.ulBit)) continue;
            CString text;
            text.LoadString(c.nString);
            int n = pCombo->AddString(text);
            pCombo->SetItemData(n, c.ulBit);
        }
    }
    m_nFaxClass = -1;
    for (int n = 0; n < pCombo->GetCount(); ++n)
        if (static_cast<LONG>(pCombo->GetItemData(n)) == p->lFaxClass) m_nFaxClass = n;
    // A class the modem does not offer is replaced by the first one it does: with 0x0005 offered
    // and class 2 stored, the record gets class 1. This does not mark the page modified, so it is
    // written only along with a user's change. With no classes offered, lFaxClass is kept.
    if (pCombo->GetCount() > 0 && m_nFaxClass < 0) {
        m_nFaxClass = 0;
        p->lFaxClass = static_cast<LONG>(pCombo->GetItemData(0));
    }

    for (const CapBox& b : kCapBoxes)
        if (CWnd* w = GetDlgItem(b.nId)) w->EnableWindow((p->lDevCaps & b.lBit) != 0);
    pCombo->EnableWindow((p->lDevCaps & (ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX)) != 0);
}

// The check boxes come from the members, so UpdateData(TRUE) must have run before; the fax class
// is read from the combo itself and is kept when there is no window or selection. The range check
// lets callers pass -1.
void CSolvoLinePropsPage::StoreLine(int i) {
    if (i < 0 || i >= m_aLines.GetSize()) return;
    CLineRecord* p = Line(i);
    p->lCaps = (m_bAnswerVoice ? ORB_CAPS_ANSWER_VOICE : 0) | (m_bDeliverVoice ? ORB_CAPS_DELIVER_VOICE : 0) |
               (m_bReceiveFax ? ORB_CAPS_RECEIVE_FAX : 0) | (m_bSendFax ? ORB_CAPS_SEND_FAX : 0) |
               (m_bPager ? ORB_CAPS_PAGER : 0);
    CComboBox* pCombo = &m_comboFaxClass;
    int sel = pCombo->m_hWnd ? pCombo->GetCurSel() : -1;
    if (sel >= 0) p->lFaxClass = static_cast<LONG>(pCombo->GetItemData(sel));
}

void CSolvoLinePropsPage::OnModified() { m_nModified = 1; }

// The controls are read into the old record first, since ShowLine overwrites the members and
// refills the combo.
void CSolvoLinePropsPage::OnLineChange() {
    if (m_nLineShown >= 0) {
        UpdateData(TRUE);
        StoreLine(m_nLineShown);
    }
    int sel = m_listLines.GetCurSel();
    if (sel < 0 || sel >= m_aLines.GetSize()) {
        m_nLineShown = -1;
        return;
    }
    ShowLine(sel);
    UpdateData(FALSE);
    m_nLineShown = sel;
}

void CSolvoLinePropsPage::OnFaxSettings() {}

// Returning FALSE keeps the user on the page when the exchange fails, and the record is then left
// untouched.
BOOL CSolvoLinePropsPage::OnKillActive() {
    if (!UpdateData(TRUE)) return FALSE;
    StoreLine(m_nLineShown);
    return TRUE;
}

// Stores the members as the last exchange left them, into the record only; the host is written by
// SaveToHost.
BOOL CSolvoLinePropsPage::OnApply() {
    BOOL b = CPropertyPage::OnApply();
    StoreLine(m_nLineShown);
    return b;
}
