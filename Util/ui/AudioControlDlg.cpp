// The sound panel: see AudioControlDlg.h.
#include "AudioControlDlg.h"

#include "DebugTrace.h"
#include "Sound.h"
#include "TapiSupport.h"
#include "Util.h"

#include <mmsystem.h>
#include <ntx_res.h>

#include <vector>

namespace {

// OnUseHandset writes the device choice here as 0 or 1, and GetUseHandset reads it back when a
// panel opens.
const char kUserKey[] = "Software\\NorvelTelvix\\User";
const char kUseHandset[] = "UseHandset";

// "%d.%d" of a string resource with the whole seconds and the tenth.
CString Tenths(UINT nFormatID, int nTenths) {
    CString fmt, out;
    fmt.LoadString(nFormatID);
    // A negative value shows as zero. With the format "%d.%d", 125 tenths come out as "12.5".
    if (nTenths < 0) nTenths = 0;
    out.Format(static_cast<LPCSTR>(fmt), nTenths / 10, nTenths % 10);
    return out;
}

}  // namespace

// The buttons only start or stop the sound. The end of a playback or recording comes back as
// WM_SOUNDSTATE, and OnSoundState then settles the flags, slider and buttons, while the timer
// moves the slider in between.
BEGIN_MESSAGE_MAP(CAudioControlDlg, CDialog)
    ON_BN_CLICKED(IDC_PLAY, OnPlay)
    ON_BN_CLICKED(IDC_RECORD, OnRecord)
    ON_BN_CLICKED(IDC_STOP, OnStop)
    ON_BN_CLICKED(IDC_HANDSET, OnUseHandset)
    ON_BN_CLICKED(IDC_SOUNDCARD, OnUseHandset)
    ON_MESSAGE(WM_SOUNDSTATE, OnSoundState)
    ON_WM_TIMER()
    ON_WM_HSCROLL()
    ON_WM_DROPFILES()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CAudioControlDlg::CAudioControlDlg(CSound* pSound) : CDialog(IDD), m_pSound(pSound) {}

CAudioControlDlg::~CAudioControlDlg() {
    for (HICON& h : m_hIcons)
        if (h) ::DestroyIcon(h), h = NULL;
}

BOOL CAudioControlDlg::CreateOver(CWnd* pPlaceholder) {
    if (!pPlaceholder || !pPlaceholder->GetSafeHwnd()) return FALSE;
    CWnd* pParent = pPlaceholder->GetParent();
    if (!Create(IDD, pParent)) return FALSE;
    RECT rc;
    pPlaceholder->GetWindowRect(&rc);
    // A child window is placed in its parent's client coordinates, but GetWindowRect gives screen
    // coordinates.
    if (pParent) pParent->ScreenToClient(&rc);
    RECT inset = {5, 10, 5, 5};  // dialog units of this panel
    // Turns dialog units into pixels by this dialog's font, so it works only after Create.
    MapDialogRect(&inset);
    rc.left += inset.left;
    rc.top += inset.top;
    rc.right -= inset.right;
    rc.bottom -= inset.bottom;
    ::SetWindowPos(m_hWnd, HWND_TOP, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, SWP_SHOWWINDOW);
    return TRUE;
}

void CAudioControlDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_POSITION, m_slider);
    DDX_Radio(pDX, IDC_SOUNDCARD, m_nDevice);
}

