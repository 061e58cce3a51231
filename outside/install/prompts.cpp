// The attendant's prompt recordings. Each prompt is spoken with espeak-ng (or,
// without it, made as a short pair of tones), converted to 8000 Hz mono in the
// configured format by the multimedia layer and written as a RIFF WAVE file.
// A record beside the files keeps the text, format, kind and contents hash each
// file was made from, so that a second run re-makes only what went stale and
// never overwrites a prompt a person recorded.
#include "prompts.h"

#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
#include <msacm.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads and checks the table of prompt texts, then makes a wave file for each prompt that is
// missing or stale. InstallPrompts first compares the files on disk with the record of earlier
// runs to build a list of jobs, then runs the speaker for several jobs at once, and finally
// converts and writes the files one by one. Speech, tones and pauses all become a Wave and share
// the path through Convert, RiffImage and WriteFileAtomically. The contents hash in the record
// tells a file made here from one replaced by hand, so the hash and the record must be kept in
// step with the files. Descriptions in Prompts.ini are brought up to date last.
extern char** environ;

namespace ntxsetup {
namespace {

using Bytes = std::vector<uint8_t>;

const char kRecordName[] = "made-from.tsv";
const char kSpeaker[] = "espeak-ng";

// Accepts digits only, without sign or spaces. Six digits at most keep the value below 1000000, so
// the int cannot overflow; leading zeros are fine, and "0012" gives 12. On failure *out is not
// changed.
bool ParseInt(const std::string& s, int* out) {
    if (s.empty() || s.size() > 6) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

std::string Trim(const std::string& s) {
    // Strips spaces only. Tabs separate the fields of the texts table, so one left over must stay
    // visible to the check for control characters.
    size_t b = s.find_first_not_of(" "), e = s.find_last_not_of(" ");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), {});
    return !f.bad();
}

// The result is stored in the record and compared in later runs. A change to this function would
// make every file written earlier look replaced by hand, so it would no longer be refreshed
// without force.
uint64_t Fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Padded to 16 digits because hashes are compared as strings.
std::string Hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, which shells take as the current directory, is passed over.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + program;
        struct stat st;
        // Folders often carry the execute bit too, hence the test for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Starts an argument vector with stdout discarded; the child's pid or -1.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers. They point into args, which outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] has to be a path, as FindOnPath returns it.
    // stderr is left open, so the child's messages still appear.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// True when the child ended with status 0.
bool Succeeded(pid_t pid) {
    // A pid of -1 would make waitpid wait for whichever child ends first, and so take the status
    // of another speaker that is still running.
    if (pid < 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------
// Wave data.

struct Wave {
    Bytes format;  // a WAVEFORMATEX block (16 bytes for PCM)
    Bytes data;
};

// The 16-byte PCM block without a cbSize field. Mono at 16 bits makes 2 bytes per frame, so a rate
// of 8000 gives 16000 bytes per second.
Bytes PcmFormat(DWORD rate) {
    PCMWAVEFORMAT f{};
    f.wf.wFormatTag = WAVE_FORMAT_PCM;
    f.wf.nChannels = 1;
    f.wf.nSamplesPerSec = rate;
    f.wf.nBlockAlign = 2;
    f.wf.nAvgBytesPerSec = rate * 2;
    f.wBitsPerSample = 16;
    const auto* p = reinterpret_cast<const uint8_t*>(&f);
    return Bytes(p, p + sizeof f);
}

// The RIFF WAVE file's bytes through the multimedia layer's reader, which
// checks every chunk size.
bool ReadWave(const std::string& path, Wave* out, std::string* error) {
    // mmioOpen takes a non-const name, so it gets a writable copy with its own terminator.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    HMMIO h = mmioOpen(name.data(), nullptr, MMIO_READ);
    if (!h) {
        *error = "cannot open " + path;
        return false;
    }
    bool ok = false;
    MMCKINFO riff{}, ck{};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) != 0) {
        *error = path + " is not a RIFF WAVE file";
    } else if ((ck.ckid = mmioFOURCC('f', 'm', 't', ' '), mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK)) != 0 ||
               ck.cksize < 16 || ck.cksize > 18 + 64) {
        *error = path + " has no usable format chunk";
    } else {
        // The size was limited above to 16 to 82 bytes: a plain PCM block at the least, an 18-byte
        // WAVEFORMATEX with 64 extra bytes at the most.
        out->format.assign(ck.cksize, 0);
        if (mmioRead(h, reinterpret_cast<HPSTR>(out->format.data()), (LONG)ck.cksize) != (LONG)ck.cksize) {
            *error = path + ": short format chunk";
        } else {
            // Leaves the format chunk, so that the search for "data" starts at the next chunk and
            // not inside this one.
            mmioAscend(h, &ck, 0);
            MMCKINFO data{};
            data.ckid = mmioFOURCC('d', 'a', 't', 'a');
            if (mmioDescend(h, &data, &riff, MMIO_FINDCHUNK) != 0) {
                *error = path + " has no data chunk";
            } else {
                out->data.assign(data.cksize, 0);
                // An empty data chunk is accepted without a read; Convert later puts one silent
                // sample in its place.
                LONG n = data.cksize ? mmioRead(h, reinterpret_cast<HPSTR>(out->data.data()), (LONG)data.cksize) : 0;
                if (n != (LONG)data.cksize)
                    *error = path + ": short data chunk";
                else
                    ok = true;
            }
        }
    }
    // The failing branches above fall through to here, so the handle is closed on each path after
    // a successful open.
    mmioClose(h, 0);
    return ok;
}

