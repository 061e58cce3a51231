// Menus of the call scripts: the menu player, message playback, the
// directory, number entry, the mailbox owner's states, fax-on-demand and
// voice-on-demand.
#include "Script.h"

#include "DynamicLine.h"
#include "OrbAttnMain.h"
#include "../OrbLink/Host.h"
#include "../OrbLink/User.h"
#include "../Util/Util.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Replays a menu. PlayMenu tests this key before it looks at the items, so an item bound to '0'
// would never be reached in a menu that passes it.
const char kRepeatKey = '0';
// Counts only missing and unknown keys. A replay asked for with the repeat key costs no try.
const int kMenuTries = 3;

// Prompt ids, by where they play.
enum {
    P_AFTER_ITEM = 100,
    P_FAX_COUNT_JOIN = 176,
    P_SETTINGS_PASSWORD = 182,
    P_OWNER_SETTINGS = 183,
    P_MSG_DELETE = 186,
    P_PRESS_POUND = 189,
    P_PASSWORD_FIRST = 190,
    P_EXIT = 191,
    P_OWNER_ALL_VOICE = 194,
    P_OWNER_NEW_FAX = 195,
    P_OWNER_NEW_VOICE = 196,
    P_BACK = 197,
    P_MENU_INTRO = 201,
    P_LIST_LIST = 208,
    P_DELETED = 212,
    P_NEW_FAXES = 215,
    P_NEW_HEADER = 216,
    P_NEW_HEADER_NAME = 217,
    P_NEW_VOICE = 218,
    P_NO_MESSAGES = 219,
    P_OLD_HEADER = 224,
    P_OLD_HEADER_NAME = 225,
    P_PASSWORD_CHANGED = 227,
    P_PASSWORDS_DIFFER = 228,
    P_PASSWORD_SECOND = 230,
    P_DIRECTORY_LETTERS = 232,
    P_DEFAULT_GREETING = 246,
    P_PRESS = 250,
    P_NUMBER_REPEATED_AFTER = 251,
    P_LIST_READ = 252,
    P_MSG_READ = 253,
    P_RECEIVED_AT = 254,
    P_FAXBACK_REFUSED = 255,
    P_FAXBACK_ACCEPTED = 256,
    P_LIST_FIRST = 257,
    P_LIST_LAST = 258,
    P_MSG_NEXT = 259,
    P_MSG_PREV = 260,
    P_FAX_NUMBER_FIRST = 269,
    P_DIRECTORY_NO_MATCH = 270,
    P_NO_PREV = 271,
    P_NO_NEXT = 272,
    P_ALL_VOICE = 278,
    P_COUNT_INTRO = 281,
    P_NUMBER_REPEATED = 283,
    P_PASSWORD_EMPTY = 284,
    P_NOTHING_ENTERED = 285,
    P_INVALID = 286,
    P_OWNER_ALL_FAX = 289,
    P_ALL_FAXES = 290,
    P_FOD_GREETING = 291,
    P_VOD_GREETING = 292,
    P_NO_DOCS = 293,
    P_DOC_COUNT_BEFORE = 294,
    P_DOC_COUNT_AFTER = 295,
    P_DOC_CATALOG = 296,
    P_DOC_ENTER_CODE = 297,
    P_DOC_LIST = 298,
    P_DOC_EXIT = 299,
    P_DOC_SEND = 300,
    P_SELECTED_BEFORE = 301,
    P_SELECTED_AFTER = 302,
    P_BEFORE_CODE = 303,
    P_REPEAT_ITEM = 305,
    P_DOC_MAILBOX_OWNER = 313,
    P_FAX_NUMBER_TRY = 322,
    P_NUMBER_CANCELLED = 323,
    P_PASSWORD_AGAIN = 324,
    P_PASSWORD_TOO_LONG = 325,
    P_NUMBER_TOO_LONG = 328,
    P_DOC_ENTER_MORE = 329,
};

// Message status bit of a message not yet heard; statuses and media of the
// owner's lists.
const LONG kStatusNew = 8;
const LONG kStatusAll = 0x11111111;
const LONG kMediaVoice = 1;
// Also serves as the media type of the job that PrepareFaxBackJob creates.
const LONG kMediaFax = 2;

// Limits handed to GatherDigits. A fax number or password that fills its limit is refused as too
// long, so at most 32 digits of a number and 8 of a password are accepted. A code has no such
// check; KeyedCode judges it by value instead.
const int kMaxNumberKeys = 33;
const int kMaxPasswordKeys = 9;
const int kMaxCodeKeys = 10;

