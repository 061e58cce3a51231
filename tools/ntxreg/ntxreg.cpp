// ntxreg: the registry editor of the command line.
//
//   ntxreg query KEY [VALUE]
//   ntxreg set KEY VALUE TYPE DATA
//   ntxreg delete [-r] KEY [VALUE]
//   ntxreg export KEY FILE
//   ntxreg import FILE
//
// It works through the registry functions only.
#include "ntx_registry.h"
#include "windows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Carries out one registry command per run. main takes the command word off the arguments, checks
// their number, has parseKey split the key into a predefined root and a path, and returns what the
// command function gives as the exit code. Query and set translate between raw value bytes and
// readable text, while export and import pass whole texts to NtxRegExport and NtxRegImport. Failed
// calls on a key are reported through fail, which may add the state of the hive. Each function
// closes the key handles it opens, on its failing paths too.
const char kUsage[] =
    "usage:\n"
    "  ntxreg query KEY [VALUE]         list a key's subkeys and values, or show one value\n"
    "  ntxreg set KEY VALUE TYPE DATA   set a value (missing keys are created)\n"
    "  ntxreg delete KEY [VALUE]        delete a value, or a key with its whole tree\n"
    "  ntxreg export KEY FILE           write a key and its tree to FILE (- for standard output)\n"
    "  ntxreg import FILE               read keys and values from FILE (- for standard input)\n"
    "KEY is HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT),\n"
    "then \\ and the path. VALUE \"\" is the key's unnamed value.\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (strings separated by \\0), REG_DWORD (decimal\n"
    "or 0x hex) or REG_BINARY (hex digits).\n";

// 1 means a well-formed command could not be carried out, 2 that the command line itself was
// wrong.
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// Takes the code a registry function returned, not GetLastError; codes without a text here still
// show their number.
std::string errorText(LONG rc) {
    switch (rc) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_INVALID_HANDLE: return "invalid handle";
        case ERROR_INVALID_PARAMETER: return "invalid argument (a name or the data is too long)";
        case ERROR_INVALID_DATA: return "invalid data";
        case ERROR_BAD_PATHNAME: return "bad key path (an empty or leading path component)";
        case ERROR_BUSY: return "the registry is busy (another program holds it)";
        case ERROR_DISK_FULL: return "the disk is full";
        case ERROR_BADDB: return "the hive file is damaged";
        case ERROR_CANTOPEN: return "the hive file cannot be opened";
        case ERROR_CANTREAD: return "the hive file cannot be read";
        case ERROR_CANTWRITE: return "the hive file cannot be written";
        case ERROR_REGISTRY_IO_FAILED: return "an I/O error in the hive file";
        case ERROR_KEY_DELETED: return "the key was deleted";
        default: return "error " + std::to_string(rc);
    }
}

// A parsed key. The root's spelling is kept beside its handle so that messages repeat what the
// user typed.
struct KeyName {
    HKEY root = nullptr;
    std::string rootName;  // as the user wrote it
    std::string path;      // below the root ("" for the root)
    std::string full() const { return path.empty() ? rootName : rootName + "\\" + path; }
};

// Splits at the first backslash: "HKCU\Software\X" gives the root HKCU and the path "Software\X".
// "HKLM" and "HKLM\" both give an empty path, the root itself. Only the root is compared here,
// without regard to case. On failure the message has been printed and out is unchanged, so callers
// just return kUsageError.
bool parseKey(const std::string& text, KeyName* out) {
    size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    struct Root {
        const char* shortName;
        const char* longName;
        HKEY key;
    };
    const Root roots[] = {
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    };
    for (const auto& r : roots) {
        if (strcasecmp(root.c_str(), r.shortName) == 0 || strcasecmp(root.c_str(), r.longName) == 0) {
            out->root = r.key;
            out->rootName = root;
            out->path = slash == std::string::npos ? std::string() : text.substr(slash + 1);
            return true;
        }
    }
    std::fprintf(stderr, "ntxreg: %s: a key starts with HKLM, HKCU or HKCR\n", text.c_str());
    return false;
}

