// The cover data of a fax send and its cover page.
#include "FaxHeader.h"

#include "Render.h"

#include "../OrbLink/Host.h"
#include "../OrbLink/LinkTypes.h"
#include "../Util/Bin.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"
#include "ScriptVoiceSpool.h"

#include <cstring>

namespace {

// Collects what a fax cover needs from the host and gives it out in two forms: a header record
// with a field map, and a rendered page file. The constructor goes from the job to its message,
// from there to the sender, and then to the sender's user properties. BuildCoverPage finds a
// template, turns it into a work file and has RenderCoverPage fill and render that. A lost link
// leaves either path as a thrown int, while other failures show as empty texts.
const UINT IDS_COVER_FROM = 2192;
const UINT IDS_COVER_FROM_NONE = 2193;
const UINT IDS_PRIORITY_NORMAL = 2251;
const UINT IDS_PRIORITY_URGENT = 2252;
const int kNoHostEvent = 8;

// A host call that failed for want of the link leaves as the no-host event;
// any other failure only leaves its properties empty.
void CheckLink(DWORD dw) {
    // Zero is success and passes. The thrown value is a plain int, so a handler has to catch int
    // to see it.
    if (dw != 0 && CVoiceSpool::IsLinkFailure(dw)) throw int(kNoHostEvent);
}

}  // namespace

CFaxHeader::CFaxHeader() { UpdateRecord(); }

CFaxHeader::CFaxHeader(CHost* pHost, const char* szJob, const char* szMailbox) : m_pHost(pHost) {
    m_strJob = szJob ? szJob : "";
    CString strSender;
    BOOL fUrgent = FALSE;
    // Without a host or a job, the mailbox itself is taken as the sender and there is no
    // recipient.
    if (pHost && !m_strJob.IsEmpty()) {
        CString strName;
        CheckLink(pHost->GetJobProps(m_strJob, {{RD_JOB_RECIPIENT, &m_strRecipientNumber},
                                                {RD_JOB_RECIPIENT_NAME, &strName}}));
        m_strRecipientName = CleanRecipientName(strName);
        CString strMsg;
        const DWORD dw = pHost->GetJobMessage(m_strJob, &strMsg);
        CheckLink(dw);
        // The message names the sender when there is one. If the lookup fails for a reason other
        // than the link, or gives an empty id, the job's own sender property is used instead.
        if (dw == 0 && !strMsg.IsEmpty()) {
            CheckLink(pHost->GetMessageProps(strMsg, {{RD_SENDER_NAME, &strSender},
                                                      {RD_MSG_SWITCH_08, &fUrgent},
                                                      {RD_MSG_STRING_03, &m_strSubject}}));
        } else {
            CheckLink(pHost->GetJobProps(m_strJob, {{RD_SENDER_NAME, &strSender}}));
        }
    } else {
        strSender = szMailbox ? szMailbox : "";
    }
    if (pHost && !strSender.IsEmpty()) {
        CString strFirst, strLast;
        // Starts at 1, the member's default, so a host call that succeeds without setting the
        // index still leaves 1.
        LONG lIndex = 1;
        const DWORD dw = pHost->GetUserProps(strSender, {{RD_COVER_TEXT_1, &m_strCoverText[0]},
                                                         {RD_COVER_TEXT_2, &m_strCoverText[1]},
                                                         {RD_COVER_TEXT_3, &m_strCoverText[2]},
                                                         {RD_COVER_TEXT_4, &m_strCoverText[3]},
                                                         {RD_INFO_STRING_0A, &strFirst},
                                                         {RD_DIRECTORY_NAME, &strLast},
                                                         {RD_INFO_STRING_23, &m_strSenderSF},
                                                         {RD_CALLBACK_NUMBER, &m_strSenderSP},
                                                         {RD_INFO_STRING_21, &m_strSenderSC},
                                                         {RD_FAX_ID, &m_strFaxId},
                                                         {RD_INFO_STRING_25, &m_strSenderSA},
                                                         {RD_INFO_STRING_20, &m_strSenderST},
                                                         {RD_COVER_INDEX, &lIndex},
                                                         {RD_COVER_PAGE, &m_strCoverPage}});
        // This is the last host call, and it comes before the field map is made. A throw from a
        // constructor skips the destructor, so a map that existed by now would not be freed.
        CheckLink(dw);
        if (dw == 0) m_lCoverIndex = lIndex;
        m_strSenderName.Format("%s %s", (const char*)strFirst, (const char*)strLast);
    }
    BuildFieldMap();
    // A cover index of 0 selects the second text; any other value, the default 1 included, selects
    // the first.
    m_strFrText = GetResString(m_lCoverIndex != 0 ? IDS_COVER_FROM : IDS_COVER_FROM_NONE);
    m_strPrText = GetResString(fUrgent ? IDS_PRIORITY_URGENT : IDS_PRIORITY_NORMAL);
    UpdateRecord();
}

CFaxHeader::~CFaxHeader() { FreeFieldMap(); }