// PlayMenu speaks the items in table order and matches them by key, so reordering rows changes
// what the caller hears but not what a key does. Keys must be unique within a table, because the
// first match wins.
const SMenuItem kMsgListMenu[] = {
    {'1', P_LIST_LIST, &CScriptIn::OnListMsgs},     {'2', P_LIST_READ, &CScriptIn::OnReadMsgs},
    {'3', P_LIST_FIRST, &CScriptIn::OnFirstMsg},    {'4', P_LIST_LAST, &CScriptIn::OnLastMsg},
    {'9', P_BACK, &CScriptIn::OnOwnerMenu},         {'*', P_EXIT, &CScriptIn::OnExitRemoteAccess},
};
const SMenuItem kMsgMenu[] = {
    {'1', P_MSG_READ, &CScriptIn::OnReadMsg}, {'2', P_MSG_DELETE, &CScriptIn::OnDeleteMsg},
    {'3', P_MSG_NEXT, &CScriptIn::OnNextMsg}, {'4', P_MSG_PREV, &CScriptIn::OnPrevMsg},
    {'9', P_BACK, &CScriptIn::OnOwnerMenu},   {'*', P_EXIT, &CScriptIn::OnExitRemoteAccess},
};
const SMenuItem kSettingsMenu[] = {
    {'1', P_SETTINGS_PASSWORD, &CScriptIn::OnChangePassword},
    {'9', P_BACK, &CScriptIn::OnOwnerMenu},
    {'*', P_EXIT, &CScriptIn::OnExitRemoteAccess},
};
const SMenuItem kVodMenu[] = {
    {'1', P_DOC_ENTER_CODE, &CScriptIn::OnVODEnterCode},
    {'2', P_DOC_LIST, &CScriptIn::OnVODList},
    {'*', P_DOC_EXIT, &CScriptIn::OnSelectExt},
};

// Takes the array by reference so that its length is deduced. A pointer does not compile here,
// which is why menus built at run time pass their own count.
template <size_t N>
constexpr int CountOf(const SMenuItem (&)[N]) {
    return (int)N;
}

void TraceState(const char* szName) {
    DebugTrace("CScriptIn::%s()", szName);
    DebugTrace("----------------------------------------------------------------");
}

// Keys up to the first '#'.
CString CutAtPound(const CString& str) {
    // "12#3" gives "12", a lone "#" gives an empty string, and keys without '#' come back whole.
    int n = str.Find('#');
    return n < 0 ? str : str.Left(n);
}

// A sound counts only if it has both a format and data. PlayMessage then falls back to a header
// without a name, and PlayDirectory skips the mailbox.
BOOL HasContent(CSound& snd) { return snd.GetFormat() != NULL && snd.GetDataSize() > 0; }

// A document code keyed by the caller; 0 (no document) for keys that are no
// positive number that fits.
int KeyedCode(const CString& strKeys) {
    // Parsing in 64 bits lets ten keys be range-checked before the cast: "9999999999" exceeds
    // 2147483647 and gives 0. "0" and an empty string give 0 as well, so a caller cannot key code
    // 0, which OnFODCatalog reserves for the catalog.
    long long n = strtoll(CutAtPound(strKeys), NULL, 10);
    return (n > 0 && n <= 0x7FFFFFFF) ? (int)n : 0;
}