// A failure of a call on a key: the message, with what the layer knows about
// a hive that cannot be used.
int fail(const KeyName& key, const std::string& what, LONG rc) {
    // In this case `what` has to name a thing, as in "key not found"; for other codes it is a
    // phrase such as "cannot open". Callers choose between the two by the same code.
    if (rc == ERROR_FILE_NOT_FOUND)
        std::fprintf(stderr, "ntxreg: %s: %s not found\n", key.full().c_str(), what.c_str());
    else
        std::fprintf(stderr, "ntxreg: %s: %s: %s\n", key.full().c_str(), what.c_str(), errorText(rc).c_str());
    // For these codes the trouble may lie in the hive as a whole and not in this key, so its
    // status is added if there is one. ERROR_BADDB is named apart because it lies outside the
    // range that starts at ERROR_CANTOPEN.
    if (rc == ERROR_BADDB || (rc >= ERROR_CANTOPEN && rc <= ERROR_REGISTRY_IO_FAILED) || rc == ERROR_ACCESS_DENIED) {
        std::string status = NtxRegHiveStatus(key.root);
        if (!status.empty()) std::fprintf(stderr, "ntxreg: %s\n", status.c_str());
    }
    return kFailed;
}

// Knows more types than cmdSet accepts, since a query may meet values written by other programs.
// For a type it doesn't know it gives null, and printValue shows the number.
const char* typeName(DWORD type) {
    switch (type) {
        case REG_NONE: return "REG_NONE";
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
        case REG_LINK: return "REG_LINK";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        case REG_QWORD: return "REG_QWORD";
        default: return nullptr;
    }
}

std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: as a signed char, 0xAB would be negative and b >> 4 would index
    // before the table. Here it gives digits[10] and digits[11], "ab".
    for (unsigned char b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The data as a person reads it: strings as they are, numbers in decimal and
// hex, everything else in hex.
std::string showData(DWORD type, const std::string& data) {
    char buf[64];
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Stops at the first zero byte. Data stored without a terminator is shown whole, as
            // find then gives npos.
            return data.substr(0, data.find('\0'));
        case REG_MULTI_SZ: {
            // The closing zeros are dropped first, so only those between strings are left to be
            // written as \0. The bytes a 0 b 0 0 show as a\0b, the form cmdSet reads.
            std::string out, body = data;
            while (!body.empty() && body.back() == '\0') body.pop_back();
            for (char ch : body) {
                if (ch == '\0')
                    out += "\\0";
                else
                    out += ch;
            }
            return out;
        }
        case REG_DWORD:
            // Data of another size isn't a number that can be shown, so it falls through to plain
            // hex.
            if (data.size() == 4) {
                DWORD v;
                std::memcpy(&v, data.data(), 4);
                // 16 shows as "16 (0x00000010)".
                std::snprintf(buf, sizeof buf, "%u (0x%08x)", v, v);
                return buf;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                unsigned long long v;
                std::memcpy(&v, data.data(), 8);
                std::snprintf(buf, sizeof buf, "%llu (0x%016llx)", v, v);
                return buf;
            }
            break;
        default:
            break;
    }
    return hex(data);
}

void printLine(const std::string& name, const std::string& type, const std::string& data) {
    std::string line = (name.empty() ? std::string("(unnamed)") : name) + "  " + type;
    // Subkeys and empty values have no data, and their lines end after the type.
    if (!data.empty()) line += "  " + data;
    std::printf("%s\n", line.c_str());
}

void printValue(const std::string& name, DWORD type, const std::string& data) {
    const char* tn = typeName(type);
    printLine(name, tn ? tn : std::to_string(type), showData(type, data));
}