// Distinct for every number: two short tones whose pitches are the number's
// two base-16 digits.
Wave TonePrompt(int number) {
    const DWORD rate = 8000;
    // The low digit sounds first. Number 35 is 2 * 16 + 3, so f1 is 440 + 3 * 55 = 605 Hz and f2
    // is 440 + 2 * 55 = 550 Hz.
    const double f1 = 440.0 + 55.0 * (number % 16), f2 = 440.0 + 55.0 * (number / 16);
    std::vector<int16_t> s;
    auto tone = [&](double freq, int ms) {
        int n = (int)(rate * ms / 1000);
        for (int i = 0; i < n; ++i) {
            // Fades in over the first 80 samples and out over the last 80, 10 ms each at this
            // rate: sample 0 has factor 0, sample 40 has 0.5 and sample 80 has 1.
            double env = std::min(1.0, std::min(i, n - 1 - i) / 80.0);  // no clicks
            s.push_back((int16_t)std::lround(9000.0 * env * std::sin(2 * M_PI * freq * i / rate)));
        }
    };
    auto gap = [&](int ms) { s.insert(s.end(), rate * ms / 1000, 0); };
    tone(f1, 180);
    gap(60);
    tone(f2, 180);
    gap(100);
    Wave w;
    w.format = PcmFormat(rate);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    // Both tones of 1440 samples and the gaps of 480 and 800 make 4160 samples, which is 8320
    // bytes or 520 ms.
    w.data.assign(p, p + s.size() * 2);
    return w;
}

Wave Silence(int ms) {
    Wave w;
    w.format = PcmFormat(8000);
    // 8 samples per millisecond at 2 bytes each, so 500 ms take 8000 bytes; zero is silence in
    // signed 16-bit PCM.
    w.data.assign((size_t)8 * ms * 2, 0);
    return w;
}

