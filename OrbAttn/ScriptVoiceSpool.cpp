// The kept voice messages: one recording ("<id>.wav"), its properties
// ("<id>.msg", lines of name=value with %XX escapes) and, when there is one,
// the caller's recorded name ("<id>.name.wav") per message.
#include "ScriptVoiceSpool.h"

#include "../OrbLink/Host.h"
#include "../OrbLink/LinkTypes.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"
#include "../Util/wave/Sound.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Encodes a value so that it fits on one line of the properties file: control characters, bytes
// from 0x7F up, '%' and '=' become '%' and two hex digits, so "a=b" is stored as "a%3Db" and a
// line feed as "%0A". The bytes are read as unsigned, otherwise those above 0x7F would be negative
// and print as more than two digits. A null pointer gives an empty string.
std::string Escape(const char* sz) {
    std::string out;
    for (const unsigned char* p = (const unsigned char*)sz; p && *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F || *p == '%' || *p == '=') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", *p);
            out += buf;
        } else {
            out += (char)*p;
        }
    }
    return out;
}

// Reverses Escape. A '%' without two hex digits after it makes the whole value invalid, and out
// then holds only the part decoded so far, so callers must check the result.
bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // In "%41" the '%' is at 0 and the size is 3, so 2 >= 3 is false and the escape is
        // accepted; "%4" stops here before in[i + 2] is read.
        if (i + 2 >= in.size() || !std::isxdigit((unsigned char)in[i + 1]) || !std::isxdigit((unsigned char)in[i + 2]))
            return false;
        out += (char)std::stoi(in.substr(i + 1, 2), nullptr, 16);
        i += 2;
    }
    return true;
}

// Accepts plain decimal digits only, without sign or blanks, which strtoull alone would let
// through. The largest 64-bit value has 20 digits; a 20-digit number above it passes the length
// check and is caught by errno.
bool ParseNumber(const std::string& s, unsigned long long& v) {
    if (s.empty() || s.size() > 20) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    errno = 0;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0;
}

// The properties of one kept message; FALSE when the file is not one of ours
// or is damaged.
bool ReadProps(const fs::path& path, CVoiceMessage& msg) {
    std::ifstream in(path);
    if (!in) return false;
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' ends the name; Escape leaves none in a value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        std::string value;
        if (!Unescape(line.substr(eq + 1), value)) return false;
        // A repeated name keeps its last value, and names not asked for below are ignored.
        values[line.substr(0, eq)] = value;
    }
    unsigned long long ullTime = 0, ullSeconds = 0;
    // Recipient, SubmitTime and Seconds are required: a missing number is looked up as an empty
    // string, which ParseNumber refuses. The upper bound keeps Seconds within a LONG.
    if (!values.count("Recipient") || values["Recipient"].empty() || !ParseNumber(values["SubmitTime"], ullTime) ||
        !ParseNumber(values["Seconds"], ullSeconds) || ullSeconds > 0x7FFFFFFF)
        return false;
    // msg is filled only after every check has passed. A missing CallerID or CallerName simply
    // becomes empty.
    msg.strRecipient = values["Recipient"].c_str();
    msg.strCallerID = values["CallerID"].c_str();
    msg.strCallerName = values["CallerName"].c_str();
    msg.ullSubmitTime = ullTime;
    msg.lSeconds = (LONG)ullSeconds;
    return true;
}

// Takes the ".msg" path and derives the other two names from it. Keep also calls it for a message
// it could not finish, so files that do not exist are expected and errors are ignored.
void RemoveKept(const fs::path& props) {
    std::error_code ec;
    fs::path base = props;
    base.replace_extension();
    fs::remove(base.string() + ".wav", ec);
    fs::remove(base.string() + ".name.wav", ec);
    fs::remove(props, ec);
}

}  // namespace

BOOL CVoiceSpool::IsLinkFailure(DWORD dwResult) { return dwResult == kNoHost || (dwResult >= 1700 && dwResult < 2000); }

CString CVoiceSpool::Folder() { return MakePath(GetTempPath(), "AttnVoice"); }

DWORD CVoiceSpool::Submit(CHost* pHost, const CVoiceMessage& msg, CSound* pCallerName) {
    if (!pHost) return kNoHost;
    CString strMsg;
    DWORD dw = pHost->CreateMessage(&strMsg);
    if (dw != 0) return IsLinkFailure(dw) ? kNoHost : dw;
    FILETIME ft;
    // The 64-bit time is split into the two halves of a FILETIME; the cast keeps the low 32 bits.
    ft.dwLowDateTime = (DWORD)msg.ullSubmitTime;
    ft.dwHighDateTime = (DWORD)(msg.ullSubmitTime >> 32);
    // Stands in when there is no recorded name, so the binary property is given a sound object
    // either way. It has to live until SetMessageProps returns.
    CSound sndEmpty;
    CSound* pName = pCallerName ? pCallerName : &sndEmpty;
    dw = pHost->SetMessageProps(strMsg, {{RD_SUBMIT_TIME, &ft},
                                         {RD_CALLER_ID, (const char*)msg.strCallerID},
                                         {RD_CALLER_NAME, (const char*)msg.strCallerName},
                                         {RD_MSG_SECONDS, msg.lSeconds},
                                         {RD_MSG_SWITCH_08, (LONG)FALSE},
                                         {RD_MSG_SWITCH_0B, (LONG)FALSE},
                                         {RD_MSG_BINARY_0D, static_cast<IBin*>(pName)},
                                         {RD_WAVE_FILE, (const char*)msg.strWaveFile},
                                         {RD_MEDIA_TYPE, (LONG)1},
                                         {RD_RECIPIENT, (const char*)msg.strRecipient}});
    if (dw == 0) dw = pHost->SubmitMessage(strMsg, msg.strRecipient);
    // Reached when either the properties or the submission failed. The result of the deletion is
    // not looked at, so the caller gets the error that caused it.
    if (dw != 0) {
        pHost->DeleteMessage(strMsg, msg.strRecipient);
        // Link errors are folded into the single value kNoHost, which SubmitKept relies on to tell
        // "try later" from a refusal.
        return IsLinkFailure(dw) ? kNoHost : dw;
    }
    return 0;
}