BOOL ArrayContains(const CStringArray& a, const CString& s) {
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        if (a[i] == s) return TRUE;
    return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
// The directory's array

BOOL CDirectoryArray::Less(const SDirectoryEntry& a, const SDirectoryEntry& b) const {
    // Names compare without regard to case. Extensions compare as numbers, so "9" sorts before
    // "10"; an empty extension counts as 0 and comes ahead of the positive ones.
    if (m_fByName) return a.strName.CompareNoCase(b.strName) < 0;
    return strtoll(a.strExtension, NULL, 10) < strtoll(b.strExtension, NULL, 10);
}

// Null arguments become empty strings, so the comparison always has strings to work on.
void CDirectoryArray::Add(const char* szUser, const char* szName, const char* szExtension) {
    SDirectoryEntry e;
    e.strUser = szUser ? szUser : "";
    e.strName = szName ? szName : "";
    e.strExtension = szExtension ? szExtension : "";
    // The binary search relies on m_entries being sorted by the same rule already, so entries must
    // go in through this ordering. upper_bound places an equal entry after the existing ones,
    // which keeps equal names or extensions in the order they were added.
    auto it = std::upper_bound(m_entries.begin(), m_entries.end(), e,
                               [this](const SDirectoryEntry& x, const SDirectoryEntry& y) { return Less(x, y); });
    m_entries.insert(it, e);
}

// ---------------------------------------------------------------------------
// Menus and playback

SState CScriptIn::PlayMenu(const SMenuItem* pItems, int nCount, char chRepeatKey, int nIntroPrompt) {
    // Returns the state of the chosen item without running it; the handler is only wrapped in an
    // SState for whoever drives the script. An nIntroPrompt of 0 means no introduction, and a
    // chRepeatKey of 0 means no repeat key.
    SetCallState(CCallScreen::CSS_PLAYGREETING);
    int nTries = 0;
    while (nTries < kMenuTries) {
        // The whole menu is queued anew for each round, since both a replay and a wrong key lead
        // back here. Whatever a caller of PlayMenu has queued must be played before the call, as
        // OnOwnerMenu does with its counts.
        ResetQueue();
        if (nIntroPrompt != 0) AddPrompts("%A", nIntroPrompt);
        for (int i = 0; i < nCount; ++i)
            AddPrompts("%A %A %A %A", (int)pItems[i].nPromptId, P_PRESS, DigitPrompt((char)pItems[i].chKey),
                       P_AFTER_ITEM);
        if (chRepeatKey != 0) AddPrompts("%A %A %A", P_REPEAT_ITEM, P_PRESS, DigitPrompt(chRepeatKey));
        Play(FALSE);
        CString strKey = GatherDigits(1);
        if (!strKey.IsEmpty()) {
            char ch = strKey[0];
            // Goes round again without touching nTries, so the caller may replay the menu as often
            // as wanted.
            if (chRepeatKey != 0 && ch == chRepeatKey) continue;
            for (int i = 0; i < nCount; ++i)
                if ((char)pItems[i].chKey == ch) return SState(pItems[i].pfnNext);
        }
        // Reached both when no key came and when the key fits no item. After the third such round
        // the prompt still plays, and then the call moves on to OnBye.
        PlayPrompts("%A", P_INVALID);
        ++nTries;
    }
    return SState(&CScriptIn::OnBye);
}

int CScriptIn::PlayMessage(const char* szMsgId, BOOL fWithBody) {
    SetCallState(CCallScreen::CSS_PLAYMESSAGE);
    DebugTrace("CScriptIn::PlayMessage( '%s' )", szMsgId);
    CHost* pHost = HostLink();
    FILETIME ftSubmit = {0, 0};
    CSound sndName;
    LONG lStatus = 0;
    // The status is asked for only if the properties could be read; a failure of either gives -1.
    // The list loops treat -1 as a reason to go on, so one unreadable message does not end the
    // reading of a list.
    DWORD dw = pHost->GetMessageProps(szMsgId, {{RD_SUBMIT_TIME, &ftSubmit}, {RD_MSG_BINARY_0D, &sndName}});
    if (dw == 0) dw = pHost->GetMessageStatus(szMsgId, m_strUserName, &lStatus);
    if (dw != 0) {
        DebugTrace("CScriptIn::PlayMsgProps( '%s' )\tERROR - cannot get message props", szMsgId);
        return -1;
    }
    BOOL fNew = (lStatus & kStatusNew) != 0;
    ResetQueue();
    // The %S prompts are given the address of a CSound, so sndName has to stay alive until Play
    // below has returned.
    if (HasContent(sndName))
        AddPrompts("%A %S", fNew ? P_NEW_HEADER_NAME : P_OLD_HEADER_NAME, &sndName);
    else
        AddPrompts("%A", fNew ? P_NEW_HEADER : P_OLD_HEADER);
    AddPrompts("%A %Tf", P_RECEIVED_AT, &ftSubmit);

    // Declared outside the block that fills it because the queue holds its address until Play
    // runs.
    CSound sndBody;
    if (fWithBody) {
        CString strWave;
        if (pHost->GetMessageProps(szMsgId, {{RD_WAVE_FILE, &strWave}}) == 0 && !strWave.IsEmpty()) {
            if (sndBody.Load(strWave))
                AddPrompts("%S", &sndBody);
            else
                DebugTrace("CScriptIn::PlayMessage( '%s' )\tERROR - cannot load %s", szMsgId, (const char*)strWave);
            // The file is removed whether or not it could be loaded; from here on only sndBody is
            // used.
            DeleteFile(strWave);
        }
        // Clears the new bit and keeps the others: a status of 9 becomes 9 & ~8 = 1. Playing the
        // header alone, as OnListMsgs and OnMsgMenu do, leaves the message new.
        if (fNew) pHost->SetMessageStatus(szMsgId, m_strUserName, lStatus & ~kStatusNew);
    }

    int r = Play(FALSE);
    char ch = 0;
    // '*' and '#' mean "skip this message": the key is taken here and an eeDigit result is turned
    // into -1, so the list loops go on to the next message. With another key the eeDigit result
    // stands, which ends those loops.
    if (m_pCall != NULL && m_pCall->GetDigit(ch, FALSE) && (ch == '*' || ch == '#')) {
        m_pCall->GetDigit(ch, TRUE);
        SetCallState(CCallScreen::CSS_USERREPLIED, (LONG)ch);
        if (r == eeDigit) r = -1;
    }
    return r;
}

BOOL CScriptIn::PlayDirectory() {
    CHost* pHost = HostLink();
    BOOL fDirectory = TRUE, fByName = TRUE, fByLetters = FALSE;
    // The result is not checked, so a property that is not filled in keeps its preset: directory
    // on, sorted by name, no letter search.
    pHost->GetSystemProps({{RD_SYS_DIRECTORY, &fDirectory},
                           {RD_SYS_DIRECTORY_BY_NAME, &fByName},
                           {RD_SYS_DIRECTORY_BY_LETTERS, &fByLetters}});
    // A directory that is switched off gives TRUE, just like one that was announced. FALSE comes
    // only after three rounds in which no mailbox could be announced.
    if (!fDirectory) return TRUE;

    SetCallState(CCallScreen::CSS_PLAYGREETING);
    CStringArray users;
    pHost->GetAllUsers(&users);

    for (int nRound = 0; nRound < 3; ++nRound) {
        CString strKeys;
        if (fByLetters) {
            PlayPrompts("%A", P_DIRECTORY_LETTERS);
            strKeys = GatherDigits(3);
        }
        CDirectoryArray entries(fByName);
        for (INT_PTR i = 0; i < users.GetSize(); ++i) {
            // The user id stands in for a missing directory name, so sorting and the letter search
            // always have something to work with. The check after the call covers a name that
            // comes back empty.
            CString strName = users[i], strExt;
            HostLink()->GetUserProps(users[i], {{RD_DIRECTORY_NAME, &strName}, {RD_EXTENSION, &strExt}});
            if (strName.IsEmpty()) strName = users[i];
            if (fByLetters) {
                // The first three characters of the name are turned into keypad digits and must
                // equal the keys in full. Two keys therefore do not match a name that gives three
                // digits.
                CString strLetters = strName.Left(3);
                KeypadDigits(strLetters);
                if (strLetters != strKeys) continue;
            }
            entries.Add(users[i], strName, strExt);
        }

        int nAnnounced = 0;
        for (int i = 0; i < entries.GetSize(); ++i) {
            const SDirectoryEntry& e = entries[i];
            // The extension is what the caller is told to press, so an entry without one is of no
            // use. Mailboxes skipped here or for lack of a recorded name do not count as
            // announced.
            if (e.strExtension.IsEmpty()) {
                DebugTrace("CScriptIn::PlayDirectory()\tERROR - Missing extension number for mail box %s",
                           (const char*)e.strUser);
                continue;
            }
            CSound sndName;
            HostLink()->GetUserProps(e.strUser, {{RD_RECORDED_NAME, &sndName}});
            if (!HasContent(sndName)) {
                DebugTrace("CScriptIn::PlayDirectory()\tERROR - Missing recorded message for mail box %s",
                           (const char*)e.strUser);
                continue;
            }
            // Counted before the prompt plays, so that a key pressed during the very first entry
            // still makes the directory a success.
            ++nAnnounced;
            int r = PlayPrompts("%S %A %Ds", &sndName, P_PRESS, (const char*)e.strExtension);
            // Results other than -1 and eeWave, such as a key press, end the list. OnListMsgs and
            // OnReadMsgs use the same test.
            if (r != -1 && r != eeWave) break;
        }
        if (nAnnounced > 0) return TRUE;
        if (fByLetters) PlayPrompts("%A", P_DIRECTORY_NO_MATCH);
    }
    return FALSE;
}

CString CScriptIn::EnterNumber() {
    // Returns the confirmed number, or an empty string if the caller cancels or uses up three
    // tries. The two cases look the same to whoever calls this.
    PlayPrompts("%A", P_FAX_NUMBER_FIRST);
    int nTries = 0;
    while (nTries < 3) {
        PlayPrompts("%A %A %A", P_FAX_NUMBER_TRY, P_AFTER_ITEM, P_PRESS_POUND);
        CString strNumber = CutAtPound(GatherDigits(kMaxNumberKeys, "#"));
        if (strNumber.IsEmpty()) {
            PlayPrompts("%A", P_NOTHING_ENTERED);
            ++nTries;
            continue;
        }
        if (strNumber.GetLength() >= kMaxNumberKeys) {
            PlayPrompts("%A", P_NUMBER_TOO_LONG);
            ++nTries;
            continue;
        }
        PlayPrompts("%A %Ds %A %A", P_NUMBER_REPEATED, (const char*)strNumber, P_AFTER_ITEM, P_NUMBER_REPEATED_AFTER);
        CString strKey = GatherDigits(1);
        if (strKey == "1") return strNumber;
        // The caller wants to key the number again. This is not an error, so it does not count as
        // a try, unlike an empty or overlong number or a wrong answer to the confirmation.
        if (strKey == "2") continue;
        if (strKey == "3") {
            PlayPrompts("%A", P_NUMBER_CANCELLED);
            return CString();
        }
        PlayPrompts("%A", strKey.IsEmpty() ? P_NOTHING_ENTERED : P_INVALID);
        ++nTries;
    }
    return CString();
}

BOOL CScriptIn::PlayGreeting() {
    SetCallState(CCallScreen::CSS_PLAYGREETING);
    // A screening reply may replace the name at any moment: read a copy.
    CString strGreeting = GetGreetingName();
    if (!strGreeting.IsEmpty()) {
        PlayPrompts("%Up", (const char*)strGreeting);
        return TRUE;
    }
    // Kind 3 is a fax-on-demand mailbox and kind 2 a voice-on-demand one; OnOwnerMenu turns the
    // same two kinds away. The result tells whether the mailbox's own greeting was played, which
    // OnFOD and OnVOD do not use.
    if (m_lMailboxKind == 3)
        PlayPrompts("%A", P_FOD_GREETING);
    else if (m_lMailboxKind == 2)
        PlayPrompts("%A", P_VOD_GREETING);
    else
        PlayPrompts("%A %A %A", P_DEFAULT_GREETING, P_AFTER_ITEM, P_PRESS_POUND);
    return FALSE;
}

BOOL CScriptIn::PlayDocCount() {
    // The result steers the call: OnFOD and OnVOD open their menu on TRUE and go back to
    // OnSelectExt on FALSE. OnFODList and OnVODList call this only for what it plays.
    if (m_saDocs.GetSize() > 0) {
        PlayPrompts("%A %N %A", P_DOC_COUNT_BEFORE, (int)m_saDocs.GetSize(), P_DOC_COUNT_AFTER);
        return TRUE;
    }
    PlayPrompts("%A", P_NO_DOCS);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Fax back by a later job (the rest of fax back is in ScriptFax.cpp).

DWORD CScriptIn::PrepareFaxBackJob(const char* szFaxNumber, int nItemType, const CStringArray& ids) {
    DebugTrace("CScriptIn::PrepareFaxBackJob( szFaxNumber = %s, lItemType = %i, saItemIds[%d] )", szFaxNumber,
               nItemType, (int)ids.GetSize());
    // Nothing to send counts as success, and no job is created.
    if (ids.GetSize() == 0) return 0;
    CHost* pHost = HostLink();
    CString strJob;
    DWORD dw = pHost->CreateJob("", &strJob);
    if (dw != 0) {
        ReportError(__FILE__, __LINE__, "pHost->CreateJob(\"\", &strJob)", dw);
        return dw;
    }
    CString strIds = Array2Str(ids);
    dw = pHost->SetJobProps(strJob, {{RD_JOB_MEDIA_TYPE, (LONG)kMediaFax},
                                     {RD_JOB_RECIPIENT, szFaxNumber},
                                     {RD_JOB_ITEM_TYPE, (LONG)nItemType},
                                     {RD_JOB_ITEM_IDS, (const char*)strIds},
                                     {RD_SENDER_NAME, (const char*)m_strUserName}});
    // The job is spooled only once all its properties are set, so a half-filled job never goes
    // out.
    if (dw != 0) {
        ReportError(__FILE__, __LINE__, "pHost->SetJobProps(strJob, ...)", dw);
    } else {
        dw = pHost->SpoolJob(strJob);
        if (dw != 0) ReportError(__FILE__, __LINE__, "pHost->SpoolJob(strJob)", dw);
    }
    // A job that could not be filled or spooled is deleted again, so it does not stay behind on
    // the host. The error returned is that of the failed step, not of the deletion.
    if (dw != 0)
        pHost->DeleteJob(strJob);
    else
        DebugTrace("CScriptIn::PrepareFaxBackJob()\tjob '%s' spooled", (const char*)strJob);
    return dw;
}

void CScriptIn::GetDocFiles(const char* szMailbox, int nItemType, const CStringArray& ids, CStringArray& files) {
    // Ids without a file are passed over silently and the rest are appended, so files may be
    // shorter than ids and the two cannot be matched by index.
    for (INT_PTR i = 0; i < ids.GetSize(); ++i) {
        CString strPath;
        // Item type 1 takes the ids as documents of szMailbox, type 2 as messages, for which
        // szMailbox is not used. SendFaxMenu is called with the same two values. Other types add
        // nothing.
        if (nItemType == 1)
            HostLink()->GetUserDocProps(szMailbox, ids[i], {{RD_DOC_FILE, &strPath}});
        else if (nItemType == 2)
            HostLink()->GetMessageProps(ids[i], {{RD_DATA_FILE, &strPath}});
        if (!strPath.IsEmpty()) files.Add(strPath);
    }
}

// ---------------------------------------------------------------------------
// The mailbox owner

SState CScriptIn::OnOwnerMenu() {
    TraceState("OnOwnerMenu");
    if (m_lMailboxKind == 2 || m_lMailboxKind == 3) {
        PlayPrompts("%A", P_DOC_MAILBOX_OWNER);
        return SState(&CScriptIn::OnSelectExt);
    }
    CHost* pHost = HostLink();
    // The lists are fetched afresh each time the owner menu is entered, so deleted and newly heard
    // messages show up here. They are emptied first so that a failed call leaves no ids from an
    // earlier visit. m_pCurList points into these members, so their contents change under it.
    m_saNewVoice.RemoveAll();
    m_saAllVoice.RemoveAll();
    m_saNewFax.RemoveAll();
    m_saAllFax.RemoveAll();
    pHost->GetUserMsgs(m_strUserName, kStatusNew, kMediaVoice, &m_saNewVoice);
    pHost->GetUserMsgs(m_strUserName, kStatusAll, kMediaVoice, &m_saAllVoice);
    pHost->GetUserMsgs(m_strUserName, kStatusNew, kMediaFax, &m_saNewFax);
    pHost->GetUserMsgs(m_strUserName, kStatusAll, kMediaFax, &m_saAllFax);

    SetCallState(CCallScreen::CSS_PLAYGREETING);
    ResetQueue();
    AddPrompts("%A ", P_COUNT_INTRO);
    // Room for the four lists, settings and exit, which is the most that can be added. A further
    // item needs a larger array.
    SMenuItem items[6];
    int n = 0;
    // Empty lists are neither counted aloud nor offered, but each list keeps its own key: with no
    // voice messages, new faxes are still on '3'.
    if (m_saNewVoice.GetSize() > 0) {
        AddPrompts("%N %A", (int)m_saNewVoice.GetSize(), P_NEW_VOICE);
        items[n++] = {'1', P_OWNER_NEW_VOICE, &CScriptIn::OnGetNewVoiceMsgs};
    }
    if (m_saAllVoice.GetSize() > 0) {
        AddPrompts("%N %A", (int)m_saAllVoice.GetSize(), P_ALL_VOICE);
        items[n++] = {'2', P_OWNER_ALL_VOICE, &CScriptIn::OnGetAllVoiceMsgs};
    }
    BOOL fNewFax = m_saNewFax.GetSize() > 0;
    if (fNewFax) {
        if (n > 0) AddPrompts("%A", P_FAX_COUNT_JOIN);
        AddPrompts("%N %A", (int)m_saNewFax.GetSize(), P_NEW_FAXES);
        items[n++] = {'3', P_OWNER_NEW_FAX, &CScriptIn::OnGetNewFaxMsgs};
    }
    if (m_saAllFax.GetSize() > 0) {
        // The joining prompt is spoken once, between the voice counts and the first fax count.
        // With 2 voice messages, no new faxes and 3 old ones it plays here; with new faxes it has
        // already played above.
        if (n > 0 && !fNewFax) AddPrompts("%A", P_FAX_COUNT_JOIN);
        AddPrompts("%N %A", (int)m_saAllFax.GetSize(), P_ALL_FAXES);
        items[n++] = {'4', P_OWNER_ALL_FAX, &CScriptIn::OnGetAllFaxMsgs};
    }
    // Must come before the settings and exit items are added, because until then n counts only the
    // lists that hold something.
    if (n == 0) AddPrompts("%A ", P_NO_MESSAGES);
    items[n++] = {'5', P_OWNER_SETTINGS, &CScriptIn::OnSettings};
    items[n++] = {'*', P_EXIT, &CScriptIn::OnExitRemoteAccess};
    // The counts have to play now because PlayMenu starts its own queue. This also means that the
    // repeat key replays the menu but not the counts.
    Play(FALSE);
    return PlayMenu(items, n, kRepeatKey, P_MENU_INTRO);
}

SState CScriptIn::OnMsgListMenu() {
    TraceState("OnMsgListMenu");
    return PlayMenu(kMsgListMenu, CountOf(kMsgListMenu), kRepeatKey, P_MENU_INTRO);
}

SState CScriptIn::OnMsgMenu() {
    TraceState("OnMsgMenu");
    // An index of -1 stands for no current message, as after the last one in the list is deleted.
    // The states that work on a single message return here, so this check is where an emptied list
    // leads back to the owner menu.
    if (m_pCurList == NULL || m_nMsgIndex < 0 || m_nMsgIndex >= m_pCurList->GetSize())
        return SState(&CScriptIn::OnOwnerMenu);
    // Only the header plays on each entry; the body is read when the caller presses '1'.
    PlayMessage(m_pCurList->GetAt(m_nMsgIndex), FALSE);
    return PlayMenu(kMsgMenu, CountOf(kMsgMenu), kRepeatKey, P_MENU_INTRO);
}

SState CScriptIn::OnSettings() {
    TraceState("OnSettings");
    return PlayMenu(kSettingsMenu, CountOf(kSettingsMenu), kRepeatKey, P_MENU_INTRO);
}

SState CScriptIn::OnGetNewVoiceMsgs() {
    TraceState("OnGetNewVoiceMsgs");
    m_pCurList = &m_saNewVoice;
    // No message is current until OnFirstMsg or OnLastMsg picks one.
    m_nMsgIndex = -1;
    PlayPrompts("%A %N %A", P_COUNT_INTRO, (int)m_pCurList->GetSize(), P_NEW_VOICE);
    return SState(&CScriptIn::OnMsgListMenu);
}

SState CScriptIn::OnGetAllVoiceMsgs() {
    TraceState("OnGetAllVoiceMsgs");
    m_pCurList = &m_saAllVoice;
    m_nMsgIndex = -1;
    PlayPrompts("%A %N %A", P_COUNT_INTRO, (int)m_pCurList->GetSize(), P_ALL_VOICE);
    return SState(&CScriptIn::OnMsgListMenu);
}

SState CScriptIn::OnListMsgs() {
    TraceState("OnListMsgs");
    if (m_pCurList != NULL) {
        CStringArray ids;
        // Runs over a copy, so the loop does not depend on the shared list while messages play.
        ids.Copy(*m_pCurList);
        for (INT_PTR i = 0; i < ids.GetSize(); ++i) {
            int r = PlayMessage(ids[i], FALSE);
            if (r != -1 && r != eeWave) break;
        }
    }
    return SState(&CScriptIn::OnOwnerMenu);
}

SState CScriptIn::OnReadMsgs() {
    TraceState("OnReadMsgs");
    if (m_pCurList != NULL) {
        CStringArray ids;
        ids.Copy(*m_pCurList);
        for (INT_PTR i = 0; i < ids.GetSize(); ++i) {
            // Reading with the body clears the new status on the host. The ids stay in
            // m_saNewVoice until OnOwnerMenu, the next state, fetches the lists again.
            int r = PlayMessage(ids[i], TRUE);
            if (r != -1 && r != eeWave) break;
        }
    }
    return SState(&CScriptIn::OnOwnerMenu);
}

SState CScriptIn::OnFirstMsg() {
    TraceState("OnFirstMsg");
    m_nMsgIndex = (m_pCurList != NULL && m_pCurList->GetSize() > 0) ? 0 : -1;
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnLastMsg() {
    TraceState("OnLastMsg");
    // For an empty list the size minus one is -1, which OnMsgMenu takes as no message.
    m_nMsgIndex = m_pCurList != NULL ? (int)m_pCurList->GetSize() - 1 : -1;
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnReadMsg() {
    TraceState("OnReadMsg");
    if (m_pCurList != NULL && m_nMsgIndex >= 0 && m_nMsgIndex < m_pCurList->GetSize())
        PlayMessage(m_pCurList->GetAt(m_nMsgIndex), TRUE);
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnDeleteMsg() {
    TraceState("OnDeleteMsg");
    if (m_pCurList == NULL || m_nMsgIndex < 0 || m_nMsgIndex >= m_pCurList->GetSize())
        return SState(&CScriptIn::OnMsgMenu);
    CString strMsg = m_pCurList->GetAt(m_nMsgIndex);
    DWORD dw = HostLink()->DeleteMessage(strMsg, m_strUserName);
    if (dw != 0) {
        // The message stays: the caller is told the key did nothing.
        DebugTrace("CScriptIn::OnDeleteMsg()\tERROR - cannot delete message '%s'", (const char*)strMsg);
        PlayPrompts("%A", P_INVALID);
        return SState(&CScriptIn::OnMsgMenu);
    }
    PlayPrompts("%A", P_DELETED);
    // Only the list in memory is adjusted; the host has already deleted the message. The following
    // message slides into the same index and becomes current.
    m_pCurList->RemoveAt(m_nMsgIndex);
    int nCount = (int)m_pCurList->GetSize();
    // Deleting the last of three messages leaves index 2 with a count of 2, so the index drops to
    // 1. Deleting the only message gives -1, and OnMsgMenu then returns to the owner menu.
    if (m_nMsgIndex > nCount - 1) m_nMsgIndex = nCount - 1;
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnNextMsg() {
    TraceState("OnNextMsg");
    // Adding one to the index before the comparison keeps it inside the list: at index 2 of 3
    // messages the caller hears that there is no next one and stays where he is.
    if (m_pCurList != NULL && m_nMsgIndex + 1 < m_pCurList->GetSize())
        ++m_nMsgIndex;
    else
        PlayPrompts("%A", P_NO_NEXT);
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnPrevMsg() {
    TraceState("OnPrevMsg");
    if (m_nMsgIndex > 0)
        --m_nMsgIndex;
    else
        PlayPrompts("%A", P_NO_PREV);
    return SState(&CScriptIn::OnMsgMenu);
}

SState CScriptIn::OnGetNewFaxMsgs() {
    TraceState("OnGetNewFaxMsgs");
    // SendFaxMenu is told only the item type, so the list has to be set before the call.
    m_pSendList = &m_saNewFax;
    // On 0 no further state is named here; other results lead back to the owner menu.
    if (SendFaxMenu(2) == 0) return SState();
    return SState(&CScriptIn::OnOwnerMenu);
}

SState CScriptIn::OnGetAllFaxMsgs() {
    TraceState("OnGetAllFaxMsgs");
    m_pSendList = &m_saAllFax;
    if (SendFaxMenu(2) == 0) return SState();
    return SState(&CScriptIn::OnOwnerMenu);
}

SState CScriptIn::OnChangePassword() {
    TraceState("OnChangePassword");
    // Keys typed from the first password prompt on stay out of the trace and
    // the screening window, also when the call ends in between.
    struct SecretKeys {
        CScriptIn* p;
        explicit SecretKeys(CScriptIn* pScript) : p(pScript) { p->SetSecretKeys(TRUE); }
        ~SecretKeys() { p->SetSecretKeys(FALSE); }
    };
    for (int nRound = 0; nRound < 3; ++nRound) {
        // Lives for one round: each continue or return runs the destructor, and the next round
        // switches the secret mode on again before its first prompt.
        SecretKeys secret(this);
        if (nRound > 0) PlayPrompts("%A", P_PASSWORD_AGAIN);
        PlayPrompts("%A %A", P_PASSWORD_FIRST, P_PRESS_POUND);
        CString strFirst = CutAtPound(GatherSecretDigits(kMaxPasswordKeys, "#"));
        if (strFirst.IsEmpty()) {
            PlayPrompts("%A", P_PASSWORD_EMPTY);
            continue;
        }
        // Checked before the second entry is asked for, so an overlong password is refused at
        // once. "12345678" passes; nine digits do not.
        if (strFirst.GetLength() >= kMaxPasswordKeys) {
            PlayPrompts("%A", P_PASSWORD_TOO_LONG);
            continue;
        }
        PlayPrompts("%A %A", P_PASSWORD_SECOND, P_PRESS_POUND);
        CString strSecond = CutAtPound(GatherSecretDigits(kMaxPasswordKeys, "#"));
        if (strFirst != strSecond) {
            PlayPrompts("%A", P_PASSWORDS_DIFFER);
            continue;
        }
        DWORD dw = HostLink()->SetUserProps(m_strUserName, {{RD_PASSWORD, (const char*)strFirst}});
        // A refusal by the host goes back to the settings at once and does not use up the
        // remaining rounds. Three failed entries, by contrast, end in OnBye.
        if (dw != 0) {
            DebugTrace("CScriptIn::OnChangePassword()\tERROR - cannot set the password of %s (%lu)",
                       (const char*)m_strUserName, (unsigned long)dw);
            PlayPrompts("%A", P_INVALID);
            return SState(&CScriptIn::OnSettings);
        }
        PlayPrompts("%A", P_PASSWORD_CHANGED);
        return SState(&CScriptIn::OnSettings);
    }
    return SState(&CScriptIn::OnBye);
}

// ---------------------------------------------------------------------------
// Fax-on-demand

SState CScriptIn::OnFOD() {
    TraceState("OnFOD");
    PlayGreeting();
    if (PlayDocCount()) return SState(&CScriptIn::OnFODMenu);
    return SState(&CScriptIn::OnSelectExt);
}

SState CScriptIn::OnFODMenu() {
    TraceState("OnFODMenu");
    SetCallState(CCallScreen::CSS_PLAYGREETING);
    // Once something is selected, '2' announces entering a further code and '#' offers sending.
    // The send item must stay last in the array, because passing a count of 4 instead of 5 is what
    // hides it.
    BOOL fSelected = m_saSelectedDocs.GetSize() > 0;
    SMenuItem items[5] = {
        {'1', P_DOC_CATALOG, &CScriptIn::OnFODCatalog},
        {'2', fSelected ? P_DOC_ENTER_MORE : P_DOC_ENTER_CODE, &CScriptIn::OnFODEnterCode},
        {'3', P_DOC_LIST, &CScriptIn::OnFODList},
        {'*', P_DOC_EXIT, &CScriptIn::OnSelectExt},
        {'#', P_DOC_SEND, &CScriptIn::OnFODSend},
    };
    return PlayMenu(items, fSelected ? 5 : 4, kRepeatKey, 0);
}

SState CScriptIn::OnFODCatalog() {
    TraceState("OnFODCatalog");
    CString strDoc;
    // The catalog is the document of code 0; a mailbox without one adds
    // nothing to the selection.
    if (HostLink()->GetUserDocByCode(m_strUserName, 0, &strDoc) == 0 && !strDoc.IsEmpty() &&
        !ArrayContains(m_saSelectedDocs, strDoc))
        m_saSelectedDocs.Add(strDoc);
    // Plays whether or not something was added, so the caller hears the same count again if the
    // catalog was already selected.
    PlayPrompts("%A %N %A", P_SELECTED_BEFORE, (int)m_saSelectedDocs.GetSize(), P_SELECTED_AFTER);
    return SState(&CScriptIn::OnFODMenu);
}

SState CScriptIn::OnFODEnterCode() {
    TraceState("OnFODEnterCode");
    PlayPrompts("%A", P_BEFORE_CODE);
    CString strKeys = GatherDigits(kMaxCodeKeys, "#");
    // No keys, a leading '#' or a '*' anywhere mean the caller changed his mind, so the menu
    // returns without the prompt for invalid input.
    if (strKeys.IsEmpty() || strKeys[0] == '#' || strKeys.Find('*') >= 0) return SState(&CScriptIn::OnFODMenu);
    int nCode = KeyedCode(strKeys);
    CString strDoc;
    // "0#" ends up here because KeyedCode gives 0; the catalog can be selected only through its
    // own menu item.
    if (nCode <= 0 || HostLink()->GetUserDocByCode(m_strUserName, nCode, &strDoc) != 0 || strDoc.IsEmpty()) {
        PlayPrompts("%A", P_INVALID);
        return SState(&CScriptIn::OnFODMenu);
    }
    // A document is kept once however often its code is keyed, so the count played below is the
    // number of different documents.
    if (!ArrayContains(m_saSelectedDocs, strDoc)) m_saSelectedDocs.Add(strDoc);
    PlayPrompts("%A %N %A", P_SELECTED_BEFORE, (int)m_saSelectedDocs.GetSize(), P_SELECTED_AFTER);
    return SState(&CScriptIn::OnFODMenu);
}

SState CScriptIn::OnFODList() {
    TraceState("OnFODList");
    SetCallState(CCallScreen::CSS_PLAYMESSAGE);
    if (!m_strDocAnnouncement.IsEmpty())
        PlayWaveFile(m_strDocAnnouncement);
    else
        PlayDocCount();
    // Leads straight to code entry rather than back to the menu, since the caller has just heard
    // what there is to choose from.
    return SState(&CScriptIn::OnFODEnterCode);
}

SState CScriptIn::OnFODSend() {
    TraceState("OnFODSend");
    m_pSendList = &m_saSelectedDocs;
    // On 0 the selection is kept. Otherwise it is cleared, so the menu that follows starts without
    // a send item.
    if (SendFaxMenu(1) == 0) return SState();
    m_saSelectedDocs.RemoveAll();
    return SState(&CScriptIn::OnFODMenu);
}

// ---------------------------------------------------------------------------
// Voice-on-demand

SState CScriptIn::OnVOD() {
    TraceState("OnVOD");
    PlayGreeting();
    if (PlayDocCount()) return SState(&CScriptIn::OnVODMenu);
    return SState(&CScriptIn::OnSelectExt);
}

SState CScriptIn::OnVODMenu() {
    TraceState("OnVODMenu");
    SetCallState(CCallScreen::CSS_PLAYGREETING);
    return PlayMenu(kVodMenu, CountOf(kVodMenu), kRepeatKey, 0);
}

SState CScriptIn::OnVODList() {
    TraceState("OnVODList");
    SetCallState(CCallScreen::CSS_PLAYMESSAGE);
    if (!m_strDocAnnouncement.IsEmpty())
        PlayWaveFile(m_strDocAnnouncement);
    else
        PlayDocCount();
    return SState(&CScriptIn::OnVODEnterCode);
}

SState CScriptIn::OnVODEnterCode() {
    TraceState("OnVODEnterCode");
    PlayPrompts("%A", P_BEFORE_CODE);
    CString strKeys = GatherDigits(kMaxCodeKeys, "#");
    if (strKeys.IsEmpty() || strKeys[0] == '#' || strKeys.Find('*') >= 0) return SState(&CScriptIn::OnVODMenu);
    int nCode = KeyedCode(strKeys);
    CString strDoc;
    CStringArray files;
    if (nCode > 0 && HostLink()->GetUserDocByCode(m_strUserName, nCode, &strDoc) == 0 && !strDoc.IsEmpty()) {
        CStringArray ids;
        ids.Add(strDoc);
        GetDocFiles(m_strUserName, 1, ids, files);
    }
    // One test covers an unusable code, an unknown document and a document without a file, since
    // each of them leaves the list empty.
    if (files.GetSize() == 0) {
        PlayPrompts("%A", P_INVALID);
        return SState(&CScriptIn::OnVODMenu);
    }
    SetCallState(CCallScreen::CSS_PLAYMESSAGE);
    // PlayWaveFile has loaded the file before it plays; the copy goes either way.
    struct DeleteAfter {
        CString strPath;
        ~DeleteAfter() { DeleteFile(strPath); }
    } cleanup{files[0]};
    PlayWaveFile(files[0]);
    return SState(&CScriptIn::OnVODMenu);
}