// The file format of the prompts: 8000 Hz mono in the configured tag, 16-bit
// PCM for tag 1 or for a tag that has no encoder here.
bool TargetFormat(unsigned tag, Bytes* out, bool* fellBack) {
    *fellBack = false;
    // The fallback as well as the answer for tag 1. The function returns true in either case, and
    // *fellBack tells the caller that the wanted tag was not used.
    Bytes pcm = PcmFormat(8000);
    if (tag == WAVE_FORMAT_PCM) {
        *out = pcm;
        return true;
    }
    // Room for the fixed 18 bytes and up to 64 bytes of codec data. Tag, channels and rate are set
    // in advance, and the flags of the call below tell the ACM to keep them and fill in the rest.
    uint8_t block[18 + 64] = {};
    auto* dst = reinterpret_cast<WAVEFORMATEX*>(block);
    dst->wFormatTag = (WORD)tag;
    dst->nChannels = 1;
    dst->nSamplesPerSec = 8000;
    WAVEFORMATEX src{};
    // Copies the 16 bytes of the PCM block; cbSize, the field after them, stays 0 from the
    // initialization.
    std::memcpy(&src, pcm.data(), pcm.size());
    // The range test comes first because the cast to WORD above drops the high bits: 0x10031 would
    // otherwise pass as 0x31.
    if (tag > 0xFFFF || acmFormatSuggest(nullptr, &src, dst, sizeof block,
                                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                                             ACM_FORMATSUGGESTF_NSAMPLESPERSEC) != 0) {
        *fellBack = true;
        *out = pcm;
        return true;
    }
    // Only the part in use is kept: GSM 6.10 has 2 extra bytes and so gives a block of 20.
    out->assign(block, block + 18 + dst->cbSize);
    return true;
}

// One conversion through the multimedia layer's ACM.
bool Convert(const Wave& in, const Bytes& dstFormat, Bytes* out, std::string* error) {
    Bytes src = in.format, dst = dstFormat;
    // Without the padding the ACM would read cbSize from beyond the end of a 16-byte block. The
    // copies leave the caller's format blocks at their own size.
    if (src.size() < sizeof(WAVEFORMATEX)) src.resize(sizeof(WAVEFORMATEX), 0);  // a PCM block has no cbSize
    if (dst.size() < sizeof(WAVEFORMATEX)) dst.resize(sizeof(WAVEFORMATEX), 0);
    HACMSTREAM h = nullptr;
    MMRESULT r = acmStreamOpen(&h, nullptr, reinterpret_cast<LPWAVEFORMATEX>(src.data()),
                               reinterpret_cast<LPWAVEFORMATEX>(dst.data()), nullptr, 0, 0,
                               ACM_STREAMOPENF_NONREALTIME);
    if (r != 0) {
        *error = "no conversion to the prompt format (error " + std::to_string(r) + ")";
        return false;
    }
    Bytes data = in.data;
    // One zero sample stands in for empty input, so the converter has something to work on.
    if (data.empty()) data.assign(2, 0);
    DWORD cb = 0;
    // Asks for the output size needed for this much input, so the single convert call below has
    // room for everything.
    r = acmStreamSize(h, (DWORD)data.size(), &cb, ACM_STREAMSIZEF_SOURCE);
    out->assign(r == 0 ? cb : 0, 0);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = data.data();
    hdr.cbSrcLength = (DWORD)data.size();
    hdr.pbDst = out->data();
    hdr.cbDstLength = (DWORD)out->size();
    if (r == 0 && !out->empty()) r = acmStreamPrepareHeader(h, &hdr, 0);
    else if (r == 0) r = ACMERR_NOTPOSSIBLE;
    if (r == 0) {
        // START and END together pass the whole input as one piece; END makes the codec put out
        // its last, partly filled block too.
        r = acmStreamConvert(h, &hdr, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
        // The buffer was sized by an estimate, so the result is cut to the bytes really produced.
        DWORD used = hdr.cbDstLengthUsed;
        acmStreamUnprepareHeader(h, &hdr, 0);
        out->resize(r == 0 ? used : 0);
    }
    acmStreamClose(h, 0);
    if (r != 0 || out->empty()) {
        *error = "conversion failed (error " + std::to_string(r) + ")";
        return false;
    }
    return true;
}

void Put32(Bytes& b, uint32_t v) {
    // Low byte first, as RIFF requires: 0x31 is stored as 31 00 00 00.
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void PutTag(Bytes& b, const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)t[i]);
}