BOOL CVoiceSpool::Keep(const CVoiceMessage& msg, CSound* pCallerName) {
    // Scripts of several lines may end at the same moment: the choice of a
    // free name and its taking are one step.
    static std::mutex s_mutex;
    std::lock_guard<std::mutex> lock(s_mutex);
    std::error_code ec;
    const fs::path folder((const char*)Folder());
    fs::create_directories(folder, ec);
    if (ec) return FALSE;
    // Names sort in the order the messages were kept.
    char szBase[64];
    for (unsigned n = 0;; ++n) {
        std::snprintf(szBase, sizeof szBase, "%020llu-%04u", (unsigned long long)msg.ullSubmitTime, n);
        // Both names must be free, so a recording left without its properties is not taken over by
        // a new message.
        if (!fs::exists(folder / (std::string(szBase) + ".msg"), ec) && !fs::exists(folder / (std::string(szBase) + ".wav"), ec))
            break;
        // Checked after the name was tried, so 0000 to 9999 are all used for one submit time
        // before giving up.
        if (n == 9999) return FALSE;
    }
    const fs::path base = folder / szBase;
    fs::copy_file((const char*)msg.strWaveFile, base.string() + ".wav", ec);
    if (ec) return FALSE;
    if (pCallerName && pCallerName->GetDataSize() && !pCallerName->Save((base.string() + ".name.wav").c_str())) {
        RemoveKept(base.string() + ".msg");
        return FALSE;
    }
    // The properties are written last, under a temporary name: a message is
    // in the spool only once its ".msg" exists whole.
    const std::string tmp = base.string() + ".msg.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "Recipient=" << Escape(msg.strRecipient) << "\n"
            << "CallerID=" << Escape(msg.strCallerID) << "\n"
            << "CallerName=" << Escape(msg.strCallerName) << "\n"
            << "SubmitTime=" << msg.ullSubmitTime << "\n"
            << "Seconds=" << msg.lSeconds << "\n";
        // Flushing brings a write error, such as a full disk, into the stream state before it is
        // tested. The inner block then closes the file ahead of the rename.
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            RemoveKept(base.string() + ".msg");
            return FALSE;
        }
    }
    fs::rename(tmp, base.string() + ".msg", ec);
    if (ec) {
        fs::remove(tmp, ec);
        RemoveKept(base.string() + ".msg");
        return FALSE;
    }
    DebugTrace("CVoiceSpool::Keep()\tmessage for '%s' kept as %s", (const char*)msg.strRecipient, szBase);
    return TRUE;
}

// Lists the ".msg" files in name order. The submit time is padded to 20 digits, so text order
// equals number order, and the counter orders equal times. A ".msg.tmp" file has the extension
// ".tmp" and is passed over. A missing folder gives an empty list.
static std::vector<fs::path> KeptFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path((const char*)CVoiceSpool::Folder()), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() == ".msg") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Counts by file name without reading, so a damaged ".msg" that SubmitKept leaves in place is
// counted too.
int CVoiceSpool::KeptCount() { return (int)KeptFiles().size(); }

int CVoiceSpool::SubmitKept(CHost* pHost, DWORD dwMinSeconds) {
    if (!pHost) return 0;
    int nSubmitted = 0;
    // The list is complete before the loop starts, so removing files does not disturb a directory
    // walk.
    for (const fs::path& props : KeptFiles()) {
        CVoiceMessage msg;
        fs::path base = props;
        base.replace_extension();
        if (!ReadProps(props, msg)) {
            // Not one of ours or damaged: left where it is, reported once a pass.
            DebugTrace("CVoiceSpool::SubmitKept()\tERROR - %s is not a kept message", props.string().c_str());
            continue;
        }
        msg.strWaveFile = (base.string() + ".wav").c_str();
        // ReadProps has limited lSeconds to 0..0x7FFFFFFF, so the cast does not change its value.
        if ((DWORD)msg.lSeconds < dwMinSeconds) {
            DebugTrace("CVoiceSpool::SubmitKept()\tmessage for '%s' shorter than the minimum - dropped",
                       (const char*)msg.strRecipient);
            RemoveKept(props);
            continue;
        }
        CSound sndName;
        const std::string name = base.string() + ".name.wav";
        std::error_code ec;
        if (fs::exists(name, ec)) sndName.Load(name.c_str());
        const DWORD dw = Submit(pHost, msg, &sndName);
        // Leaves before RemoveKept: this message and the later ones stay in the spool for the next
        // pass.
        if (dw == kNoHost) break;
        if (dw == 0) {
            ++nSubmitted;
            DebugTrace("CVoiceSpool::SubmitKept()\tkept message for '%s' submited", (const char*)msg.strRecipient);
        } else {
            DebugTrace("CVoiceSpool::SubmitKept()\tERROR - host refused the kept message for '%s' (%lu)",
                       (const char*)msg.strRecipient, (unsigned long)dw);
        }
        // Reached after success and after a refusal alike; a refused message is not offered again.
        RemoveKept(props);
    }
    return nSubmitted;
}
