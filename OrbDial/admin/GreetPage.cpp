// The greetings page.
#include "GreetPage.h"

#include "SetWizPage.h"

#include <DebugTrace.h>
#include <Host.h>
#include <LinkTypes.h>

// Owner-draw handler for one list item. The system passes item id -1 when the list is empty, for
// instance to show focus, and the signed cast catches that before GetText is asked for a missing
// item.
void CGreetList::DrawItem(LPDRAWITEMSTRUCT lpDIS) {
    if (static_cast<int>(lpDIS->itemID) < 0) return;
    CDC* pDC = CDC::FromHandle(lpDIS->hDC);
    CRect rc(lpDIS->rcItem);
    if (lpDIS->itemAction & (ODA_DRAWENTIRE | ODA_SELECT)) {
        const bool selected = (lpDIS->itemState & ODS_SELECTED) != 0;
        CString text;
        GetText(static_cast<int>(lpDIS->itemID), text);
        pDC->FillSolidRect(&rc, ::GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        pDC->SetTextColor(::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        pDC->SetBkMode(TRANSPARENT);
        CFont bold;
        CFont* pOld = nullptr;
        CFont* pFont = GetFont();
        // The comparison is exact, so an item turns bold only when its text equals the greeting
        // letter for letter. If the bold font cannot be created, pOld stays null and the text is
        // drawn in the font the DC already has.
        if (m_pGreeting && text == *m_pGreeting && pFont) {
            LOGFONT lf = {};
            pFont->GetLogFont(&lf);
            lf.lfWeight = FW_BOLD;
            if (bold.CreateFontIndirect(&lf)) pOld = pDC->SelectObject(&bold);
        } else if (pFont) {
            pOld = pDC->SelectObject(pFont);
        }
        pDC->TextOut(rc.left, rc.top, text);
        // The old font must go back before the block ends: bold is destroyed there, and a GDI font
        // should not be deleted while a DC still has it selected.
        if (pOld) pDC->SelectObject(pOld);
    }
    // The focus frame: a dotted-looking single-pixel frame in the text colour.
    if (lpDIS->itemAction & ODA_FOCUS) {
        const COLORREF clr = ::GetSysColor(COLOR_WINDOWTEXT);
        pDC->Draw3dRect(&rc, clr, clr);
    }
}

IMPLEMENT_DYNAMIC(CGreetPage, CUserPage)

BEGIN_MESSAGE_MAP(CGreetPage, CUserPage)
    ON_BN_CLICKED(CGreetPage::IDC_RECORD, OnRecord)
    ON_BN_CLICKED(CGreetPage::IDC_DELETE, OnDelete)
    ON_BN_CLICKED(CGreetPage::IDC_SET_GREETING, OnSetGreeting)
    ON_LBN_DBLCLK(CGreetPage::IDC_PROMPTS, OnSetGreeting)
    ON_LBN_SELCHANGE(CGreetPage::IDC_PROMPTS, OnSelChange)
END_MESSAGE_MAP()

CGreetPage::CGreetPage(int bWizard) : CUserPage(731, 738, bWizard), m_audio(&m_panelSound) {
    // The list holds a pointer, not a copy, so each repaint reads the current greeting. Changing
    // m_strGreeting needs no further call to the list than a repaint.
    m_list.m_pGreeting = &m_strGreeting;
}

CGreetPage::~CGreetPage() = default;

// Fills only the members; OnInitDialog puts the names into the list box. With a null user nothing
// is read and the page starts empty. If the greeting cannot be read, m_strGreeting keeps its value
// and the prompts are still fetched.
void CGreetPage::LoadFromHost(CHost* pHost, const char* szUser) {
    if (!szUser) return;
    CString greeting;
    if (pHost->GetUserProps(szUser, {{RD_GREETING, &greeting}}) == 0) m_strGreeting = greeting;
    CStringArray names;
    if (pHost->GetUserPrompts(szUser, &names) != 0) return;
    for (INT_PTR i = 0; i < names.GetSize(); ++i) {
        auto sound = std::make_unique<CSound>();
        // A prompt that cannot be read is listed with an empty sound.
        if (pHost->GetUserPrompt(szUser, names[i], sound.get()) != 0) sound->Erase();
        m_loaded[names[i]] = std::move(sound);
    }
}

// Works from the maps and m_removed, not from the panel: a recording made there counts only once
// StorePending has moved it into m_changed, which OnKillActive does when the page is left. An
// empty mailbox name gives FALSE before anything is sent.
BOOL CGreetPage::SaveToHost(CHost* pHost, CString& strUser) {
    if (strUser.IsEmpty()) return FALSE;
    for (auto& [name, sound] : m_changed) pHost->SetUserPrompt(strUser, name, sound.get());
    for (INT_PTR i = 0; i < m_removed.GetSize(); ++i) pHost->DeleteUserPrompt(strUser, m_removed[i]);
    for (auto& [name, sound] : m_loaded) pHost->SetUserPrompt(strUser, name, sound.get());
    pHost->SetUserProps(strUser, {{RD_GREETING, static_cast<const char*>(m_strGreeting)}});
    return TRUE;
}

void CGreetPage::DoDataExchange(CDataExchange* pDX) {
    CUserPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PANEL, m_panelPlace);
    DDX_Control(pDX, IDC_PROMPTS, m_list);
    DDX_Control(pDX, IDC_DELETE, m_delete);
    // Only the reading direction touches the selection. With nothing selected m_strSelected
    // becomes empty, which Refresh and OnDelete take as "no prompt".
    if (pDX->m_bSaveAndValidate) {
        int n = m_list.GetCurSel();
        if (n >= 0) m_list.GetText(n, m_strSelected);
        else m_strSelected.Empty();
    }
}

BOOL CGreetPage::OnInitDialog() {
    if (m_nWizard) m_picture.SubclassDlgItem(130, this);
    CUserPage::OnInitDialog();
    m_audio.CreateOver(GetDlgItem(IDC_PANEL));
    for (auto& entry : m_loaded) m_list.AddString(entry.first);
    // A name already listed from m_loaded is not added a second time.
    for (auto& entry : m_changed)
        if (m_list.FindStringExact(-1, entry.first) < 0) m_list.AddString(entry.first);
    m_list.SetCurSel(0);
    Refresh();
    return TRUE;
}

// Looks in m_changed first, so a new recording wins over the sound read from the host. Null means
// the name is in neither map; the maps keep ownership of the returned sound.
CSound* CGreetPage::FindSound(const CString& strName) {
    auto c = m_changed.find(strName);
    if (c != m_changed.end()) return c->second.get();
    auto l = m_loaded.find(strName);
    return l != m_loaded.end() ? l->second.get() : nullptr;
}

// Moves the entry so that the name ends up in m_changed alone. For a prompt just read from the
// host, the same CSound object changes maps; for a name in neither map, an empty CSound is
// created. The caller then overwrites its content.
CSound* CGreetPage::ChangedSound(const CString& strName) {
    auto l = m_loaded.find(strName);
    if (l != m_loaded.end()) {
        m_changed[strName] = std::move(l->second);
        m_loaded.erase(l);
    }
    auto& slot = m_changed[strName];
    if (!slot) slot = std::make_unique<CSound>();
    return slot.get();
}

// Stops the panel first, so that the sound is not copied while it plays or records. It is kept
// only if the panel belongs to a prompt and something was recorded; clearing the flag keeps a
// second call from storing it again.
void CGreetPage::StorePending() {
    m_panelSound.Stop();
    if (!m_strPanelName.IsEmpty() && m_panelSound.WasRecorded()) {
        ChangedSound(m_strPanelName)->Copy(&m_panelSound);
        m_panelSound.ClearRecorded();
    }
}

void CGreetPage::Refresh() {
    // Must come before the panel is refilled: m_strPanelName still names the previous prompt here,
    // so its recording is stored under the right name. After a move from prompt A to prompt B, A's
    // sound is saved, then B's is copied in.
    StorePending();
    UpdateData(TRUE);
    CSound* pSound = m_strSelected.IsEmpty() ? nullptr : FindSound(m_strSelected);
    if (pSound) {
        m_panelSound.Copy(pSound);
        m_strPanelName = m_strSelected;
    } else {
        m_panelSound.Erase();
        m_strPanelName.Empty();
    }
    // The panel now holds a stored sound, so the flag is cleared; only what the user records from
    // here on counts as pending.
    m_panelSound.ClearRecorded();
    if (m_audio.m_hWnd) {
        m_audio.SendMessage(CAudioControlDlg::WM_SOUNDSTATE, TRUE, 0);
        m_audio.EnableWindow(pSound != nullptr);
    }
    if (m_panelPlace.m_hWnd) m_panelPlace.EnableWindow(pSound != nullptr);
}

void CGreetPage::OnSelChange() { Refresh(); }

void CGreetPage::OnRecord() {
    // Saves a recording waiting on the panel before the dialog opens, so it is kept even if the
    // dialog is cancelled.
    StorePending();
    CRecordDlg dlg(this);
    if (RunRecordDialog(dlg) != IDOK) return;
    CString name = dlg.m_strName;
    int n = m_list.FindStringExact(-1, name);
    if (n < 0) n = m_list.AddString(name);
    ChangedSound(name)->Copy(&dlg.m_sound);
    m_list.SetCurSel(n);
    // The panel must not store its old content over the new recording.
    m_strPanelName.Empty();
    Refresh();
}

void CGreetPage::OnDelete() {
    UpdateData(TRUE);
    if (m_strSelected.IsEmpty()) return;
    // Only the current greeting needs a confirmation. Cancel leaves everything as it was; OK also
    // clears the greeting, so it cannot name a deleted prompt.
    if (!m_strGreeting.IsEmpty() && m_strSelected == m_strGreeting) {
        if (AfxMessageBox(IDS_DELETE_GREETING, MB_OKCANCEL) != IDOK) return;
        m_strGreeting.Empty();
    }
    m_panelSound.Stop();
    // Without this, the StorePending call inside Refresh could put the deleted prompt back into
    // m_changed through ChangedSound.
    if (m_strPanelName == m_strSelected) {
        m_strPanelName.Empty();
        m_panelSound.ClearRecorded();
    }
    m_loaded.erase(m_strSelected);
    m_changed.erase(m_strSelected);
    m_removed.Add(m_strSelected);
    int n = m_list.FindStringExact(-1, m_strSelected);
    if (n >= 0) m_list.DeleteString(n);
    // Selects the last remaining item. When the list is now empty the index is -1, which clears
    // the selection, and Refresh then empties and disables the panel.
    m_list.SetCurSel(m_list.GetCount() - 1);
    Refresh();
}

void CGreetPage::OnSetGreeting() {
    if (m_list.GetCount() == 0) {
        AfxMessageBox(IDS_NO_PROMPT, MB_OK);
        return;
    }
    int n = m_list.GetCurSel();
    if (n < 0) return;
    m_list.GetText(n, m_strGreeting);
    // The bold item is worked out while drawing, so the whole list is repainted to move it from
    // the old greeting to the new one.
    m_list.Invalidate();
}

BOOL CGreetPage::OnSetActive() {
    if (m_nWizard && GetSheet()) GetSheet()->SendMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_NEXT);
    BOOL b = CUserPage::OnSetActive();
    Refresh();
    return b;
}