BOOL CAudioControlDlg::OnInitDialog() {
    DragAcceptFiles(m_bControlsEnabled);

    // Without telephone support both wave IDs stay at -1, HandsetAvailable is false and the panel
    // uses the sound card.
    if (CTapiSupport* pSupport = CTapiSupport::QueryAccess()) {
        m_pSound->SetAdvisor(pSupport);
        m_uWaveInID = pSupport->GetWaveID("wave/in");
        m_uWaveOutID = pSupport->GetWaveID("wave/out");
    }
    // Must follow the wave ID lookup, which HandsetAvailable tests, and precede
    // CDialog::OnInitDialog, whose data exchange sets the radio buttons from m_nDevice and
    // attaches m_slider.
    m_nDevice = (HandsetAvailable() && GetUseHandset()) ? 1 : 0;
    CDialog::OnInitDialog();

    const struct {
        int nID;
        UINT nIcon;
    } icons[] = {{IDC_PLAY, IDI_PLAY},
                 {IDC_RECORD, IDI_RECORD},
                 {IDC_STOP, IDI_STOP},
                 {IDC_SOUNDCARD, IDI_SOUNDCARD},
                 {IDC_HANDSET, IDI_HANDSET}};
    for (size_t i = 0; i < 5; ++i) {
        LPCSTR name = MAKEINTRESOURCE(icons[i].nIcon);
        m_hIcons[i] = ::LoadIcon(AfxFindResourceHandle(name, RT_GROUP_ICON), name);
        SendDlgItemMessage(m_hWnd, icons[i].nID, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_hIcons[i]));
    }
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_HANDSET), HandsetAvailable());

    SetTimer(0, 200, NULL);
    m_pSound->SetNotify(this, WM_SOUNDSTATE);
    // Called directly as if the content had changed, to set the first range, texts and button
    // states. It needs the slider attached above.
    OnSoundState(TRUE, 0);

    if (m_tooltip.Create(this)) {
        const struct {
            int nID;
            UINT nText;
        } tips[] = {{IDC_PLAY, IDS_PLAY_TIP},
                    {IDC_RECORD, IDS_RECORD_TIP},
                    {IDC_STOP, IDS_STOP_TIP},
                    {IDC_SOUNDCARD, IDS_SOUNDCARD_TIP},
                    {IDC_HANDSET, IDS_HANDSET_TIP}};
        for (const auto& t : tips) m_tooltip.AddTool(GetDlgItem(t.nID), t.nText);
        m_tooltip.Activate(TRUE);
    }
    return TRUE;
}

BOOL CAudioControlDlg::PreTranslateMessage(MSG* pMsg) {
    // The tooltip control sees the mouse only through relayed messages. The check covers messages
    // that arrive before it is created.
    if (m_tooltip.GetSafeHwnd()) m_tooltip.RelayEvent(pMsg);
    return CDialog::PreTranslateMessage(pMsg);
}

// ---------------------------------------------------------------------------
// Owner's controls.

void CAudioControlDlg::EnablePlay(BOOL bEnable) {
    // A running playback is stopped whichever value is passed.
    if (m_pSound->IsPlaying()) m_pSound->Stop();
    m_bPlayEnabled = bEnable;
    UpdateControls();
}

void CAudioControlDlg::EnableControls(BOOL bEnable) {
    if (m_pSound->IsRecording()) m_pSound->Stop();
    m_bControlsEnabled = bEnable;
    // Before the window exists only the flag is kept; OnInitDialog applies it to file dropping.
    if (m_hWnd) DragAcceptFiles(bEnable);
    UpdateControls();
}

void CAudioControlDlg::SetNoRecord(BOOL bNoRecord) {
    m_bNoRecord = bNoRecord;
    UpdateControls();
}

BOOL CAudioControlDlg::SetUseHandset(BOOL bUseHandset) {
    // The sound stops even when the handset is then refused.
    m_pSound->Stop();
    if (bUseHandset && !HandsetAvailable()) return FALSE;
    m_nDevice = bUseHandset ? 1 : 0;
    // Moves m_nDevice into the radio buttons first, because OnUseHandset reads the buttons back
    // before it stores the choice.
    UpdateData(FALSE);
    OnUseHandset();
    return TRUE;
}

BOOL CAudioControlDlg::GetUseHandset() {
    DWORD dw = 0;
    // With no stored value the answer is the sound card.
    if (dwRegGetValue(HKEY_CURRENT_USER, kUserKey, kUseHandset, &dw) != 0) return FALSE;
    return dw != 0;
}

// ---------------------------------------------------------------------------
// Commands.

