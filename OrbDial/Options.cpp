/*
 * Handles two settings: the mail profile to use and the telephone lines set up for the attendant.
 * COptions loads the stored profile choice or derives one from the installed profiles, and its
 * dialog edits the same members that Save stores. VerifyLinesConfig compares the lines TAPI
 * reports with those the host has stored. It gathers them in a CConfigLinesDlg, which owns them
 * whether or not it is shown, and writes the whole set back when a line is new or changed or the
 * number differs.
 */
#include "Options.h"

#include "DialApp.h"
#include "DialSettings.h"

#include <TapiSupport.h>
#include <Util.h>

#include <windows.h>

#ifdef NTX_DIAL_HAVE_MAPI
#include <MapiSupport.h>
#endif

#include <memory>

// ---------------------------------------------------------------------------
// COptions

namespace {
// The messaging layer's profiles and the index of its default one.
BOOL MapiProfiles(CStringArray& names, int* pnDefault) {
    // The list is emptied and the index set to -1 first, so the caller gets defined values on
    // failure too. A missing default is no failure: the names are returned with index -1. FALSE
    // means no names, which is also the result when the program is built without MAPI.
    names.RemoveAll();
    if (pnDefault) *pnDefault = -1;
#ifdef NTX_DIAL_HAVE_MAPI
    if (FAILED(hrGetProfiles(&names))) return FALSE;
    char szDefault[ORB_PROFILE_NAME_BUFFER] = {};
    if (SUCCEEDED(hrGetDefaultProfile(szDefault, sizeof szDefault)) && pnDefault)
        for (INT_PTR i = 0; i < names.GetSize(); ++i)
            if (names[i] == szDefault) *pnDefault = static_cast<int>(i);
#endif
    return names.GetSize() > 0;
}
}  // namespace

// Both users of this pointer test it for NULL and then carry on as if there were no profiles.
BOOL (*COptions::s_pfnGetProfiles)(CStringArray&, int*) = &MapiProfiles;

BEGIN_MESSAGE_MAP(COptions, CDialog)
    ON_BN_CLICKED(1107, OnAsk)
    ON_BN_CLICKED(1109, OnNamed)
END_MESSAGE_MAP()

COptions::COptions(CWnd* pParent) : CDialog(IDD, pParent), m_fAsk(TRUE), m_nDefault(-1) {}

void COptions::Load() {
    // Locals take the stored values, so a failed load does not disturb the members. In that case
    // the defaults are saved at once, for the next Load to find.
    int fAsk = m_fAsk;
    CString strProfile;
    if (LoadProfile(&fAsk, strProfile)) {
        m_fAsk = fAsk != 0;
        m_strProfile = strProfile;
        return;
    }
    SetDefaults();
    Save();
}

void COptions::Save() { SaveProfile(m_fAsk, m_strProfile); }

void COptions::SetDefaults() {
    CStringArray names;
    int nDefault = -1;
    // No profiles: ask each time. One profile: it is taken even if it is not marked as default.
    // Several: with three names and default index 1, names[1] is taken; with index -1 the name
    // stays empty.
    if (!s_pfnGetProfiles || !s_pfnGetProfiles(names, &nDefault) || names.GetSize() == 0) {
        m_fAsk = TRUE;
        m_strProfile.Empty();
        return;
    }
    if (names.GetSize() == 1) nDefault = 0;
    m_fAsk = FALSE;
    m_strProfile = nDefault >= 0 && nDefault < names.GetSize() ? names[nDefault] : CString();
}

BOOL COptions::OnInitDialog() {
    m_aProfiles.RemoveAll();
    m_nDefault = -1;
    if (s_pfnGetProfiles) s_pfnGetProfiles(m_aProfiles, &m_nDefault);
    if (m_aProfiles.GetSize() == 1) m_nDefault = 0;
    // This has to come before CDialog::OnInitDialog, which runs DoDataExchange and copies
    // m_strProfile into the combo box.
    if (m_strProfile.IsEmpty() && m_nDefault >= 0 && m_nDefault < m_aProfiles.GetSize())
        m_strProfile = m_aProfiles[m_nDefault];
    CDialog::OnInitDialog();
    for (INT_PTR i = 0; i < m_aProfiles.GetSize(); ++i) m_cbProfiles.AddString(m_aProfiles[i]);
    // The entry is looked up by its text, because a combo box that sorts need not keep the order
    // of m_aProfiles.
    int n = m_cbProfiles.FindStringExact(-1, m_strProfile);
    if (n >= 0) m_cbProfiles.SetCurSel(n);
    UpdateControls();
    return TRUE;
}

void COptions::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, 1108, m_cbProfiles);
    DDX_CBString(pDX, 1108, m_strProfile);
    // m_fAsk is not part of the exchange: the click handlers set it, and UpdateControls shows it
    // whenever data goes to the screen.
    if (!pDX->m_bSaveAndValidate) UpdateControls();
}

