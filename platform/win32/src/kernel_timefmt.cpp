// GetDateFormat and GetTimeFormat in the process's LC_TIME.
#include "kernel_internal.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

// The LC_TIME the process runs with: what setlocale chose, else the
// environment (LC_ALL, LC_TIME, LANG), else C.
std::string timeLocaleName() {
    // A null second argument only asks for the locale and changes nothing. A process that never
    // chose one reports "C", which is why "C" and "POSIX" fall through to the environment.
    const char* cur = std::setlocale(LC_TIME, nullptr);
    if (cur && std::strcmp(cur, "C") != 0 && std::strcmp(cur, "POSIX") != 0) return cur;
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        // A variable that is set but empty counts as unset, so the next one gets its turn.
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

// Owns one locale_t and frees it at the end of the scope. A copy would free the same handle twice,
// so it is handed on by reference.
struct Loc {
    locale_t loc = nullptr;
    ~Loc() {
        if (loc) freelocale(loc);
    }
};

// Builds the locale into the caller's holder and returns the same handle. The handle is only
// borrowed: it must not be used after the holder goes out of scope.
locale_t timeLocale(Loc& holder) {
    std::string name = timeLocaleName();
    holder.loc = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
    // A locale name the system does not know makes newlocale fail; formatting then goes on with
    // the C names and formats.
    if (!holder.loc) holder.loc = newlocale(LC_TIME_MASK, "C", nullptr);
    return holder.loc;
}

// Checks a Gregorian date. The month range is tested before the month is used as an index into
// dim, so that order must stay. 1900 has no 29 February, 2000 has one.
bool validDate(const SYSTEMTIME& st) {
    static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1) return false;
    bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    int max = st.wMonth == 2 && leap ? 29 : dim[st.wMonth - 1];
    return st.wDay <= max;
}

// Needs a month from 1 to 12, because the month indexes a table below; callers run validDate
// first. The day of the year and the daylight flag stay zero.
struct tm toTm(const SYSTEMTIME& st) {
    struct tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // Day of the week from the date itself (Zeller-free: days since a Sunday).
    int y = st.wYear, m = st.wMonth;
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day shifts only the dates
    // after it.
    if (m < 3) y -= 1;
    // For 1 March 2024: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday (0 is
    // Sunday). The wDayOfWeek of the input is never read.
    tm.tm_wday = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + st.wDay) % 7;
    return tm;
}

// strftime_l returns 0 when the text does not fit, and the result is then an empty string; n keeps
// the undefined buffer contents out of it.
std::string formatTm(const char* fmt, const struct tm& tm, locale_t loc) {
    char buf[512];
    size_t n = strftime_l(buf, sizeof buf, fmt, &tm, loc);
    return std::string(buf, n);
}

// The platform's date pictures: d dd ddd dddd M MM MMM MMMM y yy yyyy, 'text'.
std::string datePicture(const char* pic, const struct tm& tm, locale_t loc) {
    std::string out;
    for (const char* p = pic; *p;) {
        char c = *p;
        if (c == '\'') {
            // Quoted text is copied without its quotes, so letters such as d or M inside it are
            // not read as fields. A missing closing quote takes the rest of the picture.
            ++p;
            while (*p && *p != '\'') out += *p++;
            if (*p) ++p;
            continue;
        }
        if (c != 'd' && c != 'M' && c != 'y') {
            out += *p++;
            continue;
        }
        int n = 0;
        while (p[n] == c) ++n;
        // The whole run of one letter is a single field and its length picks the form: "dd" gives
        // 05, "dddd" the full weekday name.
        p += n;
        char num[16];
        if (c == 'd') {
            if (n == 1) std::snprintf(num, sizeof num, "%d", tm.tm_mday), out += num;
            else if (n == 2) std::snprintf(num, sizeof num, "%02d", tm.tm_mday), out += num;
            else out += formatTm(n == 3 ? "%a" : "%A", tm, loc);
        } else if (c == 'M') {
            if (n == 1) std::snprintf(num, sizeof num, "%d", tm.tm_mon + 1), out += num;
            else if (n == 2) std::snprintf(num, sizeof num, "%02d", tm.tm_mon + 1), out += num;
            else out += formatTm(n == 3 ? "%b" : "%B", tm, loc);
        } else {
            int y = tm.tm_year + 1900;
            // For 2005, "y" gives 5, "yy" gives 05, and three or more letters give 2005.
            if (n <= 2) std::snprintf(num, sizeof num, n == 1 ? "%d" : "%02d", y % 100);
            else std::snprintf(num, sizeof num, "%d", y);
            out += num;
        }
    }
    return out;
}

// Removes a conversion and the separator before it (or after it, when it
// leads the format).
void dropConversion(std::string& fmt, const char* conv) {
    for (;;) {
        auto pos = fmt.find(conv);
        if (pos == std::string::npos) return;
        size_t from = pos, to = pos + 2;
        // The character before is taken as a separator only if it is not part of another
        // conversion: in "%H%M" the H belongs to "%H" and must stay. From "%I:%M:%S %p", dropping
        // "%p" leaves "%I:%M:%S", and dropping "%S" then leaves "%I:%M".
        if (pos > 0 && fmt[pos - 1] != '%' && !(pos >= 2 && fmt[pos - 2] == '%')) {
            from = pos - 1;  // ":" or " " before it
        } else if (to < fmt.size() && fmt[to] != '%') {
            ++to;
        }
        fmt.erase(from, to - from);
    }
}