void CFaxHeader::UpdateRecord() {
    // The record mirrors the members and does not follow them by itself: after a change to the
    // cover texts or the map, this has to run again.
    for (int i = 0; i < 4; ++i) m_record.coverText[i] = m_strCoverText[i];
    m_record.fields = m_pFieldMap;
}

BOOL CFaxHeader::BuildFieldMap() {
    // Dropping the old map first lets the method be called repeatedly without a leak.
    FreeFieldMap();
    try {
        m_pFieldMap = new CMapStringToString(10);
        // The table size has to be set while the map is still empty, so this comes before the
        // first SetAt.
        m_pFieldMap->InitHashTable(10);
        const struct {
            const char* szKey;
            const CString* pValue;
        } fields[] = {
            {"<<sn>>", &m_strSenderName},      {"<<sf>>", &m_strSenderSF},     {"<<sp>>", &m_strSenderSP},
            {"<<sc>>", &m_strSenderSC},        {"<<si>>", &m_strFaxId},        {"<<st>>", &m_strSenderST},
            {"<<rn>>", &m_strRecipientName},   {"<<rf>>", &m_strRecipientNumber}, {"<<fr>>", &m_strFrText},
            {"<<pr>>", &m_strPrText},          {"<<sj>>", &m_strSubject},
        };
        for (const auto& f : fields) m_pFieldMap->SetAt(f.szKey, *f.pValue);
    } catch (...) {
        // A half-filled map is not kept: the pointer and the record's copy of it go back to NULL,
        // and the caller gets FALSE.
        FreeFieldMap();
        UpdateRecord();
        return FALSE;
    }
    UpdateRecord();
    return TRUE;
}

void CFaxHeader::FreeFieldMap() {
    if (m_pFieldMap) {
        m_pFieldMap->RemoveAll();
        delete m_pFieldMap;
        m_pFieldMap = NULL;
    }
    // The record holds the same pointer, which would otherwise still refer to the deleted map.
    m_record.fields = NULL;
}

CString CFaxHeader::CleanRecipientName(const char* szName) {
    CString str = szName ? szName : "";
    str.TrimLeft();
    str.TrimRight();
    // The length test keeps a lone quote from counting as both ends. 'Desk' in quotes becomes
    // Desk, and of two pairs the inner one stays. Blanks were trimmed beforehand, so those inside
    // the quotes remain.
    if (str.GetLength() >= 2 && str[0] == '\'' && str[str.GetLength() - 1] == '\'') str = str.Mid(1, str.GetLength() - 2);
    return str;
}

CString CFaxHeader::CleanStationId(const char* szId) {
    CString str;
    // The limit counts kept characters, not those read, so dropped ones take up no room. Trimming
    // comes last and can make the result shorter than 20.
    for (const char* p = szId ? szId : ""; *p && str.GetLength() < 20; ++p)
        if (*p >= 0x20 && *p < 0x7F) str += *p;
    str.TrimLeft();
    str.TrimRight();
    return str;
}