// A null value lists the key; an empty string asks for its unnamed value. In a listing the subkeys
// come before the values.
int cmdQuery(const KeyName& key, const char* value) {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) return fail(key, rc == ERROR_FILE_NOT_FOUND ? "key" : "cannot open", rc);
    int result = 0;
    if (value) {
        DWORD type = 0, cb = 0;
        // Without a buffer the call reports only type and size, which sets the length of data. A
        // value of size 0 needs no second call.
        rc = RegQueryValueExA(h, value, nullptr, &type, nullptr, &cb);
        std::string data(cb, '\0');
        if (rc == ERROR_SUCCESS && cb)
            rc = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
        if (rc == ERROR_SUCCESS) {
            // The second call updates cb, so a value that has shrunk in between is not shown with
            // padding zeros.
            data.resize(cb);
            printValue(value, type, data);
        } else {
            result = fail(key, std::string("value \"") + value + "\"", rc);
        }
        RegCloseKey(h);
        return result;
    }
    DWORD maxName = 0, maxValueName = 0, maxData = 0;
    rc = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, nullptr, &maxName, nullptr, nullptr, &maxValueName, &maxData,
                          nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(h);
        return fail(key, "cannot read", rc);
    }
    // The reported maxima don't count the terminating zero, hence the + 1. One buffer serves both
    // loops, so it takes the longer of the two.
    std::vector<char> name(std::max(maxName, maxValueName) + 1);
    for (DWORD i = 0;; ++i) {
        // Set again on every pass: the call takes the capacity in cch and leaves the length of the
        // name there.
        DWORD cch = static_cast<DWORD>(name.size());
        rc = RegEnumKeyExA(h, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) {  // grown since the count was taken
            // The new size is a guess, doubling plus 256: 12 characters become 280. The step back
            // cancels the loop's ++i, so the same index is tried again. At index 0 the unsigned
            // counter wraps round and returns to 0.
            name.resize(name.size() * 2 + 256);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        printLine(std::string(name.data(), cch), "KEY", "");
    }
    // Running out of items is the normal end; any other code sets result, which also keeps the
    // value loop from starting.
    if (rc != ERROR_NO_MORE_ITEMS) result = fail(key, "cannot list subkeys", rc);
    std::string data(maxData, '\0');
    for (DWORD i = 0; result == 0; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        rc = RegEnumValueA(h, i, name.data(), &cch, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
        if (rc == ERROR_MORE_DATA) {
            // Here the sizes come from the call itself. The maximum keeps one buffer from
            // shrinking when only the other was too small.
            name.resize(std::max<size_t>(name.size(), cch + 1));
            data.resize(std::max<size_t>(data.size(), cb));
            --i;
            continue;
        }
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) {
            result = fail(key, "cannot list values", rc);
            break;
        }
        // Cut to cb because the buffer is as long as the largest value and may still hold bytes of
        // an earlier one.
        printValue(std::string(name.data(), cch), type, data.substr(0, cb));
    }
    RegCloseKey(h);
    return result;
}

