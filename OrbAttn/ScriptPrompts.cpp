// Prompt sequences of the call scripts: the little language that strings
// prompt files, recorded prompts, numbers, digits and times into the queue.
#include "Script.h"

#include "OrbAttnMain.h"
#include "../OrbLink/Host.h"
#include "../Util/Util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Key prompts '0' to '9'.
const int kKeyPrompts[10] = {101, 104, 127, 145, 152, 156, 160, 164, 168, 171};
const int kStarPrompt = 266;
const int kPoundPrompt = 249;
const int kOtherKeyPrompt = 304;

// Indexed by the hour 0 to 23. SayTime also uses entries 1 to 9 for a minute below ten, after kOh.
const int kHourWords[24] = {103, 106, 129, 147, 154, 158, 162, 166, 170, 173, 108, 110,
                            112, 114, 116, 118, 120, 122, 124, 126, 132, 134, 136, 138};
// Indexed by the number itself, 0 to 32. From 33 on SayNumber joins a kTens entry and a unit from
// here, so 30 stands in both tables with the same prompt.
const int kNumberWords[33] = {102, 105, 128, 146, 153, 157, 161, 165, 169, 172, 107, 109, 111, 113, 115, 117, 119,
                              121, 123, 125, 131, 133, 135, 137, 139, 140, 141, 142, 143, 144, 149, 150, 151};
// 30, 40, ... 90.
const int kTens[7] = {149, 314, 315, 316, 317, 318, 319};
// Indexed by how many calendar days back the date lies, 0 for today up to 7. SayTime turns away
// larger counts and lifts negative ones to 0 before it reads the table.
const int kDaysBack[8] = {274, 280, 130, 148, 155, 159, 163, 167};

const int kNegativeNumber = 207;
const int kHundredOrMore = 320;
const int kMoreThanAWeek = 214;
const int kBeforeHour = 179;
const int kAfter24HourTime = 222;
const int kMorning = 175;
const int kAfternoon = 248;
const int kOh = 103;  // "oh" before a minute below ten (the hour word of 0)
const int kBeforeExtension = 277;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

// A range check only, with no look at the length of the month. It keeps the month within what the
// arithmetic of DaysFromCivil expects.
BOOL IsValidDate(const SYSTEMTIME& st) {
    return st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 && st.wDay <= 31;
}

BOOL HasContent(CSound& snd) { return snd.GetFormat() != NULL && snd.GetDataSize() > 0; }

}  // namespace

void CScriptIn::AddPrompts(const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    AddPromptsV(szFormat, args);
    va_end(args);
}

// Walks the format from one % to the next; text outside a token is skipped without a sound. A
// token runs to the next blank, tab or %, and must match exactly, so "%A%N" is two tokens but
// "%A," is not an A. The argument types must match the tokens in order, since va_arg can't check
// them.
void CScriptIn::AddPromptsV(const char* szFormat, va_list args) {
    if (szFormat == NULL) return;
    // Arguments are taken from a copy, so the caller's list stays as it was and the caller still
    // ends it itself.
    va_list ap;
    va_copy(ap, args);
    const char* p = szFormat;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* pPercent = strchr(p, '%');
        if (pPercent == NULL) break;
        p = pPercent + 1;
        size_t cch = strcspn(p, " \t%");
        CString strToken(p, (int)cch);
        p += cch;

        if (strToken == "A") {
            SoundAddAttnPrompt(va_arg(ap, int));
        } else if (strToken == "Gp") {
            const char* sz = va_arg(ap, const char*);
            // A null pointer adds nothing, but its argument has been taken, so the tokens after it
            // still get theirs.
            if (sz != NULL) SoundAddSystemPrompt(sz);
        } else if (strToken == "Up") {
            const char* sz = va_arg(ap, const char*);
            if (sz != NULL) SoundAddCurUserPrompt(sz);
        } else if (strToken == "U") {
            CSound sndName;
            CString strExt;
            // The recorded name is preferred and the extension is the fallback; with neither,
            // nothing is queued. The result isn't tested because the two values themselves decide.
            HostLink()->GetUserProps(m_strUserName, {{RD_RECORDED_NAME, &sndName}, {RD_EXTENSION, &strExt}});
            if (HasContent(sndName)) {
                if (!m_sound.Append(&sndName)) DebugTrace("CScriptIn::AddPrompts()\tERROR - cannot append the recorded name");
            } else if (!strExt.IsEmpty()) {
                // The nested call has an argument list of its own and leaves ap alone. Extension
                // "204" queues 277, then the keys 127, 101 and 152.
                AddPrompts("%A %Ds", kBeforeExtension, (const char*)strExt);
            }
        } else if (strToken == "T") {
            SYSTEMTIME st;
            GetLocalTime(&st);
            SayTime(st);
        } else if (strToken == "Ts") {
            const SYSTEMTIME* pst = va_arg(ap, const SYSTEMTIME*);
            if (pst != NULL) SayTime(*pst);
        } else if (strToken == "Tf") {
            const FILETIME* pft = va_arg(ap, const FILETIME*);
            FILETIME ftLocal;
            SYSTEMTIME st;
            // A FILETIME is UTC, while SayTime compares with the local date, so it is converted
            // first. A null or unconvertible time adds nothing.
            if (pft != NULL && FileTimeToLocalFileTime(pft, &ftLocal) && FileTimeToSystemTime(&ftLocal, &st))
                SayTime(st);
        } else if (strToken == "S") {
            CSound* pSound = va_arg(ap, CSound*);
            if (pSound != NULL && HasContent(*pSound) && !m_sound.AppendCopy(pSound))
                DebugTrace("CScriptIn::AddPrompts()\tERROR - cannot append a sound");
        } else if (strToken == "N") {
            SayNumber(va_arg(ap, int));
        } else if (strToken == "Ds") {
            const char* sz = va_arg(ap, const char*);
            if (sz != NULL) SayDigits(sz);
        } else {
            // A number written in the text (atoi's reading, kept within int).
            long long n = strtoll(strToken, NULL, 10);
            // Clamped before the cast to int. SayNumber has one prompt for everything above 99 and
            // one for everything below 0, so the clamp doesn't change what is heard.
            if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
            if (n < -0x7FFFFFFF) n = -0x7FFFFFFF;
            // strtoll also answers 0 for text that is no number, so only the exact token "0" is
            // spoken as zero. An unknown or empty token, as in "%%", adds nothing and takes no
            // argument.
            if (n != 0 || strToken == "0") SayNumber((int)n);
        }
    }
    va_end(ap);
}