// RIFF WAVE: "fmt ", a "fact" chunk for compressed formats, "data".
Bytes RiffImage(const Bytes& format, const Bytes& data, uint32_t frames) {
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    bool pcm = wfx->wFormatTag == WAVE_FORMAT_PCM;
    Bytes body;
    PutTag(body, "WAVE");
    PutTag(body, "fmt ");
    Put32(body, (uint32_t)format.size());
    body.insert(body.end(), format.begin(), format.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's own size
    // field, but it is part of body and so counts in the RIFF size.
    if (format.size() & 1) body.push_back(0);
    if (!pcm) {
        PutTag(body, "fact");
        Put32(body, 4);
        // The length in samples, which cannot be worked out from the byte count alone in a
        // compressed format.
        Put32(body, frames);
    }
    PutTag(body, "data");
    Put32(body, (uint32_t)data.size());
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
    Bytes file;
    PutTag(file, "RIFF");
    // Counts everything after this field, "WAVE" included, so it is the file size less 8.
    Put32(file, (uint32_t)body.size());
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Written beside and renamed over, so that a file is whole or absent.
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, long gid, std::string* error) {
    // The temporary name lies in the same folder, because rename cannot replace a file across file
    // systems.
    std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) {
        *error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        // write may be interrupted or take only part of the data; the loop goes on from off until
        // all is written or a real error occurs.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += (size_t)n;
    }
    // The contents are flushed to disk before the rename, so that after a crash the final name
    // does not point at data that was never stored.
    bool ok = off == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Group and mode are set before the rename, so the file already has them when it appears under
    // its final name. A failed chown does not fail the write.
    if (ok && gid >= 0 && ::chown(tmp.c_str(), (uid_t)-1, (gid_t)gid) == 0) ::chmod(tmp.c_str(), 0660);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The record of what each file was made from.

struct Made {
    unsigned format = 0;
    std::string kind;  // "speech", "tone" or "pause"
    std::string hash;  // of the file's bytes as written
    std::string text;
};

std::map<int, Made> ReadRecord(const std::string& path) {
    std::map<int, Made> rec;
    std::ifstream f(path);
    std::string line;
    // A record file that cannot be opened gives no lines and so an empty map, as on a first run.
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        for (int i = 0; i < 4 && std::getline(ss, field, '\t'); ++i) fields.push_back(field);
        std::string text;
        std::getline(ss, text);
        int number = 0;
        if (fields.size() != 4 || !ParseInt(fields[0], &number)) continue;  // a damaged row only costs a re-make
        Made m;
        // Written with %x and read in base 16, so "31" means 0x31.
        m.format = (unsigned)std::strtoul(fields[1].c_str(), nullptr, 16);
        m.kind = fields[2];
        m.hash = fields[3];
        m.text = text;
        // If a number occurs twice, the later row wins.
        rec[number] = m;
    }
    return rec;
}

bool WriteRecord(const std::string& path, const std::map<int, Made>& rec, long gid, std::string* error) {
    std::string s =
        "# What each prompt file was made from: number, format tag, kind, hash of the file, text.\n"
        "# Kept by ntxsetup; a file whose contents differ from its hash was replaced by hand and is kept.\n";
    char buf[32];
    // Writes the whole map, so prompts not made in this run keep their rows; the map's order sorts
    // them by number.
    for (const auto& [number, m] : rec) {
        std::snprintf(buf, sizeof buf, "%d\t%x\t", number, m.format);
        s += buf + m.kind + "\t" + m.hash + "\t" + m.text + "\n";
    }
    return WriteFileAtomically(path, Bytes(s.begin(), s.end()), gid, error);
}

// ---------------------------------------------------------------------------
// Prompts.ini.

const char kMissing[] = "\x01missing";

// Returns kMissing for an absent key. That marker starts with a control character, which
// ReadPromptTexts refuses in a text, so it cannot be mistaken for a description taken from the
// table; an empty value stays distinct from a missing one.
std::string IniValue(const std::string& ini, const char* key) {
    char buf[1024] = "";
    ::GetPrivateProfileString("Prompts", key, kMissing, buf, sizeof buf, ini.c_str());
    return buf;
}

}  // namespace

std::string PromptFileName(int number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Pmpt%04d.wav", number);
    return buf;
}