// Blanks, commas and colons are dropped wherever they stand, so "01,ab:FF" gives the three bytes
// 01 ab ff. Empty text is valid and gives no bytes. An odd number of digits fails before anything
// is stored, but a bad digit can leave earlier bytes in out, so use it only on success.
bool parseHexData(const std::string& text, std::string* out) {
    std::string digits;
    for (char ch : text)
        if (ch != ' ' && ch != ',' && ch != ':') digits += ch;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        // Can't fail: both characters have just been checked as hex digits.
        out->push_back(static_cast<char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

bool parseDword(const std::string& text, DWORD* out) {
    // strtoull would skip leading blanks and accept a sign, so these are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // The base is chosen here so that a leading zero doesn't mean octal: "010" is ten. "0x" alone
    // is too short to count as hex and then fails on the x that is left over.
    const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would look like a bad
    // number.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, isHex ? 16 : 10);
    // Three separate refusals: too large for 64 bits, characters left over, and more than 32 bits,
    // such as 4294967296.
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

// TYPE and DATA are converted completely before the registry is touched, so a mistake in either
// doesn't create the key.
int cmdSet(const KeyName& key, const char* value, const std::string& typeText, const std::string& dataText) {
    DWORD type;
    std::string data;
    if (strcasecmp(typeText.c_str(), "REG_SZ") == 0 || strcasecmp(typeText.c_str(), "REG_EXPAND_SZ") == 0) {
        type = strcasecmp(typeText.c_str(), "REG_SZ") == 0 ? REG_SZ : REG_EXPAND_SZ;
        data = dataText;
        // The terminator is part of the stored data: "abc" is written as 4 bytes.
        data.push_back('\0');
    } else if (strcasecmp(typeText.c_str(), "REG_MULTI_SZ") == 0) {
        type = REG_MULTI_SZ;
        size_t pos = 0;
        while (!dataText.empty()) {
            size_t sep = dataText.find("\\0", pos);
            data += dataText.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
            data.push_back('\0');
            if (sep == std::string::npos) break;
            pos = sep + 2;
        }
        data.push_back('\0');
    } else if (strcasecmp(typeText.c_str(), "REG_DWORD") == 0) {
        type = REG_DWORD;
        DWORD v;
        if (!parseDword(dataText, &v)) {
            std::fprintf(stderr, "ntxreg: %s: a REG_DWORD is a number from 0 to 4294967295 (or 0x hex)\n",
                         dataText.c_str());
            return kUsageError;
        }
        // Stored in the machine's own byte order, which showData expects when it copies the 4
        // bytes back.
        data.assign(reinterpret_cast<const char*>(&v), 4);
    } else if (strcasecmp(typeText.c_str(), "REG_BINARY") == 0) {
        type = REG_BINARY;
        if (!parseHexData(dataText, &data)) {
            std::fprintf(stderr, "ntxreg: %s: a REG_BINARY is written as pairs of hex digits\n", dataText.c_str());
            return kUsageError;
        }
    } else {
        std::fprintf(stderr, "ntxreg: %s: TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD or REG_BINARY\n",
                     typeText.c_str());
        return kUsageError;
    }
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExA(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                              &h, nullptr);
    if (rc != ERROR_SUCCESS) return fail(key, "cannot create or open", rc);
    rc = RegSetValueExA(h, value, 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return fail(key, std::string("cannot set \"") + value + "\"", rc);
    return 0;
}

// Deletes `sub` below `parent` with everything under it, from the last
// subkey down.
LONG deleteTree(HKEY parent, const std::string& sub) {
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_READ, &h);
    if (rc != ERROR_SUCCESS) return rc;
    // Nothing is carried from one round to the next: each deletion changes the count, so it is
    // asked for again. The normal way out is a count of 0 with rc still ERROR_SUCCESS.
    for (;;) {
        DWORD count = 0, maxName = 0;
        rc = RegQueryInfoKeyA(h, nullptr, nullptr, nullptr, &count, &maxName, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr);
        if (rc != ERROR_SUCCESS || count == 0) break;
        std::vector<char> name(maxName + 1);
        DWORD cch = static_cast<DWORD>(name.size());
        // With 3 subkeys this asks for index 2, and for index 1 once that one is gone.
        rc = RegEnumKeyExA(h, count - 1, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA || rc == ERROR_NO_MORE_ITEMS) continue;  // changed meanwhile: count again
        if (rc != ERROR_SUCCESS) break;
        rc = deleteTree(h, std::string(name.data(), cch));
        // A subkey that has vanished in the meantime is what was wanted, so the loop goes on. Any
        // other failure ends the whole deletion, and the subkeys already removed stay removed.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) break;
    }
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS) return rc;
    // Reached only when the key was found empty, because RegDeleteKeyA refuses a key that still
    // has subkeys.
    return RegDeleteKeyA(parent, sub.c_str());
}

// As in cmdQuery, null and "" differ: null deletes the key with its tree, "" only the unnamed
// value.
int cmdDelete(const KeyName& key, const char* value) {
    if (value) {
        HKEY h = nullptr;
        LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_SET_VALUE, &h);
        if (rc != ERROR_SUCCESS) return fail(key, rc == ERROR_FILE_NOT_FOUND ? "key" : "cannot open", rc);
        rc = RegDeleteValueA(h, value);
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS) return fail(key, std::string("value \"") + value + "\"", rc);
        return 0;
    }
    // Trailing backslashes go first, so that "HKCU\" is recognised as the root by the test below.
    std::string path = key.path;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    // An empty path would open the root itself, and deleteTree would then empty it.
    if (path.empty()) {
        std::fprintf(stderr, "ntxreg: %s: a root key cannot be deleted\n", key.full().c_str());
        return kFailed;
    }
    LONG rc = deleteTree(key.root, path);
    if (rc != ERROR_SUCCESS) return fail(key, rc == ERROR_FILE_NOT_FOUND ? "key" : "cannot delete", rc);
    return 0;
}