CString CFaxHeader::GetInstallPath() {
    char sz[MAX_PATH + 1] = "";
    // The buffer is one byte longer than the size passed here, which leaves room for the final
    // zero set below even when the value fills it.
    DWORD cb = MAX_PATH;
    if (!ReadRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix", "Path", sz, &cb)) return CString();
    sz[MAX_PATH] = '\0';
    return CString(sz);
}

CString CFaxHeader::CoverTemplatePath(const char* szCoverPage) {
    // The name is a user property: a plain file name only, so that it can't
    // lead out of the COVER folder.
    if (!szCoverPage || !*szCoverPage || !IsSafeKeyName(szCoverPage) || std::strchr(szCoverPage, ':')) return CString();
    CString strInstall = GetInstallPath();
    if (strInstall.IsEmpty()) return CString();
    // A separator is added only if the path lacks one: "D:\Orb" and the name "Plain" give
    // "D:\Orb/COVER/Plain.rtf". Windows accepts both kinds of slash.
    if (strInstall.Right(1) != "/" && strInstall.Right(1) != "\\") strInstall += "/";
    return strInstall + "COVER/" + szCoverPage + ".rtf";
}

CString CFaxHeader::BuildCoverPage(int nPages) {
    DebugTrace("CFaxHeader::BuildCoverPage() \t Enter........");
    if (m_strJob.IsEmpty() || !m_pHost) return CString();
    CString strMsg, strTemplate;
    CBin body;
    FILETIME ftSubmit = {0, 0};
    const DWORD dwMsg = m_pHost->GetJobMessage(m_strJob, &strMsg);
    CheckLink(dwMsg);
    // This flag also decides who owns the template: a message's file is used up here, while an
    // installed one must survive.
    const BOOL fMessage = dwMsg == 0 && !strMsg.IsEmpty();
    if (fMessage) {
        const DWORD dw = m_pHost->GetMessageProps(strMsg, {{RD_SUBMIT_TIME, &ftSubmit},
                                                           {RD_BODY, &body},
                                                           {RD_MSG_FILE_11, &strTemplate}});
        CheckLink(dw);
        if (dw != 0) {
            DebugTrace("CFaxHeader::BuildCoverPage() ERROR: failed to obtain fax message's props!");
            // The failed call may still have delivered the template file, which nobody else would
            // remove.
            if (!strTemplate.IsEmpty()) ::DeleteFile(strTemplate);
            return CString();
        }
    } else {
        strTemplate = CoverTemplatePath(m_strCoverPage);
    }
    if (strTemplate.IsEmpty()) return CString();

    CString strWork = GetUniqueFileName(".rtf");
    if (strWork.IsEmpty()) {
        // Without a message, strTemplate is the installed file itself, so it must not be deleted.
        if (fMessage) ::DeleteFile(strTemplate);
        return CString();
    }
    SYSTEMTIME st;
    if (fMessage) {
        // The message's template is the host's temporary copy: it becomes
        // the work file.
        ::DeleteFile(strWork);
        // MoveFile does not overwrite, which is why the work name was cleared just before.
        if (!::MoveFile(strTemplate, strWork)) {
            ::DeleteFile(strTemplate);
            return CString();
        }
        DebugTrace("CFaxHeader::BuildCoverPage() message body length = %i.", (int)body.GetSize());
        // The page shows when the message was submitted, turned from UTC into local time. Without
        // a message it shows the present time.
        FILETIME ftLocal;
        ::FileTimeToLocalFileTime(&ftSubmit, &ftLocal);
        ::FileTimeToSystemTime(&ftLocal, &st);
    } else {
        ::GetLocalTime(&st);
        // The installed template is copied, not moved, and FALSE lets the copy replace a file
        // already under the work name.
        if (!::CopyFile(strTemplate, strWork, FALSE)) {
            ::DeleteFile(strWork);
            return CString();
        }
    }
    // The body goes onto the page as text: it ends at its first zero byte.
    DWORD cbBody = body.GetSize();
    const BYTE* pbBody = body.GetBuffer();
    if (pbBody) {
        // A body of five bytes, "Hi", a zero and two more, is cut to a length of 2. With no zero
        // byte the whole size counts.
        const void* pZero = std::memchr(pbBody, 0, cbBody);
        if (pZero) cbBody = DWORD(static_cast<const BYTE*>(pZero) - pbBody);
    }
    // The work file is deleted next whether or not the rendering succeeded.
    CString strOut = RenderCoverPage(strWork, st, pbBody, cbBody, nPages);
    ::DeleteFile(strWork);
    return strOut;
}

CString CFaxHeader::RenderCoverPage(const char* szTemplate, const SYSTEMTIME& stLocal, const BYTE* pbBody,
                                    DWORD cbBody, int nPages) {
    DebugTrace("CFaxHeader::BuildCoverPage() \t CoverPage template = %s", szTemplate);
    char szDate[260] = "", szTime[260] = "";
    ::GetDateFormat(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, &stLocal, NULL, szDate, sizeof szDate);
    ::GetTimeFormat(LOCALE_SYSTEM_DEFAULT, TIME_NOSECONDS, &stLocal, NULL, szTime, sizeof szTime);
    CString strPages;
    // The cover counts as a page: three fax pages print as "4".
    strPages.Format("%d", nPages + 1);

    CRtfRender render;
    BOOL f = render.Open();
    // The number in a row, not its position, picks the field. The rows point into the members and
    // local texts, so none of these may change until the loop is done.
    const struct {
        int nField;
        const char* szText;
    } fields[] = {
        {0, m_strSenderName}, {1, m_strSenderSF},      {2, m_strSenderSP},         {3, m_strSenderSC},
        {15, m_strSenderSA},  {4, m_strFaxId},         {5, m_strSenderST},         {6, m_strRecipientName},
        {7, m_strRecipientNumber}, {9, szTime},        {8, szDate},                {10, strPages},
        {12, m_strFrText},    {13, m_strPrText},       {14, m_strSubject},
    };
    // After the first failure f stays FALSE and no further field is set.
    for (const auto& fld : fields) f = f && render.SetField(fld.nField, fld.szText);
    // The body is passed with its length and is optional: an empty one sets no field and is no
    // failure.
    if (f && pbBody && cbBody) f = render.SetFieldData(16, pbBody, cbBody);
    if (!f) {
        render.Abort();
        // Abort is followed by removing the renderer's own file, if it had got as far as naming
        // one.
        if (!render.m_strFile.IsEmpty()) ::DeleteFile(render.m_strFile);
        return CString();
    }
    f = render.Close();
    CString strOut = GetUniqueFileName("CoverPage.DCX");
    DebugTrace("CFaxHeader::BuildCoverPage() \t Done.");
    // Rendering needs both a successful Close and an output name.
    if (f && !strOut.IsEmpty()) f = render.Render(szTemplate, strOut);
    // A failed rendering may leave a partial file under the output name, so it is removed and ""
    // returned. On success the file stays, and deleting it is up to the caller.
    if (!f || strOut.IsEmpty()) {
        if (!strOut.IsEmpty()) ::DeleteFile(strOut);
        strOut.Empty();
    }
    return strOut;
}
