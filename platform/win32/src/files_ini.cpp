// Ini files: reads parse the whole file each call; a write locks the file,
// writes the new text beside it and renames it into place, so readers see
// the old or the new file and two writers never lose each other's keys.
#include "ntx_files_ext.h"
#include "ntx_handles.h"
#include "windows.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 1 MiB. A file of exactly 1048576 bytes still passes; one byte more is refused with
// ERROR_FILE_TOO_LARGE, by reads and writes alike.
constexpr size_t kMaxIniSize = 1u << 20;

// Only spaces and tabs count as blank here. The '\r' of a line end is taken off by parse before
// the text gets this far.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Used for a caller's default value, whose leading blanks must survive while the trailing ones go.
std::string trimRight(const std::string& s) {
    size_t e = s.find_last_not_of(" \t");
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Section and key names match without regard to case, so "Port" and "PORT" are one key.
bool sameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A line keeps its raw text beside the parsed parts. Lookups use name and value, while render
// writes only text, so lines that a write does not touch keep their spacing and comments. Other is
// a line with text but no '=', which is kept as well.
struct Line {
    enum Kind { Other, Blank, Comment, Section, Key } kind = Other;
    std::string text;  // as in the file, without the line end
    std::string name;  // section or key name, trimmed
    std::string value;  // trimmed
};

// The lines in file order, plus what render needs to give the line ends back. An empty file has no
// lines and counts as properly ended.
struct Ini {
    std::vector<Line> lines;
    std::string eol = "\n";
    bool finalEol = true;
};

// The order of the tests matters: ";a=1" is a comment and "[a=1]" a section, although both contain
// '='.
Line classify(const std::string& text) {
    Line l;
    l.text = text;
    std::string t = trim(text);
    if (t.empty()) {
        l.kind = Line::Blank;
    } else if (t[0] == ';') {
        l.kind = Line::Comment;
    } else if (t[0] == '[') {
        l.kind = Line::Section;
        // In "[ab]" the bracket closes at index 3, so two characters are taken from index 1. Text
        // after the bracket is ignored, and a header without one takes the rest of the line as its
        // name.
        size_t close = t.find(']');
        l.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (size_t eq = t.find('='); eq != std::string::npos) {
        l.kind = Line::Key;
        l.name = trim(t.substr(0, eq));
        l.value = trim(t.substr(eq + 1));
    }
    return l;
}

Ini parse(const std::string& data) {
    Ini ini;
    size_t firstLf = data.find('\n');
    // The first line end decides for the whole file. A file that mixes both kinds is written back
    // with this one throughout.
    if (firstLf != std::string::npos && firstLf > 0 && data[firstLf - 1] == '\r') ini.eol = "\r\n";
    size_t pos = 0;
    while (pos < data.size()) {
        size_t lf = data.find('\n', pos);
        size_t end = lf == std::string::npos ? data.size() : lf;
        std::string text = data.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        ini.lines.push_back(classify(text));
        // Text after the last '\n' is a line of its own and is remembered as unended. "a=1\nb=2"
        // gives two lines and finalEol false, while "a=1\nb=2\n" gives the same two lines and
        // finalEol true, with no extra blank line.
        if (lf == std::string::npos) {
            ini.finalEol = false;
            break;
        }
        pos = lf + 1;
    }
    return ini;
}

// Line ends go between lines; endWithEol decides only whether the last line gets one too.
std::string render(const Ini& ini, bool endWithEol) {
    std::string out;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        out += ini.lines[i].text;
        if (i + 1 < ini.lines.size() || endWithEol) out += ini.eol;
    }
    return out;
}

// The first section of that name: [begin, end) are the lines after its
// header; begin is 0 when there is none.
bool findSection(const Ini& ini, const std::string& name, size_t* header, size_t* end) {
    // A later section with the same name is not looked at, for reading or for writing. The two
    // outputs are set only on success, so callers must test the result before using them.
    std::string want = trim(name);
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (ini.lines[i].kind == Line::Section && sameName(ini.lines[i].name, want)) {
            size_t j = i + 1;
            while (j < ini.lines.size() && ini.lines[j].kind != Line::Section) ++j;
            *header = i;
            *end = j;
            return true;
        }
    }
    return false;
}

std::string resolve(const char* file) {
    // A name with a slash is used as given; a bare name such as "app.ini" belongs in the Windows
    // folder.
    if (std::strchr(file, '/')) return file;
    char dir[4096];
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    // When the folder does not fit, GetWindowsDirectory returns the size needed and leaves dir
    // unwritten, so dir must not be read then. The bare name is used instead, relative to the
    // current folder.
    if (n == 0 || n >= sizeof dir) return file;
    return std::string(dir, n) + "/" + file;
}