// Replaces whatever is queued, where AddPrompts adds to it.
int CScriptIn::PlayPrompts(const char* szFormat, ...) {
    ResetQueue();
    va_list args;
    va_start(args, szFormat);
    AddPromptsV(szFormat, args);
    va_end(args);
    return Play(FALSE);
}

int CScriptIn::PlayWaveFile(const char* szPath) {
    if (szPath == NULL || *szPath == '\0') {
        DebugTrace("CScriptIn::PlayWaveFile empty wave filename!");
        return -2;
    }
    // The queue is emptied before the file is loaded, so a failed load (-1) leaves it empty, while
    // an empty path (-2) leaves it untouched.
    ResetQueue();
    // A sound of its own: the message sound may hold a recording not yet
    // submitted.
    CSound snd;
    if (!snd.Load(szPath)) {
        DebugTrace("CScriptIn::PlayWaveFile = %s\tERROR - loading wave file", szPath);
        return -1;
    }
    // snd is passed by address and lives until Play has returned.
    AddPrompts("%S", &snd);
    return Play(FALSE);
}

void CScriptIn::ResetQueue() {
    // Playback is stopped before the data it plays from is erased. The list behind
    // m_pQueuedPrompts is not cleared here.
    m_sound.Stop();
    m_sound.EraseData(TRUE);
    m_sound.SetStandardFormat(0);
}

void CScriptIn::SoundAddAttnPrompt(int nPromptId) {
    // The id is noted before the file is loaded, so the list shows what was asked for even when
    // the prompt file is missing.
    if (m_pQueuedPrompts != NULL) m_pQueuedPrompts->push_back(nPromptId);
    CString strPath = GetPromptFilename(nPromptId);
    CSound snd;
    // A prompt that can't be loaded is traced and left out; the rest of the sequence is still
    // queued.
    if (!snd.Load(strPath)) {
        DebugTrace("CScriptIn::SoundAddAttnPrompt = %s\tERROR - loading wave file", (const char*)strPath);
        return;
    }
    if (!m_sound.Append(&snd))
        DebugTrace("CScriptIn::SoundAddAttnPrompt = %s\tERROR - cannot append", (const char*)strPath);
}

void CScriptIn::SoundAddSystemPrompt(const char* szName) {
    CSound snd;
    DWORD dw = HostLink()->GetSystemPrompt(szName, &snd);
    if (dw != 0 || !HasContent(snd) || !m_sound.Append(&snd))
        DebugTrace("CScriptIn::SoundAddSystemPrompt - prompt = %s\tERROR - cannot get prompt", szName);
}