void COptions::UpdateControls() {
    CheckDlgButton(1107, m_fAsk ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(1109, m_fAsk ? BST_UNCHECKED : BST_CHECKED);
    // The combo box is attached during the data exchange, so it may have no window yet. The list
    // is usable just while a named profile is chosen.
    if (m_cbProfiles.m_hWnd) m_cbProfiles.EnableWindow(!m_fAsk);
}

void COptions::OnAsk() {
    m_fAsk = TRUE;
    UpdateControls();
}

void COptions::OnNamed() {
    m_fAsk = FALSE;
    UpdateControls();
}

// ---------------------------------------------------------------------------
// CConfigLinesDlg

namespace {
INT_PTR ShowModal(CConfigLinesDlg* pDlg) { return pDlg->DoModal(); }
}  // namespace

INT_PTR (*CConfigLinesDlg::s_pfnShow)(CConfigLinesDlg*) = &ShowModal;

CConfigLinesDlg::CConfigLinesDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CConfigLinesDlg::~CConfigLinesDlg() {
    // Lines handed to Add belong to the dialog and are freed here.
    for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) delete m_aLines[i];
}

BOOL CConfigLinesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SubclassDlgItem(1222, this);
    for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) {
        int n = m_list.AddString(m_aLines[i]->strName);
        m_list.SetCheck(n, m_aLines[i]->dwConfigCaps != 0);
    }
    if (m_list.GetCount() > 0) m_list.SetCurSel(0);
    ::BringWindowToTop(m_hWnd);
    return TRUE;
}

void CConfigLinesDlg::ApplyChecks(const CArray<BOOL, BOOL>& checks) {
    for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) {
        CConfigLine* p = m_aLines[i];
        if (i < checks.GetSize() && checks[i]) p->dwConfigCaps = p->dwFoundCaps;
        if (p->dwConfigCaps != 0) p->fActive = TRUE;
    }
}

void CConfigLinesDlg::OnOK() {
    CArray<BOOL, BOOL> checks;
    // The ticks are read before CDialog::OnOK ends the dialog. Without a list window each line
    // counts as not ticked.
    for (INT_PTR i = 0; i < m_aLines.GetSize(); ++i) checks.Add(m_list.m_hWnd && m_list.GetCheck(int(i)) == 1);
    ApplyChecks(checks);
    CDialog::OnOK();
}

// ---------------------------------------------------------------------------
// VerifyLinesConfig

namespace {

const char kAttn[] = "Default";

// Counts the wait cursor up and down again, so it is restored on any way out of the scope.
class CWaitCursorScope {
public:
    CWaitCursorScope() {
        if (CWinApp* p = AfxGetApp()) p->DoWaitCursor(1);
    }
    ~CWaitCursorScope() {
        if (CWinApp* p = AfxGetApp()) p->DoWaitCursor(-1);
    }
};

// Gives the host's key for a line, eight hexadecimal digits with leading zeros: 0x1A2B becomes
// "00001A2B". Reading and writing must use the same form.
CString LineKey(DWORD dwLineID) {
    CString s;
    s.Format("%08X", dwLineID);
    return s;
}

}  // namespace