mode_t currentUmask() {
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process: a file created by another thread in between would get wider permissions.
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

int cmdExport(const KeyName& key, const std::string& file) {
    std::string text;
    // The whole text is built in memory first, so a failed export leaves an existing file as it
    // was.
    LONG rc = NtxRegExport(key.root, key.path.c_str(), &text);
    if (rc != ERROR_SUCCESS) return fail(key, rc == ERROR_FILE_NOT_FOUND ? "key" : "cannot export", rc);
    if (file == "-") {
        // The flush is part of the check, since a full disk or closed pipe may show only when the
        // buffer is written out.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "ntxreg: standard output: %s\n", std::strerror(errno));
            return kFailed;
        }
        return 0;
    }
    // A regular file is replaced whole or not at all: written beside it, then
    // renamed over it. Anything else (a device, a pipe) is written in place.
    struct stat st;
    // If stat fails, as for a file that doesn't exist yet, the path takes the temporary file
    // route.
    const bool inPlace = ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string target = file;
    if (!inPlace) {
        // In the same directory, because rename can't move a file to another file system.
        target = file + ".XXXXXX";
        // mkstemp creates the file with mode 0600, so it is then given the mode an ordinary new
        // file would get: 0644 under a umask of 022, 0600 under 077.
        int fd = ::mkstemp(target.data());
        if (fd < 0) {
            std::fprintf(stderr, "ntxreg: %s: %s\n", file.c_str(), std::strerror(errno));
            return kFailed;
        }
        ::fchmod(fd, 0644 & ~currentUmask());
        ::close(fd);
    }
    FILE* f = std::fopen(target.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that it runs even after a failed write; its own failure counts too,
    // as it writes out the last buffered bytes.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (ok && !inPlace) ok = ::rename(target.c_str(), file.c_str()) == 0;
    if (!ok) {
        // Saved before unlink, which may overwrite errno.
        int err = errno;
        // Only the temporary file is removed, never a device or pipe the user named.
        if (!inPlace) ::unlink(target.c_str());
        std::fprintf(stderr, "ntxreg: %s: cannot write: %s\n", file.c_str(), std::strerror(err));
        return kFailed;
    }
    return 0;
}

int cmdImport(const std::string& file) {
    // Bounded: a text of values of at most 1 MiB each, not a disk image.
    constexpr size_t kMaxText = 256u * 1024 * 1024;
    FILE* f = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "ntxreg: %s: %s\n", file.c_str(), std::strerror(errno));
        return kFailed;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        // Stops soon after the limit, at most one buffer beyond it; the size test further down
        // then refuses the text.
        if (text.size() > kMaxText) break;
    }
    // Has to be asked before fclose ends the stream. A short read alone doesn't tell an error from
    // the end of the file.
    const bool readError = std::ferror(f);
    if (f != stdin) std::fclose(f);
    if (readError) {
        std::fprintf(stderr, "ntxreg: %s: cannot read\n", file.c_str());
        return kFailed;
    }
    if (text.size() > kMaxText) {
        std::fprintf(stderr, "ntxreg: %s: larger than 256 MiB\n", file.c_str());
        return kFailed;
    }
    // The text is handed on as a C string, so a zero byte would silently cut off everything after
    // it.
    if (text.find('\0') != std::string::npos) {
        std::fprintf(stderr, "ntxreg: %s: not a text file (it holds zero bytes)\n", file.c_str());
        return kFailed;
    }
    std::string err;
    LONG rc = NtxRegImport(text.c_str(), &err);
    if (rc != ERROR_SUCCESS) {
        // The importer's own message is preferred; the general text for the code is used when it
        // left none.
        std::fprintf(stderr, "ntxreg: %s: %s\n", file.c_str(), err.empty() ? errorText(rc).c_str() : err.c_str());
        // ERROR_INVALID_DATA is put down to the text, so the hives are left out. For other codes
        // both are asked, as the text may name keys in either.
        if (rc != ERROR_INVALID_DATA) {
            for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
                std::string status = NtxRegHiveStatus(hive);
                if (!status.empty()) std::fprintf(stderr, "ntxreg: %s\n", status.c_str());
            }
        }
        return kFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        // Help that was asked for is a success on standard output; a call without arguments is a
        // mistake, reported on standard error.
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? kUsageError : 0;
    }
    const std::string cmd = args[0];
    args.erase(args.begin());
    // Prints the message and yields the exit code, so a branch can check its argument count in one
    // line.
    auto usage = [&] {
        std::fprintf(stderr, "ntxreg: wrong arguments for \"%s\"\n%s", cmd.c_str(), kUsage);
        return kUsageError;
    };
    KeyName key;
    if (cmd == "query") {
        if (args.empty() || args.size() > 2) return usage();
        if (!parseKey(args[0], &key)) return kUsageError;
        // A given but empty VALUE still passes a pointer, which keeps the unnamed value apart from
        // no value at all.
        return cmdQuery(key, args.size() == 2 ? args[1].c_str() : nullptr);
    }
    if (cmd == "set") {
        if (args.size() != 4) return usage();
        if (!parseKey(args[0], &key)) return kUsageError;
        return cmdSet(key, args[1].c_str(), args[2], args[3]);
    }
    if (cmd == "delete") {
        if (!args.empty() && args[0] == "-r") args.erase(args.begin());  // a key always goes with its tree
        if (args.empty() || args.size() > 2) return usage();
        if (!parseKey(args[0], &key)) return kUsageError;
        return cmdDelete(key, args.size() == 2 ? args[1].c_str() : nullptr);
    }
    if (cmd == "export") {
        if (args.size() != 2) return usage();
        if (!parseKey(args[0], &key)) return kUsageError;
        return cmdExport(key, args[1]);
    }
    if (cmd == "import") {
        if (args.size() != 1) return usage();
        return cmdImport(args[0]);
    }
    std::fprintf(stderr, "ntxreg: unknown command \"%s\"\n%s", cmd.c_str(), kUsage);
    return kUsageError;
}
