// The cover data of one fax send: who sends (the sender's user properties),
// to whom (the job), the subject and body (the fax message). Its fields fill
// the cover-page template, which faxrender turns into the DCX page sent
// first, and its header record (the four cover texts and the field map) goes
// to the fax library with the send block.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <windows.h>

#include "orbfax.h"

class CHost;

class CFaxHeader : public CObject {
public:
    // An empty header (no job, no sender): fields are set by the caller.
    CFaxHeader();
    // The cover data of a job, or, without a job (NULL or ""), of the
    // mailbox's own fax-back. Missing properties leave their fields empty.
    // Host calls that fail for the link throw the no-host event.
    CFaxHeader(CHost* pHost, const char* szJob, const char* szMailbox);
    ~CFaxHeader() override;
    CFaxHeader(const CFaxHeader&) = delete;
    CFaxHeader& operator=(const CFaxHeader&) = delete;

    // Frees an old map and builds the field map from the members as they
    // are now; FALSE when it can't be made.
    BOOL BuildFieldMap();
    void FreeFieldMap();

    // The path of the rendered cover page (a new temporary DCX), "" when
    // there is none: no job, no template, or the renderer failed.
    CString BuildCoverPage(int nPages);
    // The rendering step of BuildCoverPage: fills the fields from the
    // members, the page time and the body, and renders szTemplate (a work
    // copy the caller owns) into a new temporary DCX. "" on failure.
    CString RenderCoverPage(const char* szTemplate, const SYSTEMTIME& stLocal, const BYTE* pbBody, DWORD cbBody,
                            int nPages);

    // The record handed to the fax library (valid while this object lives).
    const ORBFAX_HEADER* HeaderRecord() const { return &m_record; }
    const CMapStringToString* FieldMap() const { return m_pFieldMap; }

    // A recipient name with blanks trimmed and one pair of enclosing single
    // quotes removed.
    static CString CleanRecipientName(const char* szName);
    // A station id as the fax library may send it: printable ASCII only
    // (others left out), at most 20 characters, blanks trimmed.
    static CString CleanStationId(const char* szId);
    // The install folder (HKLM "SOFTWARE\NorvelTelvix" "Path"), "" when
    // unreadable.
    static CString GetInstallPath();
    // The template of a cover page name: <install>/COVER/<name>.rtf; "" when
    // the name is empty or no plain file name, or there is no install path.
    static CString CoverTemplatePath(const char* szCoverPage);

    CString m_strJob;
    CString m_strCoverText[4];
    CString m_strSenderName;  // <<sn>>
    CString m_strSenderSF;    // <<sf>>
    CString m_strSenderSP;    // <<sp>>
    CString m_strSenderSC;    // <<sc>>
    CString m_strSenderSA;    // <<sa>>
    CString m_strFaxId;       // <<si>>, the local station id
    CString m_strSenderST;    // <<st>>
    CString m_strRecipientName;    // <<rn>>
    CString m_strRecipientNumber;  // <<rf>>
    CString m_strFrText;      // <<fr>>
    CString m_strPrText;      // <<pr>>
    CString m_strSubject;     // <<sj>>
    CString m_strCoverPage;
    LONG m_lCoverIndex = 1;

private:
    void UpdateRecord();

    CHost* m_pHost = NULL;
    ORBFAX_HEADER m_record = {};
    CMapStringToString* m_pFieldMap = NULL;
};