// Returns FALSE when TAPI is not available or no line is usable, and TRUE otherwise, even without
// a host. The steps are: collect usable lines, merge each with its stored settings, then write the
// set if needed.
BOOL CDialApp::VerifyLinesConfig() {
    DebugTrace("CDialApp::VerifyLinesConfig() - start");
    CTapiApp* pTapi = CTapiApp::QueryTapi();
    if (pTapi == NULL) return FALSE;
    std::unique_ptr<CConfigLinesDlg> pDlg;
    BOOL fNew = FALSE, fChanged = FALSE;
    {
        // This scope ends the wait cursor before a message box or the dialog can appear.
        CWaitCursorScope wait;
        pDlg.reset(new CConfigLinesDlg(m_pMainWnd));
        int nLines = pTapi->GetLineCount();
        for (int i = 0; i < nLines; ++i) {
            CLine* pLine = pTapi->GetLine(i);
            if (pLine == NULL) continue;
            CLineCaps* pCaps = pLine->GetDevCaps();
            if (pCaps == NULL) continue;
            DWORD dwBearer = pCaps->Get()->dwBearerModes;
            // Keeps three media bits, 0x08, 0x10 and 0x20: a line reporting 0x24 is left with
            // 0x20. The values are copied out here because pCaps is deleted below.
            DWORD dwMedia = pCaps->Get()->dwMediaModes & 0x38;
            DWORD dwPermanent = pCaps->Get()->dwPermanentLineID;
            CString strName = pCaps->GetLineName();
            delete pCaps;
            DWORD dwCaps = dwMedia ? GetDevCaps(dwMedia) : 0;
            // A line without voice, without one of these media or without resulting capabilities
            // is left out and does not count in the comparison with the host's lines.
            if (!(dwBearer & LINEBEARERMODE_VOICE) || dwMedia == 0 || dwCaps == 0) continue;
            DebugTrace("\t verify configuration");

            auto* p = new CConfigLine;
            p->dwLineID = dwPermanent;
            p->strName = strName;
            CString strKey = LineKey(dwPermanent);
            LONG lFound = 0, lConfig = 0, lActive = 0, lRings = 0;
            BOOL fLineNew = FALSE;
            if (m_pHost == NULL ||
                m_pHost->GetAttnLineProps(kAttn, strKey,
                                          {{RD_LINE_DEV_CAPS, &lFound},
                                           {RD_LINE_CAPS, &lConfig},
                                           {RD_LINE_ACTIVE, &lActive},
                                           {RD_LINE_RINGS, &lRings}}) != 0) {
                // No host, or a read that fails, makes the line new: active, no rings and all
                // found capabilities turned on.
                fLineNew = TRUE;
                p->fActive = TRUE;
                p->wRings = 0;
                p->dwFoundCaps = p->dwConfigCaps = dwCaps;
                fNew = TRUE;
            } else {
                p->dwFoundCaps = static_cast<DWORD>(lFound);
                // Only the capability bits the attendant knows are taken.
                p->dwConfigCaps = static_cast<DWORD>(lConfig) & 0x1F;
                p->fActive = lActive != 0;
                // Cut to 16 bits: a stored 65538 becomes 2.
                p->wRings = static_cast<WORD>(lRings & 0xFFFF);
                // Capabilities that differ from the stored ones replace them and force a write,
                // while dwConfigCaps keeps what was configured.
                if (p->dwFoundCaps != dwCaps) {
                    fChanged = TRUE;
                    p->dwFoundCaps = dwCaps;
                }
            }
            p->fFaxCfgValid = FALSE;
            if (p->dwFoundCaps & (ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX)) {
                if (!fLineNew && m_pHost &&
                    m_pHost->GetAttnLineProps(kAttn, strKey, {{RD_LINE_FAX_CONFIG, static_cast<IBin*>(&p->binFaxCfg)}}) ==
                        0 &&
                    p->binFaxCfg.GetSize() != 0)
                    p->fFaxCfgValid = TRUE;
                // The stored fax settings are preferred. The line is opened to read them from the
                // device just when it is new or nothing usable is stored; Close pairs with the
                // successful Open whether or not the read works.
                if (fLineNew || !p->fFaxCfgValid) {
                    DebugTrace("CDialApp::VerifyLinesConfig() \t Getting new FaxCfg");
                    if (TAPI_SUCCEEDED(pLine->Open(LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, dwMedia))) {
                        DebugTrace("CDialApp::VerifyLinesConfig() \t pSup->GetLineFaxCfg() begin");
                        BOOL fRead = CTapiSupport::GetLineFaxCfg(pLine, &p->binFaxCfg);
                        DebugTrace("CDialApp::VerifyLinesConfig() \t pSup->GetLineFaxCfg() end");
                        pLine->Close();
                        if (fRead && p->binFaxCfg.GetSize() != 0) {
                            p->fFaxCfgValid = TRUE;
                            fChanged = TRUE;
                        }
                    }
                }
            }
            pDlg->Add(p);
        }
        // The CLine pointers are not used after this; the dialog's entries hold copies of all that
        // is needed.
        pTapi->Release();
    }
    if (pDlg->GetCount() == 0) {
        AfxMessageBox(2239, MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    if (m_pHost == NULL) return TRUE;
    CStringArray hostLines;
    m_pHost->GetAttnLines(kAttn, &hostLines);
    // The counts catch a line that has gone: with three stored and two found, neither flag is set,
    // yet the set is written again.
    if (!fNew && !fChanged && hostLines.GetSize() == pDlg->GetCount()) return TRUE;
    // The user is asked just when a new line was found and there is more than one to choose from.
    if (fNew && pDlg->GetCount() > 1 && CConfigLinesDlg::s_pfnShow) CConfigLinesDlg::s_pfnShow(pDlg.get());

    m_pHost->AttnUninstall(kAttn);
    for (int i = 0; i < pDlg->GetCount(); ++i) {
        CConfigLine* p = pDlg->GetLine(i);
        CString strKey = LineKey(p->dwLineID);
        m_pHost->SetAttnLineProps(kAttn, strKey,
                                  {{RD_LINE_DEV_CAPS, static_cast<LONG>(p->dwFoundCaps)},
                                   {RD_LINE_CAPS, static_cast<LONG>(p->dwConfigCaps)},
                                   {RD_LINE_ACTIVE, static_cast<LONG>(p->fActive)},
                                   {RD_LINE_RINGS, static_cast<LONG>(p->wRings)},
                                   {RD_LINE_NAME, static_cast<const char*>(p->strName)}});
        // The fax settings were read according to the found capabilities but are stored according
        // to the configured ones, so a line not configured for fax gets none.
        if (p->fFaxCfgValid && (p->dwConfigCaps & (ORB_CAPS_RECEIVE_FAX | ORB_CAPS_SEND_FAX)))
            m_pHost->SetAttnLineProps(kAttn, strKey, {{RD_LINE_FAX_CONFIG, static_cast<IBin*>(&p->binFaxCfg)}});
        if (p->dwConfigCaps != 0)
            DebugTrace("CDialApp::VerifyLinesConfig() \t Line %s installed and will be %s", (const char*)strKey,
                       p->fActive ? "OPENED" : "CLOSED");
    }
    return TRUE;
}
