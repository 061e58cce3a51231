// The registry's text format: export of a tree from one snapshot, and import
// that checks the whole text before it changes anything.
#include "reg_internal.h"

#include "ntx_registry.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

namespace ntx::reg {

namespace {

// Pairs a type number with its spelling in the text. Export reads the table from number to name
// and import from name to number, so one entry serves both directions.
struct TypeName {
    DWORD type;
    const char* name;
};

const TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// A type outside the table is written as its decimal number, so type 200 becomes "200", which
// parseTypeName reads back to the same number.
std::string typeName(DWORD type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    return std::to_string(type);
}

// Names match in any letter case. Anything else must be a plain decimal number that fits a DWORD;
// signs, spaces and hex are refused.
std::optional<DWORD> parseTypeName(const std::string& s) {
    for (const auto& t : kTypeNames)
        if (strcasecmp(t.name, s.c_str()) == 0) return t.type;
    // The largest DWORD, 4294967295, has ten digits. The length limit keeps strtoull far from
    // overflow, so the check against 0xFFFFFFFF below is enough: "4294967296" passes here and
    // fails there.
    if (s.empty() || s.size() > 10) return std::nullopt;
    for (char ch : s)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(v);
}

const char kHex[] = "0123456789abcdef";

// Writes s between quotes so that the result holds only printable ASCII. A newline inside a name
// or string becomes \x0a, which keeps each record on one line; import depends on that because it
// cuts the text at newlines before it looks at quotes.
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '"') {
            out += "\\\"";
        } else if (b < 0x20 || b >= 0x7F) {
            // Exactly two hex digits follow, high half first: byte 0xE9 becomes \xe9. The fixed
            // width lets a digit come right after the escape without being taken as part of it.
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

// The fallback form for data that its type's own notation could not reproduce byte for byte. With
// n of 0 it writes just "hex:", which import reads back as empty data.
void appendHex(std::string& out, const unsigned char* p, size_t n) {
    out += "hex:";
    for (size_t i = 0; i < n; ++i) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
}

// The strings of a REG_MULTI_SZ in its usual shape (each string followed by a
// zero, one more zero at the end, no empty string inside), or nothing.
std::optional<std::vector<std::string_view>> multiStrings(const unsigned char* p, size_t n) {
    if (n == 0 || p[n - 1] != 0) return std::nullopt;
    std::vector<std::string_view> list;
    size_t pos = 0;
    // Stops at the last byte, the list's closing zero. For the six bytes a 0 b c 0 0, pos goes 0,
    // 2, 5 and the list is "a", "bc". A single zero byte never enters the loop and gives an empty
    // list, which is not the same as no result.
    while (pos < n - 1) {
        const void* z = std::memchr(p + pos, 0, n - 1 - pos);
        if (!z) return std::nullopt;
        size_t end = static_cast<size_t>(static_cast<const unsigned char*>(z) - p);
        // An empty string inside the list would look like its end to a reader of the format, so
        // such data goes out as hex.
        if (end == pos) return std::nullopt;
        list.emplace_back(reinterpret_cast<const char*>(p + pos), end - pos);
        pos = end + 1;
    }
    return list;
}

// Picks the readable notation only when import would rebuild exactly the same bytes from it; each
// case that fails its test breaks out of the switch and ends in appendHex.
void appendData(std::string& out, DWORD type, const unsigned char* p, size_t n) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // Import adds one zero after the quoted text, so the data must end in a zero and hold
            // no other. "ab" with its zero is 3 bytes and prints as "ab"; without the zero, or
            // with two, it prints as hex.
            if (n >= 1 && p[n - 1] == 0 && !std::memchr(p, 0, n - 1)) {
                appendQuoted(out, std::string_view(reinterpret_cast<const char*>(p), n - 1));
                return;
            }
            break;
        case REG_MULTI_SZ:
            if (auto list = multiStrings(p, n)) {
                for (size_t i = 0; i < list->size(); ++i) {
                    if (i) out += ' ';
                    appendQuoted(out, (*list)[i]);
                }
                return;
            }
            break;
        case REG_DWORD:
            if (n == 4) {
                // Assembled byte by byte from the lowest, so the result does not depend on the
                // machine's byte order or on the alignment of p. Bytes 02 01 00 00 give 258.
                uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                out += std::to_string(v);
                return;
            }
            break;
        case REG_QWORD:
            if (n == 8) {
                uint64_t v = 0;
                // Runs from the highest byte down, shifting what it has by 8 each time, so p[0]
                // ends up lowest.
                for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
                out += std::to_string(v);
                return;
            }
            break;
        default:
            break;
    }
    appendHex(out, p, n);
}

