// The quick buttons' file and commands.
#include "QuickButtons.h"

#include "Controller.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kFileName[] = "QKDial.DEF";
// Save writes these four names in this order for each button, followed by the button's number from
// 1, for example @FKLbl3="...". Load goes by the position of the lines and ignores the names, so a
// new order here needs the same change in Load.
const char* const kNames[4] = {"@FKKey", "@FKLbl", "@FKCmd", "@FKCmt"};

bool HasControlChars(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// One line of at most QUICK_LINE_MAX characters (the rest of a longer line
// is skipped); false at the end of the file.
bool ReadLine(std::FILE* f, std::string* line, bool* tooLong) {
    line->clear();
    *tooLong = false;
    // Must stay an int: as a char, the byte 0xFF could not be told from EOF.
    int c;
    // Set by the first character read, so an empty line and a last line without a newline both
    // still count as lines.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < QUICK_LINE_MAX)
            line->push_back(static_cast<char>(c));
        else
            *tooLong = true;
    }
    return any;
}

// The text between the line's first double quote and its last character,
// which must be the closing quote; anything else gives an empty value.
CString ValueOf(const std::string& line, bool tooLong) {
    size_t q = line.find('"');
    // The size test refuses a line whose only quote is its last character. For @FKLbl1=" (9
    // characters, q = 8) back() would match, and size - q - 2 below would wrap around to a huge
    // length.
    if (tooLong || q == std::string::npos || line.size() < q + 2 || line.back() != '"') return CString();
    // For @FKLbl1="Home" q is 8 and the size 14, so 4 characters from index 9 are taken: Home.
    std::string v = line.substr(q + 1, line.size() - q - 2);
    if (HasControlChars(v) || v.find('"') != std::string::npos) return CString();
    return CString(v.c_str());
}

CString Key(int i) {
    CString k;
    k.Format("F%d", i + 1);
    return k;
}

// A value as the file can hold it: one line, no quotes.
std::string Storable(const CString& s) {
    std::string v = static_cast<LPCSTR>(s);
    std::string out;
    for (unsigned char c : v)
        if (c >= 32 && c != 127 && c != '"') out.push_back(static_cast<char>(c));
    // 240 characters at most. Name, number, equals sign and two quotes add up to 11 more, so a
    // saved line stays under QUICK_LINE_MAX and ReadLine never reports it as too long.
    if (out.size() > QUICK_LINE_MAX - 16) out.resize(QUICK_LINE_MAX - 16);
    return out;
}

}  // namespace

QuickButtonTable& TheQuickButtons() {
    static QuickButtonTable t;
    return t;
}

CString CQuickButtonFile::FilePath() {
    return CConnectionController::GetInstallFolder() + "/" + kFileName;
}

void CQuickButtonFile::Load(QuickButtonTable& t) {
    // The whole table is reset first, so a missing or short file leaves empty values and no
    // remains of an earlier load.
    for (int i = 0; i < QUICK_BUTTON_COUNT; ++i) {
        t.strKey[i] = Key(i);
        t.strLabel[i].Empty();
        t.strCommand[i].Empty();
        t.strComment[i].Empty();
    }
    // Text mode matters on Windows: a '\r' left at the end of a line would make ValueOf refuse its
    // value.
    std::FILE* f = std::fopen(FilePath(), "r");
    if (!f) {
        Save(t);
        return;
    }
    std::string line;
    bool tooLong = false;
    for (int i = 0; i < QUICK_BUTTON_COUNT; ++i) {
        if (!ReadLine(f, &line, &tooLong)) break;  // the key line: its value is not used
        CString* values[3] = {&t.strLabel[i], &t.strCommand[i], &t.strComment[i]};
        // At the end of the file this break leaves only the inner loop; the next key line then
        // fails to read and ends the outer one.
        for (CString* v : values) {
            if (!ReadLine(f, &line, &tooLong)) break;
            *v = ValueOf(line, tooLong);
        }
    }
    std::fclose(f);
}

BOOL CQuickButtonFile::Save(const QuickButtonTable& t) {
    std::FILE* f = std::fopen(FilePath(), "w");
    if (!f) return FALSE;
    bool ok = true;
    for (int i = 0; i < QUICK_BUTTON_COUNT; ++i) {
        const CString* values[4] = {nullptr, &t.strLabel[i], &t.strCommand[i], &t.strComment[i]};
        for (int k = 0; k < 4; ++k) {
            std::string v = k == 0 ? std::string(static_cast<LPCSTR>(Key(i))) : Storable(*values[k]);
            // The print stands before "&& ok", so later lines are still written after one has
            // failed.
            ok = std::fprintf(f, "%s%d=\"%s\"\n", kNames[k], i + 1, v.c_str()) > 0 && ok;
        }
    }
    // Buffered text may reach the disk only here, so a full disk can first show up in this result.
    ok = std::fclose(f) == 0 && ok;
    return ok ? TRUE : FALSE;
}

CString QuickCaption(const QuickButtonTable& t, int i) {
    if (i < 0 || i >= QUICK_BUTTON_COUNT) return CString();
    if (t.strLabel[i].IsEmpty()) return t.strKey[i];
    return t.strKey[i] + ":" + t.strLabel[i];
}

CString QuickRefreshCaption(const QuickButtonTable& t, int i) {
    if (i < 0 || i >= QUICK_BUTTON_COUNT) return CString();
    if (t.strLabel[i].IsEmpty()) return t.strKey[i];
    // "Homepage" on F1 becomes "F1:Home...", while "Support" with its 7 letters stays whole. With
    // keys F1 to F12 the result has at most 11 characters, so QuickButtonText does not cut it
    // again.
    if (t.strLabel[i].GetLength() > 7) return t.strKey[i] + ":" + t.strLabel[i].Left(4) + "...";
    return t.strKey[i] + ":" + t.strLabel[i];
}

CString QuickButtonText(const CString& caption) {
    // "F1:Long label" has 13 characters and becomes "F1:Long...".
    if (caption.GetLength() > 12) return caption.Left(7) + "...";
    return caption;
}

QuickCommand ParseQuickCommand(const CString& command, const CString& installFolder) {
    QuickCommand q;
    std::string text = static_cast<LPCSTR>(command);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // characters above 127 can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> words;
    std::string w;
    for (char c : text) {
        if (c == ' ') {
            // Runs of blanks give no empty words. A tab does not split; it stays in its word, and
            // in a script name HasControlChars then refuses it.
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w.push_back(c);
        }
    }
    if (!w.empty()) words.push_back(w);
    if (words.empty()) return q;
    q.strWord = words[0].c_str();
    if (words[0] != "INVOKE") {
        q.kind = QuickCommand::kUnknown;
        return q;
    }
    // INVOKE without a name stays kNothing, though strWord is already set.
    if (words.size() < 2) return q;
    const std::string& name = words[1];
    // The script lies in the install folder itself.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
        name == ".." || HasControlChars(name))
        return q;
    q.kind = QuickCommand::kInvoke;
    q.strScript = installFolder + "/" + name.c_str();
    return q;
}