// Returns 0 for ordinary text, the length for a well-formed pause and -1 for any other text that
// starts with "[pause". In "[pause 500]" the number begins at index 7 and is 11 - 8 = 3 characters
// long, giving 500.
int PauseMs(const std::string& text) {
    if (text.rfind("[pause", 0) != 0) return 0;
    int ms = 0;
    if (text.size() < 9 || text[6] != ' ' || text.back() != ']' || !ParseInt(text.substr(7, text.size() - 8), &ms) ||
        ms < 1 || ms > 10000)
        return -1;
    return ms;
}

bool ReadPromptTexts(const std::string& path, std::vector<PromptText>* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read the prompt texts " + path + ": " + std::strerror(errno);
        return false;
    }
    // Indexed by prompt number, so slot 0 stays unused. In lineOf a 0 means the number has not
    // been seen, as line numbers start at 1.
    std::vector<PromptText> byNumber(kPromptCount + 1);
    std::vector<int> lineOf(kPromptCount + 1, 0);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        *error = path + " line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(f, line)) {
        ++lineNo;
        // Allows tables with CRLF line ends, whose carriage return would otherwise count as a
        // control character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Trim(line).empty() || line[0] == '#') continue;
        // Only the first two tabs separate fields. A further tab stays in the text and is refused
        // below.
        size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) return fail("expected number, id and text separated by tabs");
        std::string num = Trim(line.substr(0, t1)), id = Trim(line.substr(t1 + 1, t2 - t1 - 1));
        std::string text = Trim(line.substr(t2 + 1));
        PromptText p;
        if (!ParseInt(num, &p.number) || p.number < 1 || p.number > kPromptCount)
            return fail("prompt number '" + num + "' is not between 1 and " + std::to_string(kPromptCount));
        // The id follows from the number, so a row whose two columns have drifted apart is caught
        // here.
        if (!ParseInt(id, &p.id) || p.id != p.number + kFirstPromptId - 1)
            return fail("prompt " + num + " must have the id " + std::to_string(p.number + kFirstPromptId - 1) +
                        ", not '" + id + "'");
        if (text.empty()) return fail("prompt " + num + " has no text");
        if (text.size() > kMaxPromptText)
            return fail("the text of prompt " + num + " is longer than " + std::to_string(kMaxPromptText) +
                        " characters");
        // unsigned char matters: bytes of 0x80 and above, as in UTF-8, could be negative as plain
        // char and would be refused. Control characters have to stay out because tabs and newlines
        // structure the record file.
        for (unsigned char c : text)
            if (c < 0x20 || c == 0x7f) return fail("the text of prompt " + num + " holds a control character");
        if (PauseMs(text) < 0) return fail("a pause is written \"[pause N]\" with N from 1 to 10000 milliseconds");
        if (lineOf[p.number])
            return fail("prompt " + num + " appears again (first on line " + std::to_string(lineOf[p.number]) + ")");
        lineOf[p.number] = lineNo;
        p.text = text;
        byNumber[p.number] = p;
    }
    if (f.bad()) {
        *error = "cannot read the prompt texts " + path;
        return false;
    }
    out->clear();
    // Rows may come in any order; the result is sorted by number and complete, since one missing
    // prompt fails the whole table.
    for (int n = 1; n <= kPromptCount; ++n) {
        if (!lineOf[n]) {
            *error = path + ": prompt " + std::to_string(n) + " (id " + std::to_string(n + kFirstPromptId - 1) +
                     ") has no line";
            return false;
        }
        out->push_back(byNumber[n]);
    }
    return true;
}