BOOL CGreetPage::OnKillActive() {
    DebugTrace("CGreetPage::OnKillActive()");
    // These messages only warn; whether the page may be left is decided by the base class's
    // answer.
    if (m_list.GetCount() == 0) AfxMessageBox(IDS_NO_PROMPTS, MB_OK);
    else if (m_strGreeting.IsEmpty()) AfxMessageBox(IDS_NO_GREETING, MB_OK);
    StorePending();
    UpdateData(TRUE);
    return CUserPage::OnKillActive();
}

LRESULT CGreetPage::OnWizardNext() {
    DebugTrace("CGreetPage::OnWizardNext()");
    // A returned number is the dialog id of the page to jump to; 711 is the first id
    // CInformationPage hands to its base class. Other mailbox kinds get WIZ_NEIGHBOUR.
    if (g_lMailboxType == MAILBOX_VOICE_ON_DEMAND) return 715;
    if (g_lMailboxType == MAILBOX_FAX_ON_DEMAND) return 711;
    return WIZ_NEIGHBOUR;
}

LRESULT CGreetPage::OnWizardBack() {
    if (g_lMailboxType == MAILBOX_VOICE_ON_DEMAND) return 708;
    if (g_lMailboxType == MAILBOX_FAX_ON_DEMAND) return 709;
    return 707;
}