// The class is written whenever the key has one, even an empty one, so that "no class" and "empty
// class" stay distinct in the text.
void appendKeyLine(std::string& out, const std::string& path, std::string_view cls, bool hasClass) {
    out += "key ";
    appendQuoted(out, path);
    if (hasClass) {
        out += " class ";
        appendQuoted(out, cls);
    }
    out += '\n';
}

// Writes one line per value of key id, in the order the query returns them. The columns used are 0
// for the name, 1 for the type and 2 for the data.
void appendValues(std::string& out, Conn& c, int64_t id) {
    Query q(c, kListValues);
    q.i64(id);
    while (q.step()) {
        size_t n = 0;
        auto* p = static_cast<const unsigned char*>(q.colBlob(2, &n));
        std::string_view name = q.colText(0);
        out += "value ";
        appendQuoted(out, name);
        out += ' ';
        out += typeName(static_cast<DWORD>(q.colI64(1)));
        // Remembers the length before the separating space. An empty REG_MULTI_SZ list adds no
        // text after it, and the space is then removed so that the line does not end in a blank.
        const size_t before = out.size();
        out += ' ';
        appendData(out, static_cast<DWORD>(q.colI64(1)), p, n);
        if (out.size() == before + 1) out.pop_back();  // an empty string list
        out += '\n';
    }
}

// ---------------------------------------------------------------------------
// Parsing.

struct Token {
    // Tells "key" in quotes from the bare word key, and a quoted "hex:00" from real hex data. The
    // parser checks it before it gives a token a meaning.
    bool quoted;
    std::string text;
};

// Splits one line into words and quoted strings, with the escapes already decoded in text. On
// false, err says why and out may hold the tokens read so far.
bool tokenize(std::string_view line, std::vector<Token>* out, std::string* err) {
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
        char ch = line[i];
        // A carriage return counts as a blank, so lines that end in CR LF parse like those that
        // end in LF.
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (ch == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    t.text += c;
                    continue;
                }
                // A backslash as the last character leaves closed false, so the line is reported
                // as unterminated.
                if (i >= line.size()) break;
                char e = line[i++];
                if (e == '\\' || e == '"') {
                    // Both digits are checked before stoi runs, so it cannot throw. The length
                    // test accepts exactly two remaining characters, i + 2 == size, and both
                    // indexes stay inside the line.
                    t.text += e;
                } else if (e == 'x' && i + 2 <= line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
                           std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                    t.text += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
                    i += 2;
                } else {
                    *err = "bad escape in a quoted string";
                    return false;
                }
            }
            if (!closed) {
                *err = "unterminated quoted string";
                return false;
            }
            // A quoted string must be followed by a blank or the end of the line; "a""b" is an
            // error and not two tokens.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                *err = "text right after a quoted string";
                return false;
            }
        } else {
            t.quoted = false;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                if (line[i] == '"') {
                    *err = "quote inside a word";
                    return false;
                }
                t.text += line[i++];
            }
        }
        out->push_back(std::move(t));
    }
    return true;
}