int InstallPrompts(const std::vector<PromptText>& texts, const PromptOptions& o) {
    int failures = 0;
    const std::string folder = o.installDir + "/Prompts";
    const std::string recordPath = folder + "/" + kRecordName;

    Bytes target;
    bool fellBack = false;
    TargetFormat(o.waveFormat, &target, &fellBack);
    // Taken from the format really used, so after a fallback the record holds tag 1 and the next
    // run with the same setting does not see the files as stale.
    const unsigned tag = reinterpret_cast<const WAVEFORMATEX*>(target.data())->wFormatTag;
    if (fellBack)
        std::fprintf(stderr, "ntxsetup: warning: no encoder for the wave format 0x%X; prompts are 16-bit PCM\n",
                     o.waveFormat);

    // An empty path means no speaker, whether tones were asked for or the program was not found;
    // ordinary texts then become tones.
    std::string speaker = o.tones ? "" : FindOnPath(kSpeaker);
    bool warned = false;

    char tmpl[] = "/tmp/ntxsetup-XXXXXX";
    std::string work;
    if (const char* t = std::getenv("TMPDIR"); t && *t) {
        std::string s = std::string(t) + "/ntxsetup-XXXXXX";
        // mkdtemp writes the final name into its argument, hence the writable copy.
        std::vector<char> b(s.begin(), s.end());
        b.push_back('\0');
        if (::mkdtemp(b.data())) work = b.data();
    }
    // If this fails too, work stays empty: no speaker is started and the speech jobs fail below,
    // while tones and pauses are still made.
    if (work.empty() && ::mkdtemp(tmpl)) work = tmpl;

    std::map<int, Made> record = ReadRecord(recordPath);
    std::map<int, std::string> oldTexts;  // of the files made anew in this run

    // What is to be made: missing files, and files of ours whose text,
    // format or kind is stale. A file that is not as we wrote it is a
    // person's and stays unless forced.
    struct Job {
        // Points into texts, which must not change while the jobs exist.
        const PromptText* p;
        std::string kind;  // "speech", "tone" or "pause"
        int pause = 0;
        std::string txt, wav;
        pid_t pid = -1;
        bool spoken = false;
    };
    std::vector<Job> jobs;
    int kept = 0;
    for (const PromptText& p : texts) {
        const int pause = PauseMs(p.text);
        const std::string kind = pause > 0 ? "pause" : speaker.empty() ? "tone" : "speech";
        Bytes existing;
        bool exists = ReadFile(folder + "/" + PromptFileName(p.number), &existing);
        auto it = record.find(p.number);
        // Without a record row, or with a hash that differs, the file is treated as a person's
        // own.
        bool ours = exists && it != record.end() && it->second.hash == Hex(Fnv1a(existing));
        // A tone becomes stale as soon as a speaker is available, but speech is not turned back
        // into a tone when the speaker is gone.
        bool fresh = ours && it->second.text == p.text && it->second.format == tag &&
                     !(it->second.kind == "tone" && kind == "speech");
        // Forced, every file becomes what the table makes; one that already
        // is needs no speaking again.
        bool make = o.force ? !fresh : !exists || (ours && !fresh);
        if (make)
            jobs.push_back(Job{&p, kind, pause, "", "", -1, false});
        else
            ++kept;
    }

    // The speaker runs a few at a time, each on its own pair of files.
    const size_t parallel = 4;
    size_t waited = 0;
    std::vector<size_t> speech;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].kind == "speech") speech.push_back(i);
    // Runs one step past the last index, so that the final pass only collects the children still
    // running.
    for (size_t k = 0; k <= speech.size(); ++k) {
        // Waits for the oldest child once four are running. With six jobs, k = 4 waits for job 0
        // and then starts job 4; k = 6 waits for all that remain.
        while (waited < k && (k - waited >= parallel || k == speech.size())) {
            Job& j = jobs[speech[waited++]];
            j.spoken = Succeeded(j.pid);
        }
        if (k == speech.size() || work.empty()) continue;
        Job& j = jobs[speech[k]];
        j.txt = work + "/text-" + std::to_string(j.p->number) + ".txt";
        j.wav = work + "/speech-" + std::to_string(j.p->number) + ".wav";
        // The temporary stream is closed at the end of this statement, so the text file is
        // complete before the speaker opens it.
        std::ofstream(j.txt, std::ios::binary | std::ios::trunc) << j.p->text << "\n";
        j.pid = Spawn({speaker, "-v", "en-us", "-w", j.wav, "-f", j.txt});
    }

    int made = 0;
    for (Job& j : jobs) {
        const PromptText& p = *j.p;
        const std::string path = folder + "/" + PromptFileName(p.number);
        Wave source;
        std::string error;
        bool ok = true;
        if (j.kind == "pause") {
            source = Silence(j.pause);
        } else if (j.kind == "tone") {
            if (!warned && !o.tones)
                std::fprintf(stderr, "ntxsetup: warning: %s is not installed; the prompts are tones, not speech. "
                                     "Install it and run ntxsetup again to speak them.\n", kSpeaker);
            // Set after the first tone, so the warning appears at most once in a run.
            warned = true;
            source = TonePrompt(p.number);
        } else {
            ok = j.spoken;
            if (!ok) error = kSpeaker + std::string(" failed");
            else ok = ReadWave(j.wav, &source, &error);
            ::unlink(j.txt.c_str());
            ::unlink(j.wav.c_str());
        }
        Bytes data;
        if (ok) ok = Convert(source, target, &data, &error);
        if (ok) {
            const auto* sf = reinterpret_cast<const WAVEFORMATEX*>(source.format.data());
            uint64_t frames = sf->nBlockAlign ? source.data.size() / sf->nBlockAlign : 0;
            // Converts the length to 8000 Hz for the "fact" chunk: 22050 frames at 22050 Hz become
            // 8000. The product is taken in 64 bits because it passes 32 bits beyond 536870
            // frames.
            frames = sf->nSamplesPerSec ? frames * 8000 / sf->nSamplesPerSec : 0;
            Bytes file = RiffImage(target, data, (uint32_t)frames);
            ok = WriteFileAtomically(path, file, o.gid, &error);
            if (ok) {
                auto it = record.find(p.number);
                // The old text has to be saved before the next line replaces the entry; the
                // descriptions below are compared with it.
                if (it != record.end()) oldTexts[p.number] = it->second.text;
                // Reached only after the file was written, so a failed prompt keeps its old entry
                // and is tried again next time.
                record[p.number] = Made{tag, j.kind, Hex(Fnv1a(file)), p.text};
            }
        }
        if (!ok) {
            std::fprintf(stderr, "ntxsetup: prompt %d (%s): %s\n", p.number, PromptFileName(p.number).c_str(),
                         error.c_str());
            ++failures;
            continue;
        }
        ++made;
    }
    // rmdir removes only an empty folder, so it relies on each speech job having deleted its two
    // files above.
    if (!work.empty()) ::rmdir(work.c_str());
    std::string error;
    if (made && !WriteRecord(recordPath, record, o.gid, &error)) {
        std::fprintf(stderr, "ntxsetup: %s\n", error.c_str());
        ++failures;
    }

    // Descriptions: written when missing or forced, and brought along with the
    // new text of a file made anew while nobody has changed them.
    const std::string ini = o.installDir + "/Prompts.ini";
    const std::string count = std::to_string(kPromptCount);
    if (o.force || IniValue(ini, "NUMBEROFPROMPTS") == kMissing)
        if (!::WritePrivateProfileString("Prompts", "NUMBEROFPROMPTS", count.c_str(), ini.c_str())) ++failures;
    for (const PromptText& p : texts) {
        char key[32];
        std::snprintf(key, sizeof key, "PMPT%04d.WAV", p.number);
        std::string cur = IniValue(ini, key);
        auto old = oldTexts.find(p.number);
        // If the text changes from "Hello" to "Welcome", a description still reading "Hello"
        // follows, while one edited to "Hi" stays.
        bool follow = old != oldTexts.end() && cur == old->second && cur != p.text;
        if (o.force || cur == kMissing || follow)
            if (!::WritePrivateProfileString("Prompts", key, p.text.c_str(), ini.c_str())) ++failures;
    }
    // The phone program's prompts page rewrites descriptions.
    if (o.gid >= 0) (void)!::chown(ini.c_str(), (uid_t)-1, (gid_t)o.gid);
    ::chmod(ini.c_str(), 0660);
    std::printf("ntxsetup: prompts: %d made, %d kept\n", made, kept);
    return failures;
}

}  // namespace ntxsetup
