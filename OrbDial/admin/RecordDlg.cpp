// The record dialog and the choice dialog.
#include "RecordDlg.h"

#include <afxdlgs.h>

// Runs the record dialog around one sound object that the audio panel plays and records into.
// Loading a file, at start or by import, clears the recorded flag; sound data that arrives later
// sets it, and OK copies it to m_bRecorded for the caller. OK is refused while the sound is empty,
// and both OK and Cancel stop the sound first. The choice dialog only maps its two buttons to IDOK
// and IDCANCEL.
BOOL CRecordSound::LoadFile(const char* szFileName) {
    BOOL ok = Load(szFileName);
    m_bRecorded = false;
    return ok;
}

// An empty buffer leaves the flag alone, so a recording that delivered no bytes does not count as
// one.
void CRecordSound::OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) {
    CSound::OnWaveInData(pDevice, pbData, cbData);
    if (cbData) m_bRecorded = true;
}

BEGIN_MESSAGE_MAP(CRecordDlg, CDialog)
    ON_EN_CHANGE(CRecordDlg::IDC_NAME, OnNameChange)
    ON_BN_CLICKED(CRecordDlg::IDC_IMPORT, OnImport)
END_MESSAGE_MAP()

CRecordDlg::CRecordDlg(CWnd* pParent) : CDialog(IDD, pParent), m_audio(&m_sound) {}

CRecordDlg::~CRecordDlg() = default;

void CRecordDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_NAME, m_strName);
}

BOOL CRecordDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_audio.CreateOver(GetDlgItem(IDC_PANEL));
    if (!m_strTitle.IsEmpty()) SetWindowText(m_strTitle);
    // Sets the first state of OK from the name the base class has just put into the edit control.
    // With m_bNoName the caller must still set m_strName, since an empty one keeps OK disabled.
    OnNameChange();
    if (m_bNoName) {
        if (CWnd* p = GetDlgItem(IDC_NAME)) p->ShowWindow(SW_HIDE);
        if (CWnd* p = GetDlgItem(IDC_NAME_LABEL)) p->ShowWindow(SW_HIDE);
    }
    if (m_bNoImport) {
        if (CWnd* p = GetDlgItem(IDC_IMPORT)) p->ShowWindow(SW_HIDE);
    }
    // A name that is no readable wave file opens the dialog with no sound.
    if (!m_strName.IsEmpty() && !m_sound.LoadFile(m_strName)) m_sound.Erase();
    m_sound.ClearRecorded();
    if (m_audio.m_hWnd) m_audio.SendMessage(CAudioControlDlg::WM_SOUNDSTATE, TRUE, 0);
    return TRUE;
}

void CRecordDlg::OnNameChange() {
    UpdateData(TRUE);
    if (CWnd* pOK = GetDlgItem(IDOK)) pOK->EnableWindow(!m_strName.IsEmpty());
}

void CRecordDlg::OnImport() {
    CString filter, title;
    filter.LoadString(IDS_IMPORT_FILTER);
    title.LoadString(IDS_IMPORT_TITLE);
    CFileDialog dlg(TRUE, NULL, "*.wav", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES, filter, this);
    dlg.m_ofn.lpstrTitle = title;
    if (dlg.DoModal() == IDOK) {
        m_sound.Stop();
        m_strImportPath = dlg.GetPathName();
        m_strImportName = dlg.GetFileName();
        m_strName = m_strImportName;
        // A file that is no wave file leaves the sound empty.
        if (!m_sound.LoadFile(m_strImportPath)) m_sound.Erase();
        m_sound.ClearRecorded();
        m_bImported = TRUE;
        if (m_audio.m_hWnd) m_audio.SendMessage(CAudioControlDlg::WM_SOUNDSTATE, TRUE, 0);
    }
    // The imported name must reach the edit control before OnNameChange reads it back, or the old
    // text would overwrite m_strName.
    UpdateData(FALSE);
    OnNameChange();
}

void CRecordDlg::OnOK() {
    m_sound.Stop();
    m_bRecorded = m_sound.WasRecorded();
    if (m_sound.GetFormat() == NULL || m_sound.GetDataSize() == 0) {
        AfxMessageBox(IDS_NO_SOUND, MB_OK);
        return;
    }
    CDialog::OnOK();
}

void CRecordDlg::OnCancel() {
    m_sound.Stop();
    CDialog::OnCancel();
}

BEGIN_MESSAGE_MAP(CChoiceDlg, CDialog)
    ON_BN_CLICKED(CChoiceDlg::IDC_YES, OnYes)
    ON_BN_CLICKED(CChoiceDlg::IDC_NO, OnNo)
END_MESSAGE_MAP()

CChoiceDlg::CChoiceDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

void CChoiceDlg::OnYes() { EndDialog(IDOK); }

void CChoiceDlg::OnNo() { EndDialog(IDCANCEL); }