void CScriptIn::SoundAddCurUserPrompt(const char* szName) {
    CSound snd;
    DWORD dw = HostLink()->GetUserPrompt(m_strUserName, szName, &snd);
    if (dw != 0 || !HasContent(snd) || !m_sound.Append(&snd))
        DebugTrace("CScriptIn::SoundAddCurUserPrompt - prompt = %s\tERROR - cannot get prompt", szName);
}

// Only 0 to 99 are spoken as numbers. A negative number or one of 100 and more gets a single fixed
// prompt without its value.
void CScriptIn::SayNumber(int n) {
    if (n < 0) {
        SoundAddAttnPrompt(kNegativeNumber);
    } else if (n <= 32) {
        SoundAddAttnPrompt(kNumberWords[n]);
    } else if (n <= 99) {
        // 33 to 99 give the indexes 0 to 6. For 45, 45 / 10 - 3 = 1 picks 314 and the unit 5 adds
        // 157; a round 40 stops after 314.
        SoundAddAttnPrompt(kTens[n / 10 - 3]);
        if (n % 10 != 0) SoundAddAttnPrompt(kNumberWords[n % 10]);
    } else {
        SoundAddAttnPrompt(kHundredOrMore);
    }
}

void CScriptIn::SayDigits(const char* szText) {
    if (szText == NULL) return;
    // Every character gets a prompt, also one that is no key, such as a blank or a letter:
    // DigitPrompt answers kOtherKeyPrompt for it.
    for (const char* p = szText; *p; ++p) SoundAddAttnPrompt(DigitPrompt(*p));
}

void CScriptIn::SayTime(const SYSTEMTIME& st) {
    // Checked before anything is queued, so a bad time leaves no half sentence; the hour and
    // minute also index the word tables below.
    if (!IsValidDate(st) || st.wHour > 23 || st.wMinute > 59) {
        DebugTrace("CScriptIn::SayTime()\tERROR - not a time %04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay,
                   st.wHour, st.wMinute);
        return;
    }
    int nDays = DaysAgo(st);
    if (nDays > 7) {
        SoundAddAttnPrompt(kMoreThanAWeek);
        return;
    }
    // A date after today (a clock set wrong somewhere) is spoken as today's.
    if (nDays < 0) nDays = 0;
    SoundAddAttnPrompt(kDaysBack[nDays]);
    // The time of day follows only for today and yesterday; older dates end with the day.
    if (nDays >= 2) return;

    SoundAddAttnPrompt(kBeforeHour);
    if (Is24HourClock()) {
        SoundAddAttnPrompt(kHourWords[st.wHour]);
        SoundAddAttnPrompt(kAfter24HourTime);
        return;
    }
    int nHour12 = st.wHour % 12;
    // Hours 0 and 12 are both spoken as 12. Today at 15:05 queues 274, 179, 147 (3), 103, 158 (5)
    // and 248.
    SoundAddAttnPrompt(kHourWords[nHour12 == 0 ? 12 : nHour12]);
    if (st.wMinute != 0) {
        if (st.wMinute < 10) {
            SoundAddAttnPrompt(kOh);
            SoundAddAttnPrompt(kHourWords[st.wMinute]);
        } else {
            SayNumber(st.wMinute);
        }
    }
    SoundAddAttnPrompt(st.wHour < 12 ? kMorning : kAfternoon);
}

int CScriptIn::DigitPrompt(char chKey) {
    if (chKey >= '0' && chKey <= '9') return kKeyPrompts[chKey - '0'];
    if (chKey == '*') return kStarPrompt;
    if (chKey == '#') return kPoundPrompt;
    return kOtherKeyPrompt;
}

// Counts calendar days, not spans of 24 hours: 23:59 yesterday is 1 day ago at 00:01. st must be
// local time; a later date gives a negative count.
int CScriptIn::DaysAgo(const SYSTEMTIME& st) {
    SYSTEMTIME today;
    GetLocalTime(&today);
    long long nDays = DaysFromCivil(today.wYear, today.wMonth, today.wDay) - DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    // Bounded so that the cast to int holds for any year.
    if (nDays > 100000) return 100000;
    if (nDays < -100000) return -100000;
    return (int)nDays;
}

// Has the user's locale format 23:00 and looks for "23", which a 12-hour clock would show as 11.
// Minutes and seconds are left out so that they can't supply the digits. If formatting fails, the
// 24-hour form is assumed.
BOOL CScriptIn::Is24HourClock() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    st.wHour = 23;
    st.wMinute = 0;
    st.wSecond = 0;
    st.wMilliseconds = 0;
    char sz[64] = "";
    if (GetTimeFormat(LOCALE_USER_DEFAULT, TIME_NOMINUTESORSECONDS, &st, NULL, sz, sizeof sz) <= 0) return TRUE;
    return strstr(sz, "23") != NULL;
}