void CAudioControlDlg::OnPlay() {
    m_nStartPos = m_slider.GetSafeHwnd() ? m_slider.GetPos() : 0;
    // A slider at or past the end starts again from the beginning.
    if (!HasSound() || m_nStartPos >= LengthInTenths()) {
        m_nStartPos = 0;
        ShowPosition(0);
    }
    BeginWaitCursor();
    // Play takes milliseconds: slider position 35 is 3.5 seconds and becomes 3500. m_nStartPos is
    // kept because OnTimer adds it to the position the sound reports.
    BOOL bOk = m_pSound->Play(m_nDevice == 1 ? m_uWaveOutID : WAVE_MAPPER, static_cast<DWORD>(m_nStartPos) * 100);
    EndWaitCursor();
    if (bOk) m_bPlaying = TRUE;
    UpdateControls();
}

void CAudioControlDlg::OnRecord() {
    BeginWaitCursor();
    BOOL bOk = m_pSound->Record(m_nDevice == 1 ? m_uWaveInID : WAVE_MAPPER);
    EndWaitCursor();
    if (bOk) {
        m_nStartPos = 0;
        // The final length is unknown while recording, so the slider spans 60.0 seconds until
        // OnSoundState puts in the real length.
        ShowLength(RECORD_RANGE);
        ShowPosition(0);
        m_bRecording = TRUE;
    }
    UpdateControls();
}

void CAudioControlDlg::OnStop() {
    // Set before Stop, so that OnSoundState finds it and leaves the slider where it is.
    m_bStoppedByUser = TRUE;
    m_pSound->Stop();
}

void CAudioControlDlg::OnUseHandset() {
    UpdateData(TRUE);
    dwRegSetValue(HKEY_CURRENT_USER, kUserKey, kUseHandset, static_cast<DWORD>(m_nDevice));
}

// ---------------------------------------------------------------------------
// The sound's notifications, the timer, the slider.

LRESULT CAudioControlDlg::OnSoundState(WPARAM wParam, LPARAM) {
    if (wParam) {
        // New content: any old start position no longer applies, and the slider takes the new
        // length.
        m_nStartPos = 0;
        ShowLength(LengthInTenths());
        ShowPosition(0);
    } else if (m_bRecording) {
        m_pSound->Stop();
        int n = LengthInTenths();
        ShowLength(n);
        ShowPosition(n);
        m_bRecording = FALSE;
    } else if (m_bPlaying) {
        m_pSound->Stop();
        // Only a playback that ran out moves the slider to its end. After a stop by the user or
        // during a drag it stays put.
        if (!m_bStoppedByUser && !m_bRestart) ShowPosition(m_slider.GetRangeMax());
        m_bPlaying = FALSE;
    }
    // Valid for one notification only; left set, it would keep the next natural end from moving
    // the slider.
    m_bStoppedByUser = FALSE;
    UpdateControls();
    return 0;
}

void CAudioControlDlg::OnTimer(UINT_PTR) {
    if (m_pSound->IsPlaying() || m_pSound->IsRecording())
        ShowPosition(static_cast<int>(m_pSound->GetPosition() / 100) + m_nStartPos);
}

