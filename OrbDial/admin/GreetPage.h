// The greetings page: a mailbox's recorded prompts, played and re-recorded
// on the sound panel, new ones recorded through the record dialog, deleted,
// and one of them chosen as the greeting. Nothing reaches the host before the
// sheet is saved.
#pragma once

#include "RecordDlg.h"
#include "UserPages.h"
#include "WizPicture.h"

#include <map>
#include <memory>

// The prompt list: the greeting's item in bold.
class CGreetList : public CListBox {
public:
    const CString* m_pGreeting = nullptr;
    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
};

class CGreetPage : public CUserPage {
    DECLARE_DYNAMIC(CGreetPage)
public:
    enum {
        IDC_RECORD = 19166,
        IDC_DELETE = 19167,
        IDC_SET_GREETING = 19168,
        IDC_PROMPTS = 19169,
        IDC_PANEL = 19175,
    };
    enum { IDS_NO_PROMPT = 2266, IDS_NO_PROMPTS = 20121, IDS_NO_GREETING = 20122, IDS_DELETE_GREETING = 20123 };

    explicit CGreetPage(int bWizard);
    ~CGreetPage() override;

    void LoadFromHost(CHost* pHost, const char* szUser) override;
    BOOL SaveToHost(CHost* pHost, CString& strUser) override;

    typedef std::map<CString, std::unique_ptr<CSound>> SoundMap;

    CString m_strGreeting;
    CWnd m_panelPlace;
    CGreetList m_list;
    CButton m_delete;
    CString m_strSelected;
    CWizPicture m_picture;
    CStringArray m_removed;
    SoundMap m_loaded;   // as read from the host and not changed since
    SoundMap m_changed;  // new or re-recorded
    CRecordSound m_panelSound;
    CAudioControlDlg m_audio;

    // The record dialog's run (tests replace it): IDOK with the name and sound.
    virtual INT_PTR RunRecordDialog(CRecordDlg& dlg) { return dlg.DoModal(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    LRESULT OnWizardBack() override;

    afx_msg void OnRecord();
    afx_msg void OnDelete();
    afx_msg void OnSetGreeting();
    afx_msg void OnSelChange();
    DECLARE_MESSAGE_MAP()

    void StorePending();
    void Refresh();
    // The prompt's sound, taken out of the loaded map into the changed one.
    CSound* ChangedSound(const CString& strName);
    CSound* FindSound(const CString& strName);

    // The prompt whose sound the panel holds (empty: none).
    CString m_strPanelName;
};