// Takes the digits after "hex:". An odd count is refused, and the empty string succeeds with no
// bytes.
bool parseHex(const std::string& s, std::string* out) {
    if (s.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto h = static_cast<unsigned char>(s[i]), l = static_cast<unsigned char>(s[i + 1]);
        if (!std::isxdigit(h) || !std::isxdigit(l)) return false;
        out->push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Reads a decimal number or a hex one with a 0x prefix, at most max. A lone "0x" stays in base 10
// and fails on the x. Leading zeros do not mean octal, as the base is always passed.
bool parseUnsigned(const std::string& s, uint64_t max, uint64_t* v) {
    if (s.empty()) return false;
    int base = 10;
    std::string digits = s;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        digits = s.substr(2);
    }
    if (digits.empty()) return false;
    // Checked by hand because strtoull itself would accept leading blanks and a sign, and would
    // turn "-1" into a huge number.
    for (char ch : digits)
        if (base == 10 ? !std::isdigit(static_cast<unsigned char>(ch)) : !std::isxdigit(static_cast<unsigned char>(ch)))
            return false;
    // strtoull reports overflow only through errno, which it leaves untouched on success, so it
    // has to be cleared first. This matters for REG_QWORD, where max is the full 64-bit range and
    // r > max can never be true.
    errno = 0;
    unsigned long long r = std::strtoull(digits.c_str(), nullptr, base);
    if (errno == ERANGE || r > max) return false;
    *v = r;
    return true;
}

struct ImportValue {
    std::string name;
    DWORD type;
    std::string data;
};

// One key line with the value lines that follow it, held in memory until the whole text has been
// checked.
struct ImportKey {
    HiveId hive;
    std::vector<std::string> comps;
    bool hasClass = false;
    std::string cls;
    std::vector<ImportValue> values;
};

// Splits "HKLM\a\b" into its hive and components (HKCR below HKLM's classes
// key).
LONG parseRootedPath(const std::string& full, HiveId* hive, std::vector<std::string>* comps) {
    size_t slash = full.find('\\');
    std::string root = full.substr(0, slash);
    // Without a backslash the whole text is the root and rest is empty, which names the root key
    // itself.
    std::string rest = slash == std::string::npos ? std::string() : full.substr(slash + 1);
    comps->clear();
    if (strcasecmp(root.c_str(), "HKLM") == 0 || strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") == 0) {
        *hive = HiveId::Machine;
    } else if (strcasecmp(root.c_str(), "HKCU") == 0 || strcasecmp(root.c_str(), "HKEY_CURRENT_USER") == 0) {
        *hive = HiveId::User;
    } else if (strcasecmp(root.c_str(), "HKCR") == 0 || strcasecmp(root.c_str(), "HKEY_CLASSES_ROOT") == 0) {
        *hive = HiveId::Machine;
        // HKCR\x becomes the components Software, Classes, x in the machine hive.
        comps->push_back("Software");
        comps->push_back("Classes");
    } else {
        return ERROR_BAD_PATHNAME;
    }
    // A root followed by a bare backslash, such as HKLM\, is refused, although a path that names
    // only HKLM is fine.
    if (slash != std::string::npos && rest.empty()) return ERROR_BAD_PATHNAME;
    std::vector<std::string_view> parts;
    if (LONG rc = SplitPath(rest.c_str(), &parts)) return rc;
    // The parts are views into rest, a local string, so they are copied before it goes away.
    for (auto p : parts) comps->emplace_back(p);
    return 0;
}

}  // namespace

}  // namespace ntx::reg

using namespace ntx::reg;