// Reads the file; 0, or the code that made it unreadable (2, 3, 5, 223...).
DWORD load(const char* file, Ini* ini) {
    if (!file) return ERROR_INVALID_PARAMETER;
    ntx::NotePath(file);
    std::string path = resolve(file);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ntx::Win32ErrorFromErrno(errno, path.c_str());
    struct stat st;
    // Folders and devices can be opened too, so the type is checked on the open descriptor before
    // anything is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERROR_ACCESS_DENIED;
    }
    if (static_cast<size_t>(st.st_size) > kMaxIniSize) {
        ::close(fd);
        return ERROR_FILE_TOO_LARGE;
    }
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        data.append(buf, static_cast<size_t>(r));
        // The size is checked again while reading, because the file can grow after fstat.
        if (data.size() > kMaxIniSize) {
            ::close(fd);
            return ERROR_FILE_TOO_LARGE;
        }
    }
    ::close(fd);
    *ini = parse(data);
    return 0;
}

// A value: one pair of matching quotes around it is taken off.
std::string unquote(const std::string& v) {
    // The length test keeps a lone quote from counting as its own partner. Only one pair goes:
    // ""a"" becomes "a" with one pair left, and "a' stays as it is.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

DWORD copyString(const std::string& s, char* buf, DWORD size) {
    if (!buf || size == 0) return 0;
    // One place is kept for the zero. "abcdef" into a buffer of 5 stores "abcd" and returns 4,
    // which is size - 1 and tells the caller that the text may have been cut.
    DWORD n = static_cast<DWORD>(s.size()) < size - 1 ? static_cast<DWORD>(s.size()) : size - 1;
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
    return n;
}

// Zero-ended items, then a second zero. A list that does not fit is cut at
// size - 2 characters and still ends with two zeros.
DWORD copyList(const std::vector<std::string>& items, char* buf, DWORD size) {
    if (!buf || size == 0) return 0;
    std::string all;
    for (const auto& it : items) {
        all += it;
        all.push_back('\0');
    }
    // "ab" and "cd" make 6 characters with their zeros and need 7 places. With size 7 the result
    // is 6; with size 6 the list is cut to "ab", zero, "c", two zeros follow and the result is 4.
    if (all.size() + 1 <= size) {
        std::memcpy(buf, all.data(), all.size());
        buf[all.size()] = 0;
        // An empty list has no item zero to pair with the final one, so the second zero is written
        // here if there is room.
        if (all.empty() && size > 1) buf[1] = 0;
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, all.data(), size - 2);
    buf[size - 2] = 0;
    buf[size - 1] = 0;
    return size - 2;
}

void addOnce(std::vector<std::string>* list, const std::string& name) {
    // Names differing only in case are listed once, in the spelling and at the place where they
    // came first.
    for (const auto& n : *list)
        if (sameName(n, name)) return;
    list->push_back(name);
}

// Looks a key up; false when the file, the section or the key is missing
// (the last error then says why when the file itself could not be read).
bool lookup(const char* section, const char* key, const char* file, std::string* value) {
    Ini ini;
    if (DWORD rc = load(file, &ini)) {
        SetLastError(rc);
        return false;
    }
    size_t header, end;
    if (!findSection(ini, section, &header, &end)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The first key of that name in the section wins, which is also the one that apply changes.
    // Its value is unquoted here, not in parse, so the parsed lines keep their quotes.
    std::string want = trim(key);
    for (size_t i = header + 1; i < end; ++i) {
        if (ini.lines[i].kind == Line::Key && sameName(ini.lines[i].name, want)) {
            *value = unquote(ini.lines[i].value);
            return true;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

bool badName(const char* s) {
    std::string t = trim(s);
    // A name must read back as the same kind of line. A key starting with ';' would come back as a
    // comment, one starting with '[' as a section, and one with '=' inside would be split too
    // early.
    if (t.empty() || t[0] == ';' || t[0] == '[') return true;
    return t.find_first_of("]=\r\n") != std::string::npos;
}

// What a write does to the parsed file; false when nothing changes.
bool apply(Ini* ini, const char* section, const char* key, const char* value, bool* appendedAtEnd) {
    size_t header, end;
    bool found = findSection(*ini, section, &header, &end);
    // No key means the whole section goes: its header and all lines up to the next header,
    // comments included.
    if (!key) {
        if (!found) return false;
        ini->lines.erase(ini->lines.begin() + static_cast<long>(header), ini->lines.begin() + static_cast<long>(end));
        return true;
    }
    std::string k = trim(key);
    if (!found) {
        if (!value) return false;
        // New lines go through classify so that their parsed parts agree with their text. The
        // value is written as given, and its outer blanks are dropped only when it is read.
        ini->lines.push_back(classify("[" + trim(section) + "]"));
        ini->lines.push_back(classify(k + "=" + value));
        *appendedAtEnd = true;
        return true;
    }
    // A new key goes after the last key of the section, or right after the header when there is
    // none. With the header at 0, keys at 1 and 2 and a blank line at 3, it is inserted at 3 and
    // the blank line still separates the sections.
    size_t lastKey = header;
    for (size_t i = header + 1; i < end; ++i) {
        Line& l = ini->lines[i];
        if (l.kind != Line::Key) continue;
        if (sameName(l.name, k)) {
            if (!value) ini->lines.erase(ini->lines.begin() + static_cast<long>(i));
            else l = classify(l.name + "=" + value);
            return true;
        }
        lastKey = i;
    }
    if (!value) return false;
    ini->lines.insert(ini->lines.begin() + static_cast<long>(lastKey + 1), classify(k + "=" + value));
    // The insertion added one line, so this holds exactly when the new line is the last one. It
    // then gets a line end even if the old last line had none; replacing a last line leaves that
    // as it was.
    if (lastKey + 2 == ini->lines.size()) *appendedAtEnd = true;
    return true;
}

DWORD writeIni(const std::string& path, const char* section, const char* key, const char* value) {
    // Every retry means another writer replaced the file meanwhile, so the
    // loop ends as soon as the others pause; the bound only guards a bug.
    for (long attempt = 0; attempt < 1000000; ++attempt) {
        // A deletion from a missing file has nothing to do.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (value && key ? O_CREAT : 0), 0666);
        if (fd < 0) {
            if (errno == ENOENT && !(value && key)) {
                // Open found nothing, so look again: if the file is still missing, a deletion
                // counts as done, but other codes, such as a missing folder, are reported. If it
                // has appeared meanwhile, try again.
                if (::access(path.c_str(), F_OK) != 0) {
                    DWORD rc = ntx::Win32ErrorFromErrno(ENOENT, path.c_str());
                    return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
                }
                continue;
            }
            return ntx::Win32ErrorFromErrno(errno, path.c_str());
        }
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // The file may have been replaced while we waited: lock the new one.
        struct stat locked, now;
        // The lock belongs to the opened file, not to its name. After a rename by another writer
        // this descriptor holds the old file, and a change based on it would drop that writer's
        // keys. Equal inode and device numbers show that the name still means the locked file.
        if (::fstat(fd, &locked) != 0 || ::stat(path.c_str(), &now) != 0 || locked.st_ino != now.st_ino ||
            locked.st_dev != now.st_dev) {
            ::close(fd);
            continue;
        }
        if (!S_ISREG(locked.st_mode)) {
            ::close(fd);
            return ERROR_ACCESS_DENIED;
        }
        if (static_cast<size_t>(locked.st_size) > kMaxIniSize) {
            ::close(fd);
            return ERROR_FILE_TOO_LARGE;
        }
        std::string data;
        char buf[16384];
        for (;;) {
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            data.append(buf, static_cast<size_t>(r));
        }
        Ini ini = parse(data);
        bool appendedAtEnd = false;
        // Nothing to delete counts as success, and the file is not rewritten.
        if (!apply(&ini, section, key, value, &appendedAtEnd)) {
            ::close(fd);
            return 0;
        }
        std::string text = render(ini, ini.finalEol || appendedAtEnd);

        // The temporary file must be in the same folder, because rename cannot cross file systems.
        // "/a/b.ini" gives "/a/.ntxini.XXXXXX"; a path without a slash gives an empty folder part,
        // meaning the current folder.
        std::string tmp = path.substr(0, path.find_last_of('/') + 1) + ".ntxini.XXXXXX";
        std::vector<char> tmpl(tmp.begin(), tmp.end());
        tmpl.push_back(0);
        int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (out < 0) {
            DWORD rc = ntx::Win32ErrorFromErrno(errno, path.c_str());
            ::close(fd);
            return rc;
        }
        // From here the first error is kept in rc and the later steps are skipped, so the rename
        // happens only after a complete write, fsync and close. mkostemp makes the file private to
        // its owner, so the old file's mode is copied onto it.
        DWORD rc = 0;
        ::fchmod(out, locked.st_mode & 07777);
        // A write may take only part of the text, so done moves on by what was taken. An
        // interrupted write is repeated from the same place.
        for (size_t done = 0; done < text.size() && !rc;) {
            ssize_t w = ::write(out, text.data() + done, text.size() - done);
            if (w < 0) {
                if (errno != EINTR) rc = ntx::Win32ErrorFromErrno(errno);
                continue;
            }
            done += static_cast<size_t>(w);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the name
        // on an incomplete file.
        if (!rc && ::fsync(out) != 0) rc = ntx::Win32ErrorFromErrno(errno);
        if (::close(out) != 0 && !rc) rc = ntx::Win32ErrorFromErrno(errno);
        if (!rc && ::rename(tmpl.data(), path.c_str()) != 0) rc = ntx::Win32ErrorFromErrno(errno, path.c_str());
        if (rc) ::unlink(tmpl.data());
        ::close(fd);  // drops the lock: the next writer finds the new file
        return rc;
    }
    return ERROR_SHARING_VIOLATION;
}

}  // namespace

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size, LPCSTR file) {
    if (!buf || size == 0) return 0;
    // A missing name asks for a list: no section lists the sections, whatever key says, and no key
    // lists the keys of that section. If the file cannot be read, the list is empty and the last
    // error is set.
    if (!section || !key) {
        std::vector<std::string> names;
        Ini ini;
        if (DWORD rc = load(file, &ini)) {
            SetLastError(rc);
            return copyList(names, buf, size);
        }
        if (!section) {
            for (const auto& l : ini.lines)
                if (l.kind == Line::Section) addOnce(&names, l.name);
        } else {
            size_t header, end;
            if (findSection(ini, section, &header, &end)) {
                for (size_t i = header + 1; i < end; ++i)
                    if (ini.lines[i].kind == Line::Key) addOnce(&names, ini.lines[i].name);
            }
        }
        return copyList(names, buf, size);
    }
    std::string value;
    // The default is only trimmed on the right; unlike a value from the file it keeps its quotes.
    // A key that exists with an empty value gives the empty text, not the default.
    if (!lookup(section, key, file, &value)) value = trimRight(def ? def : "");
    return copyString(value, buf, size);
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
    std::string value;
    // The default stands in for a missing or empty value only. Text without leading digits, such
    // as "abc", gives 0.
    if (!section || !key || !lookup(section, key, file, &value) || value.empty()) return static_cast<UINT>(def);
    // Blanks can still lead here when they stood inside quotes, as in " 7".
    const char* p = value.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    // Digits are read up to the first other character, so "12abc" gives 12 and "0x10" gives 0.
    // Unsigned arithmetic wraps on overflow: "4294967297" gives 1, and "-5" gives 4294967291,
    // which is -5 as an INT.
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<uint32_t>(*p++ - '0');
    return neg ? 0u - n : n;
}

DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buf, DWORD size, LPCSTR file) {
    if (!buf || size == 0) return 0;
    std::vector<std::string> items;
    Ini ini;
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return copyList(items, buf, size);
    }
    if (DWORD rc = load(file, &ini)) {
        SetLastError(rc);
        return copyList(items, buf, size);
    }
    size_t header, end;
    if (findSection(ini, section, &header, &end)) {
        for (size_t i = header + 1; i < end; ++i) {
            const Line& l = ini.lines[i];
            // Whole lines are returned, with quotes and repeated keys kept; only their outer
            // blanks go. Blank lines and comments are left out.
            if (l.kind == Line::Key || l.kind == Line::Other) items.push_back(trim(l.text));
        }
    }
    return copyList(items, buf, size);
}

DWORD GetPrivateProfileSectionNames(LPSTR buf, DWORD size, LPCSTR file) {
    // With no section, the call above takes its list branch and returns the section names.
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buf, size, file);
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!section && !key && !value) return TRUE;  // "flush": nothing is cached
    // A line break inside the value would become further lines of the file, perhaps a new section,
    // so it is refused. A null key or value is allowed and means deletion.
    if (!section || !file || badName(section) || (key && badName(key)) || (value && std::strpbrk(value, "\r\n"))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ntx::NotePath(file);
    std::string path = resolve(file);
    // A name glued onto an empty folder ("/qdial.ini") must
    // not land in the root folder, whoever runs: it fails visibly instead.
    if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (DWORD rc = writeIni(path, section, key, value)) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}
