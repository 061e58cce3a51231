// CSetFileXferProtocolSheet: the property sheet of the transfer protocols'
// options (ASCII, Kermit, Ymodem, YmodemG and Zmodem pages). The Send File
// and Receive File dialogs each embed one, fill its pages from the
// controller's options and copy them back when the sheet ends with OK.
#pragma once

#include "Controller.h"

#include <afxcmn.h>
#include <afxdlgs.h>

enum {
    IDD_XFER_ASCII = 183,
    IDD_XFER_KERMIT = 184,
    IDD_XFER_YMODEM = 185,
    IDD_XFER_YMODEMG = 186,
    IDD_XFER_ZMODEM = 165,
};

// Texts of the transfer dialogs and the sheet.
enum {
    IDS_SELECT_SEND_FILE = 61230,
    IDS_SELECT_FOLDER = 61231,
    IDS_XFER_SETTING_TITLE = 61232,
    IDS_XFER_SENDING = 61233,
    IDS_XFER_RECEIVING = 61234,
    IDS_XFER_WAITING = 61235,
};

// The page indexes of the sheet.
enum { XFER_PAGE_ASCII = 0, XFER_PAGE_KERMIT = 1, XFER_PAGE_YMODEM = 2, XFER_PAGE_YMODEMG = 3, XFER_PAGE_ZMODEM = 4 };

// The Zmodem page's bounds of the maximum-errors number.
enum { ZMODEM_MAX_ERRORS_LIMIT = 1000 };

class CSetASCIIFilePage : public CPropertyPage {
public:
    CSetASCIIFilePage() : CPropertyPage(IDD_XFER_ASCII) {}
    int m_bStripLineFeeds = 0;
    int m_bRecurse = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetKermitPage : public CPropertyPage {
public:
    CSetKermitPage() : CPropertyPage(IDD_XFER_KERMIT) {}
    int m_nDataType = -1;  // 0 ASCII characters, 1 binary data
    int m_bRecurse = 0;
    int m_bStripPath = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetYmodemPage : public CPropertyPage {
public:
    CSetYmodemPage() : CPropertyPage(IDD_XFER_YMODEM) {}
    int m_bRecurse = 0;
    int m_bStripPath = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetYmodemGPage : public CPropertyPage {
public:
    CSetYmodemGPage() : CPropertyPage(IDD_XFER_YMODEMG) {}
    int m_bRecurse = 0;
    int m_bStripPath = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetZmodemPage : public CPropertyPage {
public:
    CSetZmodemPage() : CPropertyPage(IDD_XFER_ZMODEM) {}
    int m_bAutoDownload = 0;
    int m_nMaxErrors = 0;
    int m_nOverwrite = -1;
    int m_bRecurse = 0;
    int m_bResume = 0;
    int m_bStripPath = 0;
    int m_nWindow = -1;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnMaxErrorsChange();
    DECLARE_MESSAGE_MAP()
};

class CSetFileXferProtocolSheet : public CPropertySheet {
public:
    explicit CSetFileXferProtocolSheet(UINT nIDCaption, CWnd* pParentWnd = NULL, UINT iSelectPage = 0);
    explicit CSetFileXferProtocolSheet(LPCSTR pszCaption, CWnd* pParentWnd = NULL, UINT iSelectPage = 0);

    // The page of a protocol index of the controller, or -1 (the Xmodem
    // family, and anything that is no protocol, has none).
    static int PageOfProtocol(int protocol);

    // All sixteen options into the pages, and back. Values out of a page's
    // range go in as the page's "nothing chosen" (-1 for lists and the radio
    // group, 0 for check boxes, the nearest bound for the errors number).
    void LoadOptions(const ProtocolOptions& options);
    void SaveOptions(ProtocolOptions& options) const;

    // The sheet over `options` on the page of `protocol` (the ASCII page
    // when it has none), titled with the program's caption for it: IDOK
    // copies every page back into `options`; anything else changes nothing.
    INT_PTR RunFor(int protocol, ProtocolOptions& options);

    CSetASCIIFilePage m_ASCIIPage;
    CSetKermitPage m_KermitPage;
    CSetYmodemPage m_YmodemPage;
    CSetYmodemGPage m_YmodemGPage;
    CSetZmodemPage m_ZmodemPage;

private:
    void AddPages();
};