// Resolves the handle and the subkey, then walks the tree inside one run call. The text is built
// in a local string and reaches *text only when everything succeeded; on an error the caller's
// string is unchanged.
LONG NtxRegExport(HKEY hKey, const char* subKey, std::string* text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = LookupKey(hKey, &ref)) return rc;
    std::vector<std::string_view> comps;
    if (LONG rc = SplitPath(subKey, &comps)) return rc;
    if ((ref.access & (KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS)) == 0) return ERROR_ACCESS_DENIED;
    std::string out;
    LONG rc = ref.hive->run(false, [&](Conn& c) -> LONG {
        int64_t base = 0, top = 0;
        LONG r = ResolveKey(c, ref, false, &base);
        if (r != 0) return r;
        if ((r = Walk(c, base, comps, &top))) return r;
        // The path starts from the hive's root name and not from the caller's handle, so text
        // exported through a handle deep in the tree still carries full paths.
        std::string topPath = ref.hive->rootName();
        std::string inside = KeyPath(c, top);
        if (!inside.empty()) topPath += "\\" + inside;

        // Depth first, subkeys in their enumeration order.
        struct Item {
            int64_t id;
            std::string path;
        };
        // An explicit stack in place of recursion, so the depth of the tree does not use up the
        // call stack.
        std::vector<Item> stack{{top, topPath}};
        while (!stack.empty()) {
            Item it = std::move(stack.back());
            stack.pop_back();
            {
                Query q(c, kKeyRow);
                q.i64(it.id);
                if (!q.step()) return ERROR_KEY_DELETED;
                appendKeyLine(out, it.path, q.colText(0), !q.colNull(0));
            }
            appendValues(out, c, it.id);
            std::vector<Item> children;
            {
                Query q(c, kListKeys);
                q.i64(it.id);
                while (q.step()) children.push_back({q.colI64(0), it.path + "\\" + std::string(q.colText(1))});
            }
            // Pushed in reverse because the stack hands back the last one first. With children a
            // and b, b is pushed before a, so a and its whole subtree are written before b.
            for (auto ch = children.rbegin(); ch != children.rend(); ++ch) stack.push_back(std::move(*ch));
        }
        return 0;
    });
    if (rc != 0) return rc;
    *text = std::move(out);
    return 0;
}

// An error comes back as a line that starts with #, for example "# error 2", which import would
// skip as a comment.
std::string NtxRegExportText(HKEY hKey, const char* subKey) {
    std::string text;
    LONG rc = NtxRegExport(hKey, subKey, &text);
    if (rc != 0) return "# error " + std::to_string(rc) + "\n";
    return text;
}