// Takes the locale's own time format and rewrites it step by step until it fits the flags. The
// later steps look for single conversions, so the composite ones have to be spelled out first.
std::string timeFormatOf(locale_t loc, DWORD flags) {
    std::string fmt = nl_langinfo_l(T_FMT, loc);
    std::string ampm = nl_langinfo_l(T_FMT_AMPM, loc);
    if (ampm.empty()) ampm = "%I:%M:%S %p";
    // Spell out the composite conversions.
    auto expand = [&](const char* what, const std::string& with) {
        // The search starts over after each replacement, so the new text must not contain the
        // conversion it replaces, or the loop would not end.
        for (size_t pos; (pos = fmt.find(what)) != std::string::npos;) fmt.replace(pos, 2, with);
    };
    // This goes first, so that composites brought in by the locale's 12-hour format are expanded
    // by the lines after it.
    expand("%r", ampm);
    expand("%T", "%H:%M:%S");
    expand("%R", "%H:%M");
    expand("%X", "%H:%M:%S");
    // A format without one of these hour conversions is replaced as a whole by the plain 24-hour
    // one.
    if (fmt.find("%H") == std::string::npos && fmt.find("%k") == std::string::npos && fmt.find("%I") == std::string::npos &&
        fmt.find("%l") == std::string::npos)
        fmt = "%H:%M:%S";
    if (flags & TIME_FORCE24HOURFORMAT) {
        expand("%I", "%H");
        expand("%l", "%k");
        dropConversion(fmt, "%p");
    }
    if (flags & TIME_NOTIMEMARKER) dropConversion(fmt, "%p");
    // Must come after the 24-hour step, which looks for "%I" and would not find "%-I".
    expand("%I", "%-I");  // a 12-hour hour without its leading zero, as the platform shows it
    if (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) dropConversion(fmt, "%S");
    // The seconds are gone by now, so "%H:%M:%S" has become "%H:%M" and ends as "%H".
    if (flags & TIME_NOMINUTESORSECONDS) dropConversion(fmt, "%M");
    return fmt;
}

// Time pictures: h hh H HH m mm s ss t tt, 'text'.
std::string timePicture(const char* pic, const struct tm& tm, locale_t loc, DWORD flags) {
    std::string out;
    for (const char* p = pic; *p;) {
        char c = *p;
        if (c == '\'') {
            ++p;
            while (*p && *p != '\'') out += *p++;
            if (*p) ++p;
            continue;
        }
        if (c != 'h' && c != 'H' && c != 'm' && c != 's' && c != 't') {
            out += *p++;
            continue;
        }
        int n = 0;
        while (p[n] == c) ++n;
        p += n;
        char num[16];
        int v = 0;
        switch (c) {
        // On the 12-hour clock, hours 0 and 12 both show as 12, and 13 shows as 1.
        case 'h': v = (flags & TIME_FORCE24HOURFORMAT) ? tm.tm_hour : (tm.tm_hour % 12 ? tm.tm_hour % 12 : 12); break;
        case 'H': v = tm.tm_hour; break;
        case 'm': v = tm.tm_min; break;
        case 's': v = tm.tm_sec; break;
        case 't': {
            // This continue belongs to the for loop, not the switch: it skips the number output
            // below, which is not meant for the marker.
            if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) continue;
            std::string mark = formatTm("%p", tm, loc);
            out += n == 1 ? mark.substr(0, 1) : mark;
            continue;
        }
        }
        std::snprintf(num, sizeof num, n == 1 ? "%d" : "%02d", v);
        out += num;
    }
    return out;
}

// Sizes include the closing zero: "abc" needs 4. A cch of 0 asks for that size and leaves buf
// alone; a buffer that is too small gets nothing written.
int answer(const std::string& text, LPSTR buf, int cch) {
    int need = static_cast<int>(text.size()) + 1;
    if (cch == 0) return need;
    if (!buf || cch < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buf, text.c_str(), static_cast<size_t>(need));
    return need;
}

}  // namespace

int GetDateFormat(LCID, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR buf, int cch) {
    // A picture and the short or long flag exclude each other, as do the two flags.
    if (cch < 0 || (format && (flags & (DATE_SHORTDATE | DATE_LONGDATE))) ||
        ((flags & DATE_SHORTDATE) && (flags & DATE_LONGDATE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME st;
    if (date) {
        st = *date;
    } else {
        GetLocalTime(&st);
    }
    if (!validDate(st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Loc holder;
    locale_t loc = timeLocale(holder);
    struct tm tm = toTm(st);
    std::string text;
    if (format) {
        text = datePicture(format, tm, loc);
    } else if (flags & DATE_LONGDATE) {
        text = formatTm("%A, %B %-d, %Y", tm, loc);
    } else {
        // Also the default when neither flag is given.
        text = formatTm(nl_langinfo_l(D_FMT, loc), tm, loc);
    }
    return answer(text, buf, cch);
}

int GetTimeFormat(LCID, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR buf, int cch) {
    if (cch < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME st;
    if (time) {
        st = *time;
    } else {
        GetLocalTime(&st);
    }
    if (st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Loc holder;
    locale_t loc = timeLocale(holder);
    SYSTEMTIME dated = st;
    // A caller may fill in only the time fields. toTm still needs a real month for its table, so a
    // fixed valid date stands in; the time of day is kept.
    if (!validDate(dated)) {
        dated.wYear = 2000;
        dated.wMonth = 1;
        dated.wDay = 1;
    }
    struct tm tm = toTm(dated);
    std::string text = format ? timePicture(format, tm, loc, flags) : formatTm(timeFormatOf(loc, flags).c_str(), tm, loc);
    return answer(text, buf, cch);
}
