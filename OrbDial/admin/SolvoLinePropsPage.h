// The lines page of the administration sheet: per line of the attendant
// "Default", what the attendant may do on it (out of what the line can do)
// and the fax class of its fax modem.
#pragma once

#include <afxdlgs.h>
#include <afxcoll.h>

#include <Bin.h>

class CHost;

// The attendant of a single-machine system.
#define ADMIN_ATTENDANT "Default"

// Fax classes a modem offers (high word of the configuration's second 32-bit
// word) and the class chosen for the line (its low word).
#define FAX_CLASS_1 0x0001
#define FAX_CLASS_2 0x0002
#define FAX_CLASS_20 0x0004

struct CLineRecord {
    CString strLineId;
    CString strName;
    LONG lDevCaps = 0;   // what the line can do
    LONG lCaps = 0;      // what the attendant may do
    LONG lFaxClass = 0;  // low word of the configuration's second word
    CBin binFaxConfig;   // the fax library's configuration, kept as it is

    // Configuration data: at least the two 32-bit words the page reads.
    BOOL HasFaxConfig() const;
    ULONG OfferedClasses() const;
    // Puts lFaxClass into the low word of the second word (high word kept).
    void StoreFaxClass();
};

class CSolvoLinePropsPage : public CPropertyPage {
    DECLARE_DYNAMIC(CSolvoLinePropsPage)
public:
    enum { IDD = 254 };

    CSolvoLinePropsPage();
    ~CSolvoLinePropsPage() override;

    // Reads every line of the attendant; a line that cannot be read (or whose
    // id is no safe key name) is left out silently.
    void LoadFromHost(CHost* pHost);
    // Writes every line when the page was changed (the first failure shows
    // message 2182 and ends it), then frees the records.
    void SaveToHost(CHost* pHost);
    void FreeLines();

    int m_nFaxClass;  // combo 1254 by index
    BOOL m_bAnswerVoice;   // 1253
    BOOL m_bReceiveFax;    // 1252
    BOOL m_bDeliverVoice;  // 1259
    BOOL m_bSendFax;       // 1257
    BOOL m_bPager;         // 1258
    int m_nModified;
    int m_nLineShown;
    CPtrArray m_aLines;  // CLineRecord*
    CListBox m_listLines;       // 1255
    CComboBox m_comboFaxClass;  // 1254

    CLineRecord* Line(int i) const { return static_cast<CLineRecord*>(m_aLines[i]); }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL OnApply() override;

    afx_msg void OnModified();
    afx_msg void OnLineChange();
    afx_msg void OnFaxSettings();
    DECLARE_MESSAGE_MAP()

    void ShowLine(int i);
    void StoreLine(int i);
};