LONG NtxRegImport(const char* text, std::string* error) {
    if (!text) return ERROR_INVALID_PARAMETER;
    std::vector<ImportKey> keys;
    std::string_view all(text);
    size_t lineNo = 0, pos = 0;
    std::vector<Token> toks;
    // lineNo is captured by reference, so each message carries the number of the line being
    // parsed, counted from 1.
    auto fail = [&](const std::string& what) -> LONG {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return ERROR_INVALID_DATA;
    };

    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        std::string_view line = all.substr(pos, nl - pos);
        // When the last line has no newline, nl is the size of the text and pos ends one past it,
        // which ends the loop.
        pos = nl + 1;
        ++lineNo;
        size_t first = line.find_first_not_of(" \t\r");
        // The blanks here are the same three that tokenize skips, so a line that gets past this
        // test yields at least one token and toks[0] exists. A # starts a comment only as the
        // first visible character of a line.
        if (first == std::string_view::npos || line[first] == '#') continue;
        std::string err;
        if (!tokenize(line, &toks, &err)) return fail(err);
        const Token& kind = toks[0];
        if (!kind.quoted && kind.text == "key") {
            ImportKey k;
            if (toks.size() < 2 || !toks[1].quoted) return fail("a key line needs its path in quotes");
            // Must come before parseRootedPath, which hands the path on as a C string and would
            // cut it at the zero byte.
            if (toks[1].text.find('\0') != std::string::npos) return fail("a key name cannot hold a zero byte");
            LONG rc = parseRootedPath(toks[1].text, &k.hive, &k.comps);
            if (rc == ERROR_INVALID_PARAMETER) return fail("a key name is longer than 255 bytes");
            if (rc != 0) return fail("bad key path \"" + toks[1].text + "\"");
            // Only two shapes are accepted: key "path", or key "path" class "name" with exactly
            // four tokens.
            if (toks.size() == 4 && !toks[2].quoted && toks[2].text == "class" && toks[3].quoted) {
                k.hasClass = true;
                k.cls = toks[3].text;
                if (k.cls.find('\0') != std::string::npos || k.cls.size() > kMaxValueNameBytes)
                    return fail("bad class name");
            } else if (toks.size() != 2) {
                return fail("unexpected text after the key path");
            }
            keys.push_back(std::move(k));
        } else if (!kind.quoted && kind.text == "value") {
            if (keys.empty()) return fail("a value line before any key line");
            // Three tokens are enough at this point, because an empty string list has no data
            // after its type.
            if (toks.size() < 3 || !toks[1].quoted || toks[2].quoted)
                return fail("a value line is: value \"name\" TYPE data");
            ImportValue v;
            v.name = toks[1].text;
            if (v.name.find('\0') != std::string::npos) return fail("a value name cannot hold a zero byte");
            if (v.name.size() > kMaxValueNameBytes) return fail("a value name is longer than 16383 bytes");
            auto type = parseTypeName(toks[2].text);
            if (!type) return fail("unknown value type " + toks[2].text);
            v.type = *type;
            std::vector<Token> data(toks.begin() + 3, toks.end());
            // The hex form is accepted for every type and stored as it stands, without the zero
            // that quoted strings get. This is how a REG_SZ that lacks its final zero survives
            // export and import.
            if (data.size() == 1 && !data[0].quoted && data[0].text.rfind("hex:", 0) == 0) {
                if (!parseHex(data[0].text.substr(4), &v.data)) return fail("bad hex data");
            } else if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
                if (data.size() != 1 || !data[0].quoted) return fail("a string value needs one quoted string");
                v.data = data[0].text;
                v.data.push_back('\0');
            } else if (v.type == REG_MULTI_SZ) {
                // Each string gets its zero and the list one more: "a" "bc" gives a 0 b c 0 0.
                // With no strings just the closing zero remains, the same data that export writes
                // as an empty list.
                for (const auto& t : data) {
                    if (!t.quoted) return fail("a string list holds quoted strings");
                    v.data += t.text;
                    v.data.push_back('\0');
                }
                v.data.push_back('\0');
            } else if (v.type == REG_DWORD || v.type == REG_QWORD) {
                uint64_t n = 0;
                const bool dword = v.type == REG_DWORD;
                if (data.size() != 1 || data[0].quoted || !parseUnsigned(data[0].text, dword ? 0xFFFFFFFFull : ~0ull, &n))
                    return fail(dword ? "a REG_DWORD needs a number up to 4294967295" : "a REG_QWORD needs a number");
                // Lowest byte first, the reverse of appendData: 258 is stored as 02 01 00 00 for a
                // REG_DWORD.
                for (int i = 0; i < (dword ? 4 : 8); ++i) v.data.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
            } else {
                return fail("data of type " + toks[2].text + " is written as hex:");
            }
            if (v.data.size() > kMaxValueBytes) return fail("a value is larger than 1 MiB");
            // A value belongs to the nearest key line above it.
            keys.back().values.push_back(std::move(v));
        } else {
            return fail("a line starts with key, value or #");
        }
    }

    // Apply, one transaction per hive.
    for (HiveId hid : {HiveId::Machine, HiveId::User}) {
        bool any = false;
        for (const auto& k : keys) any = any || k.hive == hid;
        // A hive that the text does not mention is not checked for writing, so a read-only HKLM
        // does not stop an import that holds only HKCU keys.
        if (!any) continue;
        std::shared_ptr<Hive> hive = CurrentHive(hid);
        if (LONG rc = hive->checkWritable()) return rc;
        LONG rc = hive->run(true, [&](Conn& c) -> LONG {
            // Keys and values are applied in the order of the text, so where a value appears twice
            // under one key the later line is set last.
            for (const auto& k : keys) {
                if (k.hive != hid) continue;
                std::vector<std::string_view> comps(k.comps.begin(), k.comps.end());
                int64_t id = 0;
                bool created = false;
                CreatePath(c, kRootKeyId, comps, k.hasClass ? k.cls.c_str() : nullptr, &id, &created);
                for (const auto& v : k.values) SetValue(c, id, v.name, v.type, v.data.data(), v.data.size());
                // A key line without values does not touch a key that is already there.
                if (!k.values.empty()) TouchKey(c, id);
            }
            return 0;
        });
        if (rc != 0) {
            if (error) *error = std::string(hive->rootName()) + ": import failed with error " + std::to_string(rc);
            return rc;
        }
    }
    return 0;
}
