// The record dialog, where greetings, prompts, on-demand documents and
// announcements get their sound (recorded on the panel, played, or imported
// from a wave file), and the two-button question asked before an existing
// announcement is recorded again.
#pragma once

#include <AudioControlDlg.h>
#include <Sound.h>

#include <afxwin.h>

#include <atomic>

// The dialog's sound: it knows whether it holds a recording made since it
// was last loaded or erased.
class CRecordSound : public CSound {
public:
    BOOL WasRecorded() const { return m_bRecorded.load(); }
    void ClearRecorded() { m_bRecorded = false; }
    // Loads the file and clears the recorded state (whatever the outcome).
    BOOL LoadFile(const char* szFileName);

protected:
    void OnWaveInData(CWaveInDevice* pDevice, BYTE* pbData, DWORD cbData) override;

private:
    std::atomic<bool> m_bRecorded{false};
};

class CRecordDlg : public CDialog {
public:
    enum { IDD = 203 };
    enum {
        IDC_PANEL = 1011,    // placeholder of the sound panel
        IDC_NAME = 1240,
        IDC_IMPORT = 19162,
        IDC_NAME_LABEL = 19226,
    };
    enum { IDS_NO_SOUND = 2177, IDS_IMPORT_FILTER = 2382, IDS_IMPORT_TITLE = 2383 };

    explicit CRecordDlg(CWnd* pParent = NULL);
    ~CRecordDlg() override;

    CString m_strName;          // the name; also the file loaded at start
    CRecordSound m_sound;
    CAudioControlDlg m_audio;
    CString m_strImportPath;    // the imported file's full path
    CString m_strImportName;    // and its file name
    BOOL m_bRecorded = FALSE;
    BOOL m_bImported = FALSE;
    BOOL m_bNoImport = FALSE;   // hide the import button
    BOOL m_bNoName = FALSE;     // hide the name and its label
    CString m_strTitle;         // empty: the template's title

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnNameChange();
    afx_msg void OnImport();
    DECLARE_MESSAGE_MAP()
};

class CChoiceDlg : public CDialog {
public:
    enum { IDD = 775 };
    enum { IDC_YES = 19227, IDC_NO = 19229 };

    explicit CChoiceDlg(CWnd* pParent = NULL);

protected:
    afx_msg void OnYes();
    afx_msg void OnNo();
    DECLARE_MESSAGE_MAP()
};
