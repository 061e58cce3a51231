// The Com Setting sheet: the Com Port page (buffer sizes, baud rate, data
// bits, parity, stop bits, handshaking) and the Modem page (the modem's
// texts, shown only). The pages exchange values with their controls; the
// opening command copies the controller's settings in and, on OK, the Com
// Port page's values back. The port itself takes them the next time it opens.
#pragma once

#include "Controller.h"

#include <afxdlgs.h>

enum {
    IDD_SET_COMM = 171,
    IDC_COMM_RXBUFFER = 1090,
    IDC_COMM_TXBUFFER = 1091,
    IDC_COMM_BAUD = 1092,
    IDC_COMM_DATABITS = 1093,
    IDC_COMM_PARITY = 1094,
    IDC_COMM_STOPBITS = 1095,
    IDC_COMM_HANDSHAKE = 1081,  // first of four radio buttons

    IDD_SET_MODEM = 170,
    IDC_MODEM_TYPE = 1096,
    IDC_MODEM_ANSWER = 1098,
    IDC_MODEM_HANGUP = 1081,
    IDC_MODEM_INIT = 1082,
    IDC_MODEM_PREFIX = 1097,
    IDC_MODEM_SUFFIX = 1080,
    IDC_MODEM_VOICE = 1083,

    IDS_COM_SETTING = 61270,
};

class CSetCommPage : public CPropertyPage {
public:
    CSetCommPage();
    CString m_strRxBuffer, m_strTxBuffer, m_strBaud, m_strDataBits, m_strParity, m_strStopBits;
    int m_nHandshake = -1;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetModemPage : public CPropertyPage {
public:
    CSetModemPage();
    CString m_strAnswer, m_strHangUp, m_strInit, m_strPrefix, m_strSuffix, m_strVoiceSuffix;
    CString m_strModemName;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
};

class CSetCommSheet : public CPropertySheet {
public:
    CSetCommSheet(LPCSTR caption, CWnd* pParent = NULL);
    CSetCommPage m_pageComm;
    CSetModemPage m_pageModem;
};

// Fills the pages from the controller.
void FillCommSheet(CSetCommSheet& sheet, const CConnectionController& c);
// Takes the Com Port page's values into the controller: a value that is
// not one the port can use (not chosen from its list) leaves the setting as
// it was.
void StoreCommSheet(const CSetCommSheet& sheet, CConnectionController& c);
// The sheet as the Devices page's Configure shows it for a COM port:
// IDOK when its values were taken.
int RunCommSettings(CWnd* parent, CConnectionController& c = g_Controller);