void CAudioControlDlg::OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
    // The layer hands scroll bars over as the CWnd of the control.
    CWnd* pCtl = reinterpret_cast<CWnd*>(pScrollBar);
    // Only messages from the panel's own slider are handled.
    if (!pCtl || pCtl->GetSafeHwnd() != m_slider.GetSafeHwnd()) return;
    switch (nSBCode) {
    case TB_THUMBTRACK:
        if (m_bPlaying) {
            // Remembers that a playback was running, so that releasing the thumb resumes it. It is
            // set before Stop to keep OnSoundState from moving the slider to its end.
            m_bRestart = TRUE;
            m_pSound->Stop();
        }
        ShowPosition(static_cast<int>(nPos));
        break;
    case TB_THUMBPOSITION:
        if (m_bRestart) {
            m_bRestart = FALSE;
            // OnPlay takes its start from the slider, which the drag has already moved.
            OnPlay();
        }
        break;
    case TB_PAGEUP:
    case TB_PAGEDOWN:
        if (m_bPlaying) {
            // A click beside the thumb ends the playback without a restart, and the slider stays
            // at the new place.
            m_bStoppedByUser = TRUE;
            m_pSound->Stop();
        }
        ShowPosition(m_slider.GetPos());
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Dropped files.

void CAudioControlDlg::OnDropFiles(HDROP hDropInfo) {
    // The index 0xFFFFFFFF asks for the number of files. Further files in the same drop are
    // ignored.
    if (m_bControlsEnabled && ::DragQueryFile(hDropInfo, 0xFFFFFFFF, NULL, 0) > 0) {
        // The whole first path, however long.
        UINT n = ::DragQueryFile(hDropInfo, 0, NULL, 0);
        // The length returned leaves out the terminating zero, hence the extra byte.
        std::vector<char> path(static_cast<size_t>(n) + 1, 0);
        ::DragQueryFile(hDropInfo, 0, path.data(), n + 1);
        if (path[0]) LoadDroppedFile(path.data());
    }
    ::DragFinish(hDropInfo);
}

BOOL CAudioControlDlg::LoadDroppedFile(LPCSTR lpszPath) {
    // The current sound stops even if the file is then refused.
    m_pSound->Stop();
    // Read into a sound of its own first: a file that is no wave file the
    // sound can read leaves the panel's sound as it was.
    CSound probe;
    // A file that loads but has no format or no data is refused as well.
    if (!probe.Load(lpszPath) || !probe.GetFormat() || probe.GetDataSize() == 0) {
        DebugTrace("CAudioControlDlg::OnDropFiles()\t'%s' is not a wave file", lpszPath);
        CString text;
        AfxFormatString1(text, IDS_NOT_A_WAVE, lpszPath);
        AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION, IDS_NOT_A_WAVE);
        return FALSE;
    }
    return m_pSound->Copy(&probe);
}

void CAudioControlDlg::OnDestroy() {
    CDialog::OnDestroy();
    KillTimer(0);
    m_pSound->Stop();
    // The sound outlives the panel, so it must let go of this window and of the advisor before the
    // panel is gone.
    m_pSound->SetNotify(NULL, 0);
    m_pSound->SetAdvisor(NULL);
    DragAcceptFiles(FALSE);
}

// ---------------------------------------------------------------------------
// Displays.

BOOL CAudioControlDlg::HasSound() const {
    // The byte rate must not be zero because LengthInTenths divides by it.
    return m_pSound && m_pSound->GetFormat() && m_pSound->GetFormat()->nAvgBytesPerSec && m_pSound->GetDataSize();
}

int CAudioControlDlg::LengthInTenths() const {
    if (!HasSound()) return 0;
    // At 16000 bytes a second, 40000 bytes make 2500 ms and so 25 tenths. The 64-bit product
    // matters: in 32 bits it would wrap from 4294968 bytes on.
    ULONGLONG ms = static_cast<ULONGLONG>(m_pSound->GetDataSize()) * 1000 / m_pSound->GetFormat()->nAvgBytesPerSec;
    return static_cast<int>(ms / 100);
}

void CAudioControlDlg::ShowPosition(int nTenths) {
    if (m_slider.GetSafeHwnd()) m_slider.SetPos(nTenths);
    SetDlgItemText(IDC_POSITION_TEXT, Tenths(IDS_POSITION, nTenths));
}

void CAudioControlDlg::ShowLength(int nTenths) {
    if (m_slider.GetSafeHwnd()) m_slider.SetRange(0, nTenths, TRUE);
    SetDlgItemText(IDC_LENGTH_TEXT, Tenths(IDS_LENGTH, nTenths));
}

void CAudioControlDlg::UpdateControls() {
    // The owner may set the enable flags before the window exists; OnInitDialog gets here again
    // through OnSoundState.
    if (!m_hWnd) return;
    const BOOL bBusy = m_pSound->IsPlaying() || m_pSound->IsRecording();
    const BOOL bHas = HasSound();
    auto enable = [this](int nID, BOOL b) { ::EnableWindow(::GetDlgItem(m_hWnd, nID), b); };
    enable(IDC_PLAY, m_bControlsEnabled && m_bPlayEnabled && !bBusy && bHas);
    enable(IDC_RECORD, !m_bNoRecord && m_bControlsEnabled && !bBusy);
    enable(IDC_STOP, bBusy);
    // The slider stays usable during playback, so the user can drag to another place, but not
    // during recording.
    enable(IDC_POSITION, !m_pSound->IsRecording() && bHas);
}
