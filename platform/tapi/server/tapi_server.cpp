/*
 * Runs a simulated telephone switch behind three Unix sockets: telephony requests, wave audio, and
 * a text control channel that plays the outside world. One loop thread polls the descriptors, runs
 * timers and moves 20 ms audio frames, so the call state needs no locks. A request passes from
 * loop through handleFrame to dispatch, which answers at once and queues visible effects with
 * later(), so events follow the response. Ringing, dialling and hang-up are chains of timers that
 * carry a call id and a generation number and give up when either is stale. start() must succeed
 * before run(); stop() ends the loop.
 */
#include "tapi_server.h"

#include "parties.h"
#include "server_model.h"
#include "../common/wire.h"
#include "../tapi.h"

#include "ntx_kernel_ext.h"
#include "ntx_roots.h"
#include "modem_core.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <set>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace ntx::tapi {

using namespace wire;

// Server::start creates this directory; the sockets, the lock, the pid file and the fax spool live
// below it.
std::string TapiRunDir() { return ntx::RunDir() + "/tapi"; }

namespace {

// Counted by numApps over the connections together, not per connection, so one program with many
// initialisations can use up the room of the others.
constexpr uint32_t kMaxApps = 256;
constexpr uint32_t kMaxOpensPerApp = 64;
// A dial string of 128 characters passes and one of 129 is refused. The same limit bounds
// generated digits and the keys a control command may press.
constexpr size_t kMaxDial = 128;
// Limits the unfinished rest of a control line: loop takes the complete lines out first and then
// measures what is left, so many short commands in one packet are fine.
constexpr size_t kControlLine = 4096;
// The frame length and the sample count belong together: 20 ms at 8000 samples a second are 160
// samples, or 320 bytes of 16-bit audio. Changing one without the other makes the audio run at the
// wrong speed.
constexpr uint32_t kFrameMs = 20;
constexpr size_t kFrameSamples = 160;
constexpr size_t kMaxQueuedOut = 64 * 1024;
constexpr size_t kMaxPortsPerConn = 1024;
constexpr size_t kMaxPartyRecords = 1000;
const char* const kFaxNumber = "5552000";  // the fax party's number in the directory
// Room for echoed bytes the modem has not taken yet. LineModem::ToFarEnd takes fewer bytes as this
// fills, which holds back the sending side instead of growing memory.
constexpr size_t kEchoQueue = 64 * 1024;
// Modem line signals (GetCommModemStatus bits) and the EscapeCommFunction codes of DTR.
constexpr uint32_t kMsCts = 0x10, kMsDsr = 0x20, kMsRing = 0x40, kMsRlsd = 0x80;
// A port request carries one of these function codes; 1 up to kLastEscape is accepted, and the two
// DTR codes are the ones passed on to a modem.
constexpr uint32_t kSetDtr = 5, kClrDtr = 6, kLastEscape = 9;

// These names are the vocabulary of the control socket, in its call list and in its wait command.
// StateByName searches through this function, so a name changed here changes both directions at
// once.
const char* StateName(uint32_t s) {
    switch (s) {
    case LINECALLSTATE_IDLE: return "idle";
    case LINECALLSTATE_OFFERING: return "offering";
    case LINECALLSTATE_ACCEPTED: return "accepted";
    case LINECALLSTATE_DIALTONE: return "dialtone";
    case LINECALLSTATE_DIALING: return "dialing";
    case LINECALLSTATE_RINGBACK: return "ringback";
    case LINECALLSTATE_BUSY: return "busy";
    case LINECALLSTATE_SPECIALINFO: return "specialinfo";
    case LINECALLSTATE_CONNECTED: return "connected";
    case LINECALLSTATE_PROCEEDING: return "proceeding";
    case LINECALLSTATE_ONHOLD: return "onhold";
    case LINECALLSTATE_DISCONNECTED: return "disconnected";
    default: return "unknown";
    }
}

// Inverts StateName by trying each state in turn; 0 means no such name. A state added to StateName
// must also join this list, or the control command that waits for it refuses the name.
uint32_t StateByName(const std::string& n) {
    static const uint32_t all[] = {1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x4000};
    for (uint32_t s : all)
        if (n == StateName(s)) return s;
    return 0;
}

// Function names of the requests, as the fault controls and the request log name them.
const char* OpName(uint32_t op) {
    // Indexed by op - OP_LINEINIT, so the order must be that of the opcodes. A misplaced name
    // would send a fault control to the wrong function and mislabel the log.
    static const char* const names[] = {
        "lineInitialize", "lineShutdown", "lineNegotiateAPIVersion", "lineGetDevCaps", "lineOpen", "lineClose",
        "lineSetStatusMessages", "lineGetLineDevStatus", "lineGetAddressCaps", "lineGetAddressStatus",
        "lineGetNewCalls", "lineGetNumRings", "lineSetNumRings", "lineGetID", "lineMakeCall", "lineDial",
        "lineAnswer", "lineDrop", "lineDeallocateCall", "lineHandoff", "lineSetCallPrivilege", "lineSetMediaMode",
        "lineSetCallParams", "lineMonitorDigits", "lineMonitorMedia", "lineGenerateDigits", "lineGetCallInfo",
        "lineGetCallStatus", "lineTranslateAddress", "lineGetTranslateCaps", "lineRegisterRequestRecipient",
        "lineGetRequest", "tapiRequestMakeCall", "phoneInitialize", "phoneNegotiateAPIVersion", "phoneGetDevCaps",
        "phoneOpen", "phoneClose", "phoneSetStatusMessages", "phoneGetStatus", "phoneGetID", "phoneGetHookSwitch",
        "phoneSetHookSwitch", "phoneGetVolume", "phoneSetVolume", "phoneGetGain", "phoneSetGain",
        "GetCommModemStatus", "EscapeCommFunction", "CloseHandle",
    };
    // Catches an opcode added without a name, or the reverse. It compares counts and cannot see
    // two names swapped.
    static_assert(sizeof(names) / sizeof(names[0]) == OP_LAST - OP_LINEINIT);
    return op >= OP_LINEINIT && op < OP_LAST ? names[op - OP_LINEINIT] : "";
}

std::string ModuleOfPid(pid_t pid) {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    // readlink writes no terminating zero. One byte of the buffer was kept back for it, so the
    // store below stays inside the array.
    if (n <= 0) return "";
    buf[n] = 0;
    std::string s = buf;
    size_t slash = s.rfind('/');
    if (slash != std::string::npos) s = s.substr(slash + 1);
    size_t dot = s.find('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    for (auto& ch : s) ch = char(toupper((unsigned char)ch));
    return s;
}

// Gives the key of the routing priority list for one media mode. A value with several bits set, or
// another mode, gives an empty key.
std::string MediaKey(uint32_t mode) {
    switch (mode) {
    case LINEMEDIAMODE_UNKNOWN: return "unknown";
    case LINEMEDIAMODE_INTERACTIVEVOICE: return "interactivevoice";
    case LINEMEDIAMODE_AUTOMATEDVOICE: return "automatedvoice";
    case LINEMEDIAMODE_DATAMODEM: return "datamodem";
    case LINEMEDIAMODE_G3FAX: return "g3fax";
    default: return "";
    }
}

// True for exactly one set bit. v & (v - 1) clears the lowest one: 4 & 3 is 0, so 4 passes, while
// 6 & 5 leaves 4, so 6 fails. Zero is refused by the first test.
bool OneBit(uint32_t v) { return v && !(v & (v - 1)); }

// Structure answer builder: the fixed part as DWORDs, variable fields after it.
struct Blob {
    // The fixed part starts zeroed, so a field nobody sets reads as 0, and a variable field that
    // is not added keeps size 0.
    explicit Blob(size_t fixedSize) { a.fixed.assign(fixedSize, 0); }
    // Copies four bytes without a bounds check; the offset must come from OFF on the same
    // structure whose size was given to the constructor.
    void set(size_t offset, uint32_t v) { memcpy(&a.fixed[offset], &v, 4); }
    void text(size_t sizeOffset, const std::string& s) {
        // An empty string adds no field, which leaves its size at 0. Otherwise the terminating
        // zero is stored and counted with the text.
        if (!s.empty()) a.fields.emplace_back(uint32_t(sizeOffset), s + '\0');
    }
    // Takes the bytes as they are, for lists with zeros inside. Unlike text, it adds no terminator
    // and records an empty value too.
    void raw(size_t sizeOffset, const std::string& s) { a.fields.emplace_back(uint32_t(sizeOffset), s); }
    StructAnswer a;
};
#define OFF(type, field) offsetof(type, field)

// Little WAV helpers: 8 kHz, 16-bit, mono PCM only.
bool ReadWav(const std::string& path, std::vector<int16_t>* out, std::string* error) {
    // Reads the whole file first and then walks its chunks, so each bound can be checked against a
    // known length. On failure *error names the reason.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> d;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        d.insert(d.end(), buf, buf + n);
        // Stops reading soon after 64 MiB. If the audio chunk reaches beyond what was read, the
        // chunk test below reports it as running past the end.
        if (d.size() > 64u * 1024 * 1024) break;
    }
    fclose(f);
    // Puts the bytes together by hand because RIFF numbers are little-endian and may sit at odd
    // offsets. The lambdas check nothing, so each use must already know that its bytes exist.
    auto u32 = [&](size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8; };
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4)) {
        *error = path + " is not a RIFF WAVE file";
        return false;
    }
    bool fmtOk = false;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        uint32_t size = u32(pos + 4);
        // Compares the size with what remains after the eight header bytes. The loop condition
        // guarantees that the subtraction cannot go below zero, and no sum with a hostile size is
        // formed.
        if (size > d.size() - pos - 8) {
            *error = path + ": a chunk runs past the end of the file";
            return false;
        }
        if (!memcmp(&d[pos], "fmt ", 4)) {
            // The chunk body starts at pos + 8: format tag, then channels at pos + 10, rate at pos
            // + 12 and bits per sample at pos + 22. The size test comes first because these reads
            // need 16 body bytes.
            if (size < 16 || u16(pos + 8) != 1 || u16(pos + 10) != 1 || u32(pos + 12) != 8000 || u16(pos + 22) != 16) {
                *error = path + " must be 8000 Hz 16-bit mono PCM";
                return false;
            }
            fmtOk = true;
        } else if (!memcmp(&d[pos], "data", 4)) {
            // Audio that comes before its format chunk cannot be judged, so the walk ends and the
            // general error below is given.
            if (!fmtOk) break;
            // Halving the byte count drops an odd last byte. A chunk of 321 bytes yields 160
            // samples.
            out->resize(size / 2);
            if (!out->empty()) memcpy(out->data(), &d[pos + 8], out->size() * 2);
            return true;
        }
        // RIFF chunks are padded to an even length and the padding is not part of the size. A body
        // of 5 bytes moves the position by 8 + 5 + 1 = 14; without the last term the next header
        // would be read one byte early.
        pos += 8 + size + (size & 1);
    }
    *error = path + " has no 8000 Hz 16-bit mono PCM data";
    return false;
}

// Writes the 44-byte header and the samples in one go, replacing a file that is there. The numbers
// go out in the machine's own byte order, which WAV needs to be little-endian.
bool WriteWav(const std::string& path, const std::vector<int16_t>& s) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t data = uint32_t(s.size() * 2);
    auto w32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto w16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    // The RIFF size counts what follows it: 36 header bytes plus the audio. One frame of 160
    // samples gives 320 data bytes and 356 here.
    w32(36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    w32(16);
    w16(1);
    w16(1);
    w32(8000);
    // Bytes per second: 8000 samples of 2 bytes. The block size written next is those 2 bytes.
    w32(16000);
    w16(2);
    w16(16);
    fwrite("data", 1, 4, f);
    w32(data);
    if (!s.empty()) fwrite(s.data(), 2, s.size(), f);
    // Buffered writes may fail as late as the flush or the close, so both results count. fclose
    // comes first in the return expression, so the file is closed even after a failed flush.
    bool ok = fflush(f) == 0;
    return fclose(f) == 0 && ok;
}

// Splits a control line at blanks and tabs. A quote counts only at the start of a token: play 3
// "my file.wav" gives three tokens, while a"b c" gives a"b and c". Two quotes with nothing between
// them give an empty token.
std::vector<std::string> Tokens(const std::string& line, bool* ok) {
    std::vector<std::string> out;
    size_t i = 0;
    *ok = true;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string t;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                // Inside quotes a backslash makes the next character literal, which is how a quote
                // or a backslash gets into a token. Quote writes the same form.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                t += line[i++];
            }
            // The line ended inside quotes. The partial token is still stored, but the caller sees
            // *ok false and must not use the list.
            if (i >= line.size()) *ok = false;
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') t += line[i++];
        }
        out.push_back(t);
    }
    return out;
}

std::string Quote(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

}  // namespace

// One client process on the telephony socket. It owns its applications, line opens and phone
// opens; they go when dropConn shuts the applications down.
struct Conn {
    uint64_t serial = 0;  // never reused, unlike the address
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    std::string module;
    // One counter numbers applications, line opens, call handles, phone opens and ports alike, so
    // a handle of one kind is not found in the map of another.
    uint32_t nextHandle = 1;
    std::map<uint32_t, std::unique_ptr<App>> apps;
    std::map<uint32_t, std::unique_ptr<LineOpen>> lineOpens;
    // An index, not an owner: the CallHandle belongs to Call::handles. addHandle fills both and
    // releaseHandle empties both, so the pointer must not be kept after either.
    std::map<uint32_t, std::pair<uint32_t, CallHandle*>> callHandles;  // hCall -> (call id, handle)
    std::map<uint32_t, std::unique_ptr<PhoneOpen>> phoneOpens;
    // Several ports may name the same call, one for each handle the program got. portRefs counts
    // them to learn when the last one closes.
    std::map<uint32_t, uint32_t> ports;  // "comm/datamodem" handles: port id -> call id
    // Set wherever the peer fails or misbehaves and acted on at the end of the loop round. Until
    // then the object stays in place, so pointers held further up the stack remain valid.
    bool dead = false;
};

// One wave stream: one direction of one line or phone. The fields after the process id have
// meaning once audioPacket has accepted the opening packet.
struct StreamSlot {
    int fd = -1;
    pid_t pid = 0;
    bool open = false;
    bool output = false;
    int kind = 0;  // 0 line, 1 phone
    int index = 0;
    bool started = false;
    // Output bytes the program wrote that no frame has played yet. audioFrame takes up to 320 of
    // them from the front at a time.
    std::deque<uint8_t> queue;
    // Running byte count: bytes played for an output stream, bytes sent for an input stream. The
    // output side reports it to the program, which learns from it how far playback got.
    uint64_t total = 0;
    bool dead = false;
};

struct ControlConn {
    int fd = -1;
    // Bytes received after the last newline. The control socket is a stream, so a command can
    // arrive in pieces or several at once.
    std::string in;
    bool dead = false;
};

// Forced misbehaviour of one function. The three counts run down independently: drop loses
// replies, delayCount holds replies back by delayMs, failCount makes requests fail with failCode.
struct Fault {
    uint32_t drop = 0, delayMs = 0, delayCount = 0, failCode = 0, failCount = 0;
};

// One request as the log keeps it. Only numbers: dial strings, digits and
// names never reach the log.
struct LogRecord {
    uint64_t time;
    std::string module;
    pid_t pid;
    uint32_t op;
    // The first three DWORDs of the request, read from an untouched copy of the reader. What they
    // mean depends on the opcode; usually the first is a handle.
    uint32_t arg0, arg1, arg2;
    int32_t result;
};

// A control command parked until a call reaches a state. It ends by that state, by its deadline or
// with its connection; loop removes it before the connection is freed, so conn does not dangle.
struct Waiter {
    ControlConn* conn;
    uint32_t call;
    uint32_t state;
    uint64_t deadline;
};

// What a directory party heard, for the control socket, and how a TAP
// service is told to misbehave.
struct PartyLog {
    uint32_t calls = 0;
    std::vector<TapPage> pages;
    std::vector<std::string> digits;
    TapScript script;
    std::vector<FaxRecord> faxes;  // the fax party: one per call
    FaxSettings fax;
};

// Call: the leg is the passthrough call's own far end (a call answered or
// dialled by the telephony functions, then given to the modem).
enum class LegParty { None, Voice, Tap, Pager, Echo, Fax, Call };

// The modem of a line: its port is the pty of the line's passthrough call,
// its network the switch. A leg is the call the modem itself dialled from
// that passthrough call.
struct LineModem final : ntx::modem::IModemPort, ntx::modem::IModemNetwork {
    // The modem core gets this object as its port and as its network, so the object must keep its
    // address. Impl holds it through a unique_ptr for that reason.
    LineModem(Server::Impl* s, int l, const ntx::modem::ModemOptions& o) : srv(s), line(l), core(*this, *this, o) {}
    Server::Impl* srv;
    int line;
    ntx::modem::ModemCore core;
    uint32_t call = 0;      // the passthrough call the port belongs to, or 0
    std::string fromDte;    // bytes read from the port that the modem has not taken yet
    bool dteFull = false;   // the last write to the port was cut short
    uint32_t dials = 0;
    std::string lastDial;
    // One call of the modem, from dialling to hang-up. active is set while it is dialled or up,
    // answered once a party took it, and leaving when the party has finished but its last bytes
    // are still on their way to the program.
    struct Leg {
        bool active = false, answered = false, leaving = false;
        std::string number;
        LegParty party = LegParty::None;
        std::string toDte;  // far-end bytes the modem has not taken yet
        std::unique_ptr<TapSession> tap;
        DigitRecorder digits;
        std::unique_ptr<FaxTerminal> fax;  // the fax receiver answering the leg
        std::vector<int16_t> faxHeard;     // what the modem sent it in the last frame
    } leg;
    // Raised whenever a leg starts or ends. A timer remembers the value of its own leg and does
    // nothing if the number has moved on, so an old ring timer cannot answer a newer call.
    uint32_t legGen = 0;

    size_t ToDte(const uint8_t* data, size_t size) override;
    void Dial(const std::string& number, ntx::modem::DialKind kind) override;
    void Answer() override {}
    void Hangup() override;
    void Dtmf(char digit) override;
    size_t ToFarEnd(const uint8_t* data, size_t size) override;
    void AudioToFarEnd(const int16_t* samples, size_t count) override {
        // Keeps exactly one frame: shorter input is filled up with silence, longer input is cut.
        // audioFrame reads the buffer right after it has handed the modem the far end's audio.
        audioOut.assign(kFrameSamples, 0);
        std::copy_n(samples, std::min(count, kFrameSamples), audioOut.begin());
    }
    std::vector<int16_t> audioOut;  // what the DTE sent for the current audio frame
    size_t audioFed = 0;            // audio bytes the DTE wrote since the last frame (ModemAudioPace)
    bool framed = false;            // a frame went to the DTE since the audio mode began
};

// The state belongs to the thread in loop(). stop() comes from outside and touches just the atomic
// flag and the wake descriptor; anything else called from another thread would race with the loop.
struct Server::Impl {
    SwitchConfig cfg;
    // The position in this vector is the device id that programs use. Lines are added at the end
    // and not removed, so ids stay valid, but a reference to a Line does not survive an add-line
    // command that makes the vector grow.
    std::vector<Line> lines;
    std::vector<Phone> phones;
    std::map<uint32_t, std::unique_ptr<Call>> calls;
    uint32_t nextCallId = 1;
    // Holds the last 1000 ids, so that a control command can tell a call that has ended from one
    // that never existed.
    std::deque<uint32_t> ended;
    std::deque<LogRecord> requestLog;  // the last 10 000 requests  // ids of calls that went idle and were freed
    // Counts line opens and request registrations. Where several applications qualify for a call
    // or a request, the one with the highest number, the newest, gets it.
    uint64_t openSeq = 0;
    uint64_t connSerial = 0;
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::unique_ptr<StreamSlot>> audio;
    std::vector<std::unique_ptr<ControlConn>> controls;
    std::vector<Waiter> waiters;
    std::map<std::string, Fault> faults;
    // The next this many initialisations, of line or phone, fail with the REINIT error, set by a
    // fault command.
    uint32_t reinitCount = 0;
    std::deque<std::pair<uint32_t, LINEREQMAKECALL>> requests;  // assisted-telephony requests, oldest first
    // Sorted by due time in milliseconds; entries with the same time keep the order in which they
    // were added. Callbacks should hold ids and generation numbers instead of call pointers, since
    // a call may be freed while its timer waits.
    std::multimap<uint64_t, std::function<void()>> timers;
    // A modem stays for the life of the server once made. Timers that hold a LineModem pointer
    // depend on that, so entries must not be erased while timers are pending.
    std::map<int, std::unique_ptr<LineModem>> modems;  // by line, made on first use
    std::map<std::string, PartyLog> partyLogs;          // by directory number
    uint64_t nextFrame = 0;
    std::string dir;
    int lockFd = -1, tapiFd = -1, audioFd = -1, controlFd = -1, wakeFd = -1;
    std::atomic<bool> stopping{false};
    uid_t myUid = getuid();

    // -------------------------------------------------------------------
    uint64_t now() const { return NtxClockMonotonicMs(); }
    // Never calls fn directly: even a delay of 0 waits for the timer step of the loop. The modem
    // callbacks use that to act after the core has returned.
    void after(uint64_t ms, std::function<void()> fn) { timers.emplace(now() + ms, std::move(fn)); }

    uint32_t numApps() const {
        uint32_t n = 0;
        for (auto& c : conns) n += uint32_t(c->apps.size());
        return n;
    }

    // Sends one frame and, if asked, a descriptor beside it. The kernel gives the receiver its own
    // copy of the descriptor, so the caller must still close passFd. The socket has a send
    // time-out, and any failure, a full buffer included, marks the connection dead.
    void send(Conn* c, const std::vector<uint8_t>& f, int passFd = -1) {
        if (c->dead) return;
        msghdr m{};
        iovec iov{const_cast<uint8_t*>(f.data()), f.size()};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        char cbuf[CMSG_SPACE(sizeof(int))];
        if (passFd >= 0) {
            memset(cbuf, 0, sizeof(cbuf));
            m.msg_control = cbuf;
            m.msg_controllen = sizeof(cbuf);
            // The descriptor travels as SCM_RIGHTS ancillary data. The buffer was cleared first so
            // that the padding around the header carries no stack contents.
            cmsghdr* cm = CMSG_FIRSTHDR(&m);
            cm->cmsg_level = SOL_SOCKET;
            cm->cmsg_type = SCM_RIGHTS;
            cm->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(cm), &passFd, sizeof(int));
        }
        if (sendmsg(c->fd, &m, MSG_NOSIGNAL) < 0) c->dead = true;
    }

    void event(App* a, uint32_t msg, uint32_t dev, uint64_t inst, uint64_t p1, uint64_t p2, uint64_t p3) {
        if (!a) return;
        Writer w(0, OP_EVENT);
        // The application handle leads the event, because one connection can carry several
        // applications. A null application is ignored, so callers need not test.
        w.u32(a->h).u32(msg).u32(dev).u64(inst).u64(p1).u64(p2).u64(p3);
        send(a->conn, w.finish());
    }

    // -------------------------------------------------------------------
    // Asynchronous replies: one per positive id, honouring the fault controls.
    uint32_t allocReq(App* a) {
        uint32_t id = a->nextReq;
        // Ids run from 1 to 0x7FFFFFFF and then start again at 1. They are returned as a signed
        // status, where 0 means done and a negative value an error, so neither may ever be an id.
        a->nextReq = a->nextReq >= 0x7FFFFFFF ? 1 : a->nextReq + 1;
        a->outstanding.push_back(id);
        return id;
    }
    App* findApp(Conn* c, uint32_t h) {
        auto it = c->apps.find(h);
        return it == c->apps.end() ? nullptr : it->second.get();
    }
    // `handle` is the call (or phone) handle the request addressed: a reply that
    // comes after it went away says so instead of its original result.
    void deliverReply(uint64_t serial, uint32_t appH, uint32_t id, uint32_t result, uint64_t inst, bool phone,
                      uint32_t handle) {
        // Finds the application again by connection serial and handle. A delayed reply may run
        // long after the connection closed, and a new Conn can have the address of the old one,
        // but not its serial.
        App* a = nullptr;
        for (auto& cc : conns)
            if (cc->serial == serial) a = findApp(cc.get(), appH);
        if (!a) return;
        auto& o = a->outstanding;
        auto it = std::find(o.begin(), o.end(), id);
        // The id must still be outstanding. Taking it off the list here ensures that one request
        // gets at most one reply.
        if (it == o.end()) return;
        o.erase(it);
        // The handle may have been closed while the reply was held back. The program then gets the
        // invalid-handle error in place of the original result.
        if (handle && phone && !a->conn->phoneOpens.count(handle)) result = uint32_t(PHONEERR_INVALPHONEHANDLE);
        if (handle && !phone && !a->conn->callHandles.count(handle)) result = uint32_t(LINEERR_INVALCALLHANDLE);
        event(a, phone ? PHONE_REPLY : LINE_REPLY, 0, inst, id, result, 0);
    }
    void reply(App* a, uint32_t op, uint32_t id, uint32_t result, uint64_t inst, bool phone, uint32_t handle) {
        // A fault is looked up by function name, and dropping goes before delaying. With drop 1
        // and two delays set, the first reply is lost, the next two come late and the fourth goes
        // out at once.
        auto f = faults.find(OpName(op));
        if (f != faults.end()) {
            if (f->second.drop) {
                --f->second.drop;
                auto& o = a->outstanding;
                // A dropped reply also gives up its id; otherwise the outstanding list would grow
                // with each drop.
                o.erase(std::remove(o.begin(), o.end(), id), o.end());
                return;
            }
            if (f->second.delayCount) {
                --f->second.delayCount;
                // Keeps the serial and the handle instead of the application pointer, because the
                // application may shut down before the delay is over.
                uint64_t serial = a->conn->serial;
                uint32_t h = a->h;
                after(f->second.delayMs, [=, this] { deliverReply(serial, h, id, result, inst, phone, handle); });
                return;
            }
        }
        deliverReply(a->conn->serial, a->h, id, result, inst, phone, handle);
    }
    // A fault control's forced failure for this function, or 0.
    uint32_t forcedFailure(uint32_t op) {
        // Uses up one forced failure with each call, so a request must ask exactly once. Most
        // requests ask after their arguments were checked, so a malformed one does not spend the
        // fault.
        auto f = faults.find(OpName(op));
        if (f == faults.end() || !f->second.failCount) return 0;
        --f->second.failCount;
        return f->second.failCode;
    }

    // -------------------------------------------------------------------
    // Calls
    Call* call(uint32_t id) {
        // Null once the call has been freed. Timers and queued steps come back through this lookup
        // before they touch a call.
        auto it = calls.find(id);
        return it == calls.end() ? nullptr : it->second.get();
    }
    CallHandle* handleOf(Call* c, App* a) {
        for (auto& h : c->handles)
            if (h->open->app == a) return h.get();
        return nullptr;
    }
    uint32_t owners(Call* c) {
        uint32_t n = 0;
        for (auto& h : c->handles) n += h->privilege == LINECALLPRIVILEGE_OWNER;
        return n;
    }
    // Makes a handle and enters it in the call, which owns it, and in the connection, which finds
    // it by number. It sends no event; the caller tells the application about the new handle.
    CallHandle* addHandle(Call* c, LineOpen* o, uint32_t priv) {
        auto h = std::make_unique<CallHandle>();
        h->h = o->app->conn->nextHandle++;
        h->open = o;
        h->privilege = priv;
        CallHandle* raw = h.get();
        o->app->conn->callHandles[raw->h] = {c->id, raw};
        c->handles.push_back(std::move(h));
        return raw;
    }
    uint32_t stateDetail(Call* c) { return c->stateMode; }
    // The last value is the privilege when the application is being told of a new or changed
    // handle, and 0 for a plain change of state.
    void sendState(Call* c, CallHandle* h, uint32_t p3) {
        event(h->open->app, LINE_CALLSTATE, h->h, h->open->instance, c->state, stateDetail(c), p3);
    }
    // Stores the new state first, then tells the handles, the control waiters and last the parts
    // of the call that start or end with it. It frees nothing: to end a call use goIdle, which
    // also removes it. It does not raise timerGen either, so callers that leave a timed phase do
    // that themselves.
    void setState(Call* c, uint32_t state, uint32_t mode) {
        c->state = state;
        c->stateMode = mode;
        c->stateTick = now();
        for (auto& h : c->handles) sendState(c, h.get(), 0);
        checkWaiters(c);
        if (state == LINECALLSTATE_DISCONNECTED) endCallerFax(c);  // the call's audio has ended
        if (state == LINECALLSTATE_IDLE) {
            // The modem lets go of the call before endParty closes or retires the pty the modem
            // works on.
            modemDetach(c);
            endParty(c);
        }
        // Watches for a calling fax tone on answered incoming calls. Data callers are left out,
        // and so is a call whose media has been reported already; a detector that is running is
        // kept.
        if (state == LINECALLSTATE_CONNECTED && c->inbound && c->party.kind != 2 && !c->party.mediaReported &&
            !c->party.cng)
            c->party.cng = std::make_shared<CngDetector>();  // listens to the caller from the answer on
        if (state == LINECALLSTATE_CONNECTED && c->party.kind == 1 && !c->party.fax) startCallerFax(c);
    }
    // Tells each handle which call details changed. except leaves out the handle whose owner
    // caused the change or gets a state event instead.
    void callInfo(Call* c, uint32_t bits, CallHandle* except = nullptr) {
        for (auto& h : c->handles)
            if (h.get() != except) event(h->open->app, LINE_CALLINFO, h->h, h->open->instance, bits, 0, 0);
    }
    // Reaches just the opens that asked for this state through their status mask. A null except
    // leaves nobody out.
    void lineDevState(Line& l, uint32_t state, uint64_t p2, uint64_t p3, LineOpen* except = nullptr) {
        for (LineOpen* o : l.opens)
            if (o != except && (o->lineStates & state))
                event(o->app, LINE_LINEDEVSTATE, o->h, o->instance, state, p2, p3);
    }
    // Ends the far side when the call goes idle: the fax, pending key presses, the digit log, the
    // recording and the data port. Each step clears what it finished, so running it after
    // farHangup writes no recording twice.
    void endParty(Call* c) {
        Party& p = c->party;
        endCallerFax(c);
        // Key presses still waiting in timers compare this number and stop.
        ++p.keysGen;
        if (!p.directory.empty()) p.digits.HangUp(&partyLog(p.directory).digits);
        if (p.recording) {
            p.recording = false;
            WriteWav(p.recordPath, p.heard);
        }
        if (c->ptyMaster >= 0 && portRefs(c->id)) {
            // Handles still name the port: it stays open, without carrier, until the last is closed.
            retiredPorts[c->id] = {c->ptyMaster, c->ptyHold};
            c->ptyMaster = c->ptyHold = -1;
        }
        if (c->ptyMaster >= 0) {
            close(c->ptyMaster);
            c->ptyMaster = -1;
        }
        if (c->ptyHold >= 0) {
            close(c->ptyHold);
            c->ptyHold = -1;
        }
    }
    // Ports of ended calls: what their handles write is read and dropped.
    std::map<uint32_t, std::pair<int, int>> retiredPorts;  // call id -> (master, held slave)
    // Closes both ends of a retired port. Without an entry for the call it does nothing, so
    // portClosed can call it for any call.
    void closeRetired(uint32_t callId) {
        auto it = retiredPorts.find(callId);
        if (it == retiredPorts.end()) return;
        close(it->second.first);
        if (it->second.second >= 0) close(it->second.second);
        retiredPorts.erase(it);
    }
    // -------------------------------------------------------------------
    // Line modems and their legs
    LineModem* modemOf(int line) {
        // Makes the modem when it is first asked for. Null means the number is no line or the line
        // is configured without a modem, so callers have to test.
        if (line < 0 || size_t(line) >= lines.size() || !lines[size_t(line)].cfg.modem) return nullptr;
        auto& m = modems[line];
        if (!m) {
            // A line that takes fax calls has a modem with the audio mode the fax engine uses.
            ntx::modem::ModemOptions o;
            o.faxAudio = (lines[size_t(line)].cfg.mediaModes & LINEMEDIAMODE_G3FAX) != 0;
            m = std::make_unique<LineModem>(this, line, o);
        }
        return m.get();
    }
    // The modem whose port this call is.
    LineModem* modemFor(Call* c) {
        // A line has one modem, and it serves one call at a time. Null for a call that is not the
        // one attached, even if its line has a modem.
        if (!c) return nullptr;
        auto it = modems.find(c->line);
        return it != modems.end() && it->second->call == c->id ? it->second.get() : nullptr;
    }
    void modemAttach(Call* c);
    void modemDetach(Call* c);
    void modemPump(LineModem* m);
    void endLeg(LineModem* m, bool farEnd);
    void routeLeg(LineModem* m, uint32_t gen);
    // Counts the open port handles of a call over all connections, since a call handed to another
    // program can have ports in both.
    uint32_t portRefs(uint32_t callId) const {
        uint32_t n = 0;
        for (auto& c : conns)
            for (auto& [port, id] : c->ports) n += id == callId;
        return n;
    }
    uint32_t portStatus(uint32_t callId);
    void portClosed(uint32_t callId);
    // Gets or creates the log of a directory number and trims it before the caller adds to it.
    // Each list loses at most one old entry per call here, which keeps lists that grow by one
    // entry at a time near kMaxPartyRecords.
    PartyLog& partyLog(const std::string& number) {
        PartyLog& p = partyLogs[number];
        if (p.pages.size() > kMaxPartyRecords) p.pages.erase(p.pages.begin());
        if (p.digits.size() > kMaxPartyRecords) p.digits.erase(p.digits.begin());
        // The image of a sending call was named on the control socket and is not the server's to
        // delete, which is why the role is tested before unlink.
        if (p.faxes.size() > kMaxPartyRecords) {
            // The oldest received image goes with its record: the spool stays bounded.
            if (p.faxes.front().role != "send") unlink(p.faxes.front().tiff.c_str());
            p.faxes.erase(p.faxes.begin());
        }
        return p;
    }
    // The fax party's files: received images go to run/tapi/spool (0700).
    uint32_t faxSeq = 0;
    std::string faxRxPath(uint32_t callId) {
        std::string sp = dir + "/spool";
        // The result is ignored because the directory usually exists already. The counter in the
        // file name separates several faxes of one call: the first file for call 7 may be
        // fax-7-1.tif, the next fax-7-2.tif.
        mkdir(sp.c_str(), 0700);
        return sp + "/fax-" + std::to_string(callId) + "-" + std::to_string(++faxSeq) + ".tif";
    }
    void faxRecord(const FaxTerminal& t) { partyLog(kFaxNumber).faxes.push_back(t.record()); }
    void startCallerFax(Call* c);
    void endCallerFax(Call* c) {
        // Several paths end a caller's fax: a disconnect, a hang-up and the idle state. The
        // terminal is told of the hang-up before its record is copied, and the reset makes any
        // later call do nothing, so one fax gives one record.
        Party& p = c->party;
        if (!p.fax) return;
        p.fax->HungUp();
        faxRecord(*p.fax);
        p.fax.reset();
    }

    // Frees the call if it is idle and no application holds a handle. After this c may be gone;
    // the id moves to the list of ended calls.
    void removeCallIfDone(Call* c) {
        if (c->state != LINECALLSTATE_IDLE || !c->handles.empty()) return;
        Line& l = lines[c->line];
        l.calls.erase(std::remove(l.calls.begin(), l.calls.end(), c->id), l.calls.end());
        uint32_t id = c->id;
        ended.push_back(id);
        if (ended.size() > 1000) ended.pop_front();
        calls.erase(id);
    }
    // Ends the call for good. Raising timerGen turns its waiting timers into no-ops. The call may
    // be freed on return, so c must not be used afterwards without a new lookup.
    void goIdle(Call* c) {
        if (c->state == LINECALLSTATE_IDLE) return;
        ++c->timerGen;
        setState(c, LINECALLSTATE_IDLE, 0);
        removeCallIfDone(c);
    }
    // Shows the disconnected state and goes idle later, by default after 60 seconds, if nobody
    // drops the call first. An explicit drop raises timerGen, so the timer then finds a different
    // number and leaves the call alone.
    void disconnect(Call* c, uint32_t mode) {
        ++c->timerGen;
        setState(c, LINECALLSTATE_DISCONNECTED, mode);
        uint32_t id = c->id, gen = c->timerGen;
        after(cfg.idleAfterDisconnectMs, [=, this] {
            Call* cc = call(id);
            if (cc && cc->timerGen == gen) goIdle(cc);
        });
    }
    // Rule O5: handles go; a call left without an owner while not idle is dropped.
    void releaseHandle(Call* c, CallHandle* h) {
        // Erasing the handle destroys it, so its connection and privilege are read first. The call
        // itself may be freed before this returns; callers look it up again by id.
        Conn* conn = h->open->app->conn;
        conn->callHandles.erase(h->h);
        bool wasOwner = h->privilege == LINECALLPRIVILEGE_OWNER;
        c->handles.erase(std::remove_if(c->handles.begin(), c->handles.end(),
                                        [&](auto& p) { return p.get() == h; }),
                         c->handles.end());
        if (wasOwner && owners(c) == 0 && c->state != LINECALLSTATE_IDLE && c->state != LINECALLSTATE_OFFERING) {
            goIdle(c);
            return;
        }
        if (wasOwner && owners(c) == 0 && c->state == LINECALLSTATE_OFFERING) {
            // An abandoned offered call goes idle at once.
            goIdle(c);
            return;
        }
        removeCallIfDone(c);
    }

    // Rule O1: who gets a handle to an offered call, and with what privilege.
    void offer(Call* c) {
        // Chooses one owner and gives monitor handles to the other monitoring opens. The priority
        // list for the media mode is walked first: the first module in it with a matching open
        // wins, and among several opens of that module the newest. If no listed module qualifies,
        // the newest matching open gets the call. With no owner at all, the call still rings until
        // the caller gives up.
        Line& l = lines[c->line];
        LineOpen* owner = nullptr;
        // A call of unknown media fits any open with owner privilege; otherwise the open must have
        // asked for that media mode.
        auto matches = [&](LineOpen* o) {
            return (o->privileges & LINECALLPRIVILEGE_OWNER) && (c->media == LINEMEDIAMODE_UNKNOWN || (o->mediaModes & c->media));
        };
        auto& prio = cfg.priority[MediaKey(c->media)];
        for (auto& mod : prio) {
            for (LineOpen* o : l.opens)
                if (matches(o) && o->app->conn->module == mod && (!owner || o->seq > owner->seq)) owner = o;
            if (owner) break;
        }
        if (!owner)
            for (LineOpen* o : l.opens)
                if (matches(o) && (!owner || o->seq > owner->seq)) owner = o;
        // Handles are made first and told afterwards, when the state is set. Each one's first
        // event carries its privilege, which setState would send as 0; that is why the state is
        // stored by hand here.
        std::vector<std::pair<CallHandle*, uint32_t>> fresh;
        if (owner) fresh.push_back({addHandle(c, owner, LINECALLPRIVILEGE_OWNER), LINECALLPRIVILEGE_OWNER});
        for (LineOpen* o : l.opens)
            if (o != owner && (o->privileges & LINECALLPRIVILEGE_MONITOR))
                fresh.push_back({addHandle(c, o, LINECALLPRIVILEGE_MONITOR), LINECALLPRIVILEGE_MONITOR});
        c->state = LINECALLSTATE_OFFERING;
        c->stateMode = 0;
        c->stateTick = now();
        for (auto& [h, p] : fresh) sendState(c, h, p);
        checkWaiters(c);
        ring(c->id, c->timerGen);
    }
    // Rings once and sets a timer for the next ring. A call that was answered, dropped or
    // abandoned has a new timerGen or state, and the chain ends there.
    void ring(uint32_t id, uint32_t gen) {
        Call* c = call(id);
        if (!c || c->timerGen != gen || c->state != LINECALLSTATE_OFFERING) return;
        // With the defaults, ten rings six seconds apart start at 0 to 54 seconds, and the caller
        // gives up at 60. The program sees disconnected and then idle with no pause between.
        if (c->rings >= cfg.maxRings) {
            // The caller gives up.
            setState(c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
            goIdle(c);
            return;
        }
        ++c->rings;
        // The reported number starts at ringCountBase: with 1 the first ring is ring 1, with 0 it
        // is ring 0.
        lineDevState(lines[c->line], LINEDEVSTATE_RINGING, 1, c->rings - 1 + cfg.ringCountBase);
        // Caller id is announced with the first ring, not with the offer, as on an analogue line.
        if (c->rings == 1) callInfo(c, LINECALLINFOSTATE_CALLERID);
        after(cfg.ringPeriodMs, [=, this] { ring(id, gen); });
    }

    // -------------------------------------------------------------------
    // Devices
    uint32_t numLines() const { return uint32_t(lines.size()); }

    Blob devCaps(uint32_t dev) {
        Line& l = lines[dev];
        Blob b(sizeof(LINEDEVCAPS));
        b.text(OFF(LINEDEVCAPS, dwProviderInfoSize), l.cfg.providerInfo);
        b.text(OFF(LINEDEVCAPS, dwSwitchInfoSize), l.cfg.switchInfo);
        b.set(OFF(LINEDEVCAPS, dwPermanentLineID), l.cfg.permanentId);
        b.text(OFF(LINEDEVCAPS, dwLineNameSize), l.cfg.name);
        b.set(OFF(LINEDEVCAPS, dwStringFormat), STRINGFORMAT_ASCII);
        b.set(OFF(LINEDEVCAPS, dwAddressModes), LINEADDRESSMODE_ADDRESSID);
        b.set(OFF(LINEDEVCAPS, dwNumAddresses), 1);
        b.set(OFF(LINEDEVCAPS, dwBearerModes), LINEBEARERMODE_VOICE | (l.cfg.modem ? LINEBEARERMODE_PASSTHROUGH : 0));
        b.set(OFF(LINEDEVCAPS, dwMaxRate), 33600);
        b.set(OFF(LINEDEVCAPS, dwMediaModes), l.cfg.mediaModes);
        b.set(OFF(LINEDEVCAPS, dwGenerateDigitModes), LINEDIGITMODE_DTMF);
        b.set(OFF(LINEDEVCAPS, dwMonitorDigitModes), LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND);
        b.set(OFF(LINEDEVCAPS, dwDevCapFlags), l.cfg.devCapFlags);
        b.set(OFF(LINEDEVCAPS, dwMaxNumActiveCalls), l.cfg.maxCalls);
        b.set(OFF(LINEDEVCAPS, dwAnswerMode), LINEANSWERMODE_NONE);
        b.set(OFF(LINEDEVCAPS, dwRingModes), 1);
        b.set(OFF(LINEDEVCAPS, dwLineStates), 0x01FFFFFF);
        b.set(OFF(LINEDEVCAPS, dwLineFeatures), LINEFEATURE_MAKECALL);
        // A list of zero-terminated names with one more zero at the end. The pieces are added as
        // std::string and char because a literal alone would stop at its first zero.
        std::string classes = std::string("tapi/line") + '\0' + "wave/in" + '\0' + "wave/out" + '\0';
        if (l.cfg.modem) classes += std::string("comm/datamodem") + '\0';
        if (l.phone >= 0) classes += std::string("tapi/phone") + '\0';
        classes += '\0';
        b.raw(OFF(LINEDEVCAPS, dwDeviceClassesSize), classes);
        return b;
    }
    uint32_t activeCalls(Line& l) {
        uint32_t n = 0;
        for (uint32_t id : l.calls)
            if (Call* c = call(id); c && c->state != LINECALLSTATE_IDLE) ++n;
        return n;
    }

    // -------------------------------------------------------------------
    // Requests from client connections
    void handleFrame(Conn* conn, const Header& hd, Reader& r) {
        // A copy of the reader from before dispatch consumes the arguments, so that the log can
        // read the first three again.
        Reader r0 = r;
        Writer out(hd.seq, OP_RESPONSE);
        int passFd = -1;
        int32_t status = dispatch(conn, hd.op, r, out, &passFd);
        if (hd.op != OP_PORTSTATUS) {  // polled by every wait for a line event
            Reader args(r0);
            LogRecord rec{now(), conn->module, conn->pid, hd.op, args.u32(), args.u32(), args.u32(), status};
            requestLog.push_back(std::move(rec));
            if (requestLog.size() > 10000) requestLog.pop_front();
        }
        // Dispatch returns 0 as soon as the reader reports bad data and relies on this test to
        // drop the connection. The queued effects are discarded with it, and a descriptor meant
        // for the client is closed here.
        if (!r.ok()) {
            conn->dead = true;  // malformed: treated as the client's exit
            if (passFd >= 0) close(passFd);
            pending.clear();
            return;
        }
        // The response goes first; events the request caused were queued meanwhile.
        std::vector<uint8_t> frame = out.finish();
        // The status belongs in front of the answer but is known only after the answer was
        // written. So the header and status are built anew, the answer is appended, and the length
        // at byte 8 of the header is corrected: an answer of 12 bytes gives a length of 16.
        std::vector<uint8_t> withStatus(frame.begin(), frame.begin() + kHeader);
        Writer w(hd.seq, OP_RESPONSE);
        w.u32(uint32_t(status));
        std::vector<uint8_t> body(frame.begin() + kHeader, frame.end());
        std::vector<uint8_t> full = w.finish();
        full.insert(full.end(), body.begin(), body.end());
        uint32_t len = uint32_t(full.size() - kHeader);
        memcpy(&full[8], &len, 4);
        send(conn, full, passFd);
        // The client has its own copy by now; keeping this one would leak a descriptor per port
        // request and hold the port open.
        if (passFd >= 0) close(passFd);
        // By now the response is out, so the client knows the new handles and request ids before
        // an event mentions them.
        flushPending();
    }

    // Events produced while a request is handled go out after its response.
    std::vector<std::function<void()>> pending;
    void flushPending() {
        // The list is moved away first, because an effect may queue further effects. Those land in
        // the fresh list and wait for the next flush.
        auto p = std::move(pending);
        pending.clear();
        for (auto& f : p) f();
    }
    void later(std::function<void()> f) { pending.push_back(std::move(f)); }

    LineOpen* lineOpen(Conn* c, uint32_t h) {
        auto it = c->lineOpens.find(h);
        return it == c->lineOpens.end() ? nullptr : it->second.get();
    }
    // Gives both the call and the handle, or two nulls for an unknown number. The handle is worth
    // reading only when the call is not null.
    std::pair<Call*, CallHandle*> callHandle(Conn* c, uint32_t h) {
        auto it = c->callHandles.find(h);
        if (it == c->callHandles.end()) return {nullptr, nullptr};
        return {call(it->second.first), it->second.second};
    }
    PhoneOpen* phoneOpen(Conn* c, uint32_t h) {
        auto it = c->phoneOpens.find(h);
        return it == c->phoneOpens.end() ? nullptr : it->second.get();
    }

    int32_t dispatch(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd);
    int32_t dispatchCall(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd);
    int32_t dispatchPhone(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd);
    void closeOpen(LineOpen* o, bool notifySelf);
    void closePhoneOpen(PhoneOpen* o);
    void shutdownApp(App* a);
    void dropConn(Conn* c);
    int32_t getId(Conn* conn, Reader& r, Writer& out, int* passFd);
    void setHook(Phone& p, int dev, uint32_t mode);
    void phoneState(Phone& p, uint32_t state, uint32_t p2);
    void generateStep(uint32_t callId, uint32_t hCallKey, uint32_t gen, std::string rest, uint32_t step);
    void progress(uint32_t callId, std::string dest);

    // -------------------------------------------------------------------
    // Control socket
    std::string control(ControlConn* cc, const std::string& line, bool* deferred);
    void checkWaiters(Call* c);
    void pressKeys(uint32_t id, uint32_t gen, std::string keys, uint32_t gapMs);
    void farHangup(Call* c);
    void controlReply(ControlConn* cc, const std::string& text) {
        std::string s = text + "\n";
        if (::send(cc->fd, s.data(), s.size(), MSG_NOSIGNAL) < 0) cc->dead = true;
    }

    // -------------------------------------------------------------------
    // Audio
    void audioFrame();
    // ModemAudioPace: frames of lines whose modem is in audio mode follow the
    // port; a port silent for kPacedStallMs gives the clock back its frames.
    static constexpr uint64_t kPacedStallMs = 1000;
    uint64_t pacedSince = 0;  // the last paced frame
    // Returns whether pacing applies at all: it is configured and a modem on a call is in audio
    // mode. *ready turns false while one of these modems has had a frame and its program has not
    // written 320 bytes since. A modem that just entered audio mode has had no frame yet, so it
    // starts without waiting.
    bool pacedAudio(bool* ready) {
        bool any = false;
        *ready = true;
        for (auto& [ln, m] : modems) {
            // Outside audio mode the counters are cleared, so the next audio phase starts like a
            // first one.
            if (!m->core.AudioMode()) {
                m->framed = false;
                m->audioFed = 0;
                continue;
            }
            if (!m->call) continue;
            any = true;
            if (m->framed && m->audioFed < kFrameSamples * 2) *ready = false;
        }
        return cfg.modemPaced && any;
    }
    bool pacedReady() {
        bool ready;
        return pacedAudio(&ready) && ready;
    }
    // True while the frame clock should hold still for a slow program. It turns false 1000 ms
    // after the last paced frame, and the clock takes over.
    bool pacedWaiting(uint64_t t) {
        bool ready;
        return pacedAudio(&ready) && !ready && t < pacedSince + kPacedStallMs;
    }
    void audioPacket(StreamSlot* s, const Header& hd, Reader& r);
    void sendAudio(StreamSlot* s, const std::vector<uint8_t>& f) {
        if (s->dead) return;
        // Audio must not stall the switch, so the send does not block. A packet for a full socket
        // is lost; any other error ends the stream.
        if (::send(s->fd, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) s->dead = true;
    }
    // The audio socket is a connection of its own, so the process id ties it to the telephony
    // connection. A program may open a wave stream only for a line or phone it has open there.
    bool holdsDevice(pid_t pid, int kind, int index) {
        for (auto& c : conns) {
            if (c->pid != pid) continue;
            if (kind == 0) {
                for (auto& [h, o] : c->lineOpens)
                    if (o->line == index) return true;
            } else {
                for (auto& [h, o] : c->phoneOpens)
                    if (o->phone == index) return true;
            }
        }
        return false;
    }

    // -------------------------------------------------------------------
    void loop();
    // The kernel supplies the peer's identity, so the client cannot claim another. Admitted are
    // the server's own user, root, and processes whose group is the suite's; a negative group id
    // means there is no such group.
    bool peerAllowed(int fd, pid_t* pid, uid_t* uid) {
        ucred cr{};
        socklen_t len = sizeof(cr);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) < 0) return false;
        *pid = cr.pid;
        *uid = cr.uid;
        long g = ntx::SuiteGroupId();
        return cr.uid == myUid || cr.uid == 0 || (g >= 0 && cr.gid == gid_t(g));
    }
};

// ---------------------------------------------------------------------------
int32_t Server::Impl::dispatch(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd) {
    // A status of 0 means done, a positive value is the id of a reply to come, and a negative one
    // an error. Returning 0 with a failed reader is not success: handleFrame checks the reader
    // next. Effects that others can see go through later().
    switch (op) {
    case OP_LINEINIT:
    case OP_PHONEINIT: {
        bool present = false;
        std::string name = r.cstr(&present, 256);
        if (!r.ok()) return 0;
        bool phone = op == OP_PHONEINIT;
        if (reinitCount) {
            --reinitCount;
            return phone ? PHONEERR_REINIT : LINEERR_REINIT;
        }
        if (uint32_t f = forcedFailure(op)) return int32_t(f);
        if (numApps() >= kMaxApps) return phone ? PHONEERR_RESOURCEUNAVAIL : LINEERR_RESOURCEUNAVAIL;
        auto a = std::make_unique<App>();
        a->h = conn->nextHandle++;
        a->conn = conn;
        a->phone = phone;
        // The name the program gave is shown if it is present, valid and not empty; otherwise its
        // module name stands in.
        a->display = present && ValidCallerName(name) && !name.empty() ? name : conn->module;
        out.u32(a->h).u32(phone ? uint32_t(phones.size()) : numLines());
        conn->apps[a->h] = std::move(a);
        return 0;
    }
    case OP_SHUTDOWN: {
        uint32_t h = r.u32();
        App* a = findApp(conn, h);
        if (!a) return LINEERR_INVALAPPHANDLE;
        shutdownApp(a);
        return 0;
    }
    case OP_NEGOTIATE:
    case OP_PHONENEGOTIATE: {
        uint32_t h = r.u32(), dev = r.u32();
        bool phone = op == OP_PHONENEGOTIATE;
        if (!findApp(conn, h)) return phone ? PHONEERR_INVALAPPHANDLE : LINEERR_INVALAPPHANDLE;
        if (dev >= (phone ? phones.size() : lines.size())) return phone ? PHONEERR_BADDEVICEID : LINEERR_BADDEVICEID;
        return 0;
    }
    case OP_DEVCAPS: {
        uint32_t h = r.u32(), dev = r.u32();
        if (!findApp(conn, h)) return LINEERR_INVALAPPHANDLE;
        if (dev >= numLines()) return LINEERR_BADDEVICEID;
        devCaps(dev).a.put(out);
        return 0;
    }
    case OP_ADDRCAPS: {
        uint32_t h = r.u32(), dev = r.u32(), addr = r.u32();
        if (!findApp(conn, h)) return LINEERR_INVALAPPHANDLE;
        if (dev >= numLines()) return LINEERR_BADDEVICEID;
        if (addr != 0) return LINEERR_INVALADDRESSID;
        Line& l = lines[dev];
        Blob b(sizeof(LINEADDRESSCAPS));
        b.set(OFF(LINEADDRESSCAPS, dwLineDeviceID), dev);
        b.text(OFF(LINEADDRESSCAPS, dwAddressSize), l.cfg.number);
        b.set(OFF(LINEADDRESSCAPS, dwAddressSharing), LINEADDRESSSHARING_PRIVATE);
        b.set(OFF(LINEADDRESSCAPS, dwAddressStates), 0x1FF);
        b.set(OFF(LINEADDRESSCAPS, dwCallInfoStates), 0x0FFFFFFF);
        b.set(OFF(LINEADDRESSCAPS, dwCallerIDFlags), 0x7F);
        b.set(OFF(LINEADDRESSCAPS, dwCallStates), 0x437F);
        b.set(OFF(LINEADDRESSCAPS, dwDisconnectModes), 0x1FFF);
        b.set(OFF(LINEADDRESSCAPS, dwMaxNumActiveCalls), l.cfg.maxCalls);
        b.set(OFF(LINEADDRESSCAPS, dwAddrCapFlags), LINEADDRCAPFLAGS_PARTIALDIAL);
        b.set(OFF(LINEADDRESSCAPS, dwCallFeatures), LINECALLFEATURE_ANSWER | LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP |
                                                        LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_MONITORDIGITS |
                                                        LINECALLFEATURE_MONITORMEDIA | LINECALLFEATURE_SETCALLPARAMS);
        b.set(OFF(LINEADDRESSCAPS, dwAddressFeatures), LINEADDRFEATURE_MAKECALL);
        b.a.put(out);
        return 0;
    }
    case OP_OPEN: {
        uint32_t h = r.u32(), dev = r.u32();
        uint64_t inst = r.u64();
        uint32_t priv = r.u32(), media = r.u32();
        if (!r.ok()) return 0;
        App* a = findApp(conn, h);
        if (!a) return LINEERR_INVALAPPHANDLE;
        if (dev == LINEMAPPER) return LINEERR_BADDEVICEID;
        if (dev >= numLines()) return LINEERR_BADDEVICEID;
        if (uint32_t f = forcedFailure(op)) return int32_t(f);
        // Allowed are none, monitor, owner, or owner with monitor. Other bit combinations are
        // refused.
        if (priv != LINECALLPRIVILEGE_NONE && priv != LINECALLPRIVILEGE_MONITOR && priv != LINECALLPRIVILEGE_OWNER &&
            priv != (LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR))
            return LINEERR_INVALPRIVSELECT;
        Line& l = lines[dev];
        // An owner must name at least one media mode, and each must be one the line supports. With
        // a line mask of 0x3E, asking for 0x06 passes and asking for 0x46 fails.
        if ((priv & LINECALLPRIVILEGE_OWNER) && (!media || (media & ~l.cfg.mediaModes))) return LINEERR_INVALMEDIAMODE;
        uint32_t mine = 0;
        for (auto& [k, o] : conn->lineOpens) mine += o->app == a;
        if (mine >= kMaxOpensPerApp) return LINEERR_RESOURCEUNAVAIL;
        auto o = std::make_unique<LineOpen>();
        o->h = conn->nextHandle++;
        o->app = a;
        o->line = int(dev);
        o->instance = inst;
        o->privileges = priv;
        // An open without owner privilege stores no media modes, so the searches for a new owner
        // pass it by.
        o->mediaModes = (priv & LINECALLPRIVILEGE_OWNER) ? media : 0;
        o->seq = ++openSeq;
        LineOpen* raw = o.get();
        out.u32(raw->h);
        conn->lineOpens[raw->h] = std::move(o);
        // The other opens of the line hear of this one after the response has gone out. The new
        // open is passed as the exception, so it does not hear about itself.
        later([this, raw, dev] { lineDevState(lines[dev], LINEDEVSTATE_OPEN, 0, 0, raw); });
        l.opens.push_back(raw);
        return 0;
    }
    case OP_CLOSE: {
        LineOpen* o = lineOpen(conn, r.u32());
        if (!o) return LINEERR_INVALLINEHANDLE;
        closeOpen(o, false);
        return 0;
    }
    case OP_STATUSMSGS: {
        LineOpen* o = lineOpen(conn, r.u32());
        uint32_t ls = r.u32(), as = r.u32();
        if (!o) return LINEERR_INVALLINEHANDLE;
        o->lineStates = ls & 0x01FFFFFF;
        o->addressStates = as & 0x1FF;
        return 0;
    }
    case OP_DEVSTATUS: {
        LineOpen* o = lineOpen(conn, r.u32());
        if (!o) return LINEERR_INVALLINEHANDLE;
        Line& l = lines[o->line];
        Blob b(sizeof(LINEDEVSTATUS));
        uint32_t openMedia = 0;
        for (LineOpen* x : l.opens) openMedia |= x->mediaModes;
        uint32_t active = activeCalls(l);
        b.set(OFF(LINEDEVSTATUS, dwNumOpens), uint32_t(l.opens.size()));
        b.set(OFF(LINEDEVSTATUS, dwOpenMediaModes), openMedia);
        b.set(OFF(LINEDEVSTATUS, dwNumActiveCalls), active);
        // The line offers to make a call only while it has fewer active calls than its limit, the
        // same test lineMakeCall applies.
        b.set(OFF(LINEDEVSTATUS, dwLineFeatures), active < l.cfg.maxCalls ? LINEFEATURE_MAKECALL : 0);
        b.set(OFF(LINEDEVSTATUS, dwRingMode), 1);
        b.set(OFF(LINEDEVSTATUS, dwSignalLevel), 0xFFFF);
        b.set(OFF(LINEDEVSTATUS, dwBatteryLevel), 0xFFFF);
        b.set(OFF(LINEDEVSTATUS, dwDevStatusFlags), LINEDEVSTATUSFLAGS_CONNECTED | LINEDEVSTATUSFLAGS_INSERVICE);
        b.set(OFF(LINEDEVSTATUS, dwAvailableMediaModes), l.cfg.mediaModes);
        b.a.put(out);
        return 0;
    }
    case OP_ADDRSTATUS: {
        LineOpen* o = lineOpen(conn, r.u32());
        uint32_t addr = r.u32();
        if (!o) return LINEERR_INVALLINEHANDLE;
        if (addr != 0) return LINEERR_INVALADDRESSID;
        Line& l = lines[o->line];
        uint32_t active = activeCalls(l);
        Blob b(sizeof(LINEADDRESSSTATUS));
        b.set(OFF(LINEADDRESSSTATUS, dwNumInUse), active ? 1 : 0);
        b.set(OFF(LINEADDRESSSTATUS, dwNumActiveCalls), active);
        b.set(OFF(LINEADDRESSSTATUS, dwAddressFeatures), active < l.cfg.maxCalls ? LINEADDRFEATURE_MAKECALL : 0);
        b.set(OFF(LINEADDRESSSTATUS, dwNumRingsNoAnswer), cfg.maxRings);
        b.a.put(out);
        return 0;
    }
    case OP_NEWCALLS: {
        LineOpen* o = lineOpen(conn, r.u32());
        uint32_t select = r.u32();
        if (!o) return LINEERR_INVALLINEHANDLE;
        if (select != LINECALLSELECT_LINE && select != LINECALLSELECT_ADDRESS) return LINEERR_INVALCALLSELECT;
        std::string list;
        // Returns one handle for each call on the line. A call this open already has a handle for
        // keeps it; another gets a new monitor handle, so asking twice does not pile up handles.
        for (uint32_t id : lines[o->line].calls) {
            Call* c = call(id);
            if (!c) continue;
            CallHandle* h = nullptr;
            for (auto& x : c->handles)
                if (x->open == o) h = x.get();
            if (!h) h = addHandle(c, o, LINECALLPRIVILEGE_MONITOR);
            list.append(reinterpret_cast<const char*>(&h->h), 4);
        }
        Blob b(sizeof(LINECALLLIST));
        b.set(OFF(LINECALLLIST, dwCallsNumEntries), uint32_t(list.size() / 4));
        b.raw(OFF(LINECALLLIST, dwCallsSize), list);
        b.a.put(out);
        return 0;
    }
    case OP_GETNUMRINGS: {
        LineOpen* o = lineOpen(conn, r.u32());
        if (!o) return LINEERR_INVALLINEHANDLE;
        out.u32(o->numRings);
        return 0;
    }
    case OP_SETNUMRINGS: {
        LineOpen* o = lineOpen(conn, r.u32());
        uint32_t n = r.u32();
        if (!o) return LINEERR_INVALLINEHANDLE;
        o->numRings = n;
        return 0;
    }
    case OP_GETID:
        if (uint32_t f = forcedFailure(op)) return int32_t(f);
        return getId(conn, r, out, passFd);
    case OP_TRANSLATE: {
        uint32_t h = r.u32(), dev = r.u32(), card = r.u32(), options = r.u32();
        std::string in = r.str(4096);
        if (!r.ok()) return 0;
        if (!findApp(conn, h)) return LINEERR_INVALAPPHANDLE;
        if (dev >= numLines()) return LINEERR_BADDEVICEID;
        if (uint32_t f = forcedFailure(op)) return int32_t(f);
        if (card != 0) return LINEERR_INVALCARD;
        if (in.empty() || in.size() > kMaxDial) return LINEERR_INVALADDRESS;
        // Control characters must not reach the dialable or the displayed string, so the address
        // is refused as a whole.
        for (unsigned char ch : in)
            if (ch < 0x20 || ch == 0x7F) return LINEERR_INVALADDRESS;
        std::string dial = in, display = in;
        uint32_t dest = cfg.countryCode;
        if (in[0] == '+') {
            // "+CC (AC) NUMBER"
            size_t open = in.find('('), close = in.find(')');
            // Needs both parentheses in the right order; otherwise the address is passed through
            // as typed. With country 1 and area 555, "+1 (555) 5551000" dials 5551000, "+1 (212)
            // 5551000" dials 12125551000, and "+44 (20) 5551000" dials 01144205551000.
            if (open != std::string::npos && close != std::string::npos && close > open) {
                std::string cc = in.substr(1, open - 1), ac = in.substr(open + 1, close - open - 1);
                std::string num = in.substr(close + 1);
                auto strip = [](std::string s) {
                    std::string o;
                    for (char ch : s)
                        if (ch != ' ') o += ch;
                    return o;
                };
                cc = strip(cc);
                ac = strip(ac);
                num = strip(num);
                dest = uint32_t(strtoul(cc.c_str(), nullptr, 10));
                if (dest == cfg.countryCode && ac == cfg.areaCode) dial = num;
                else if (dest == cfg.countryCode) dial = cfg.longDistance + ac + num;
                else dial = cfg.international + cc + ac + num;
                display = "+" + cc + " (" + ac + ") " + num;
            }
        }
        // The prefix is added only when the program asks for it and the location has call waiting.
        // The displayed string stays without it.
        if ((options & LINETRANSLATEOPTION_CANCELCALLWAITING) && cfg.callWaiting) dial = cfg.cancelCallWaiting + dial;
        Blob b(sizeof(LINETRANSLATEOUTPUT));
        b.text(OFF(LINETRANSLATEOUTPUT, dwDialableStringSize), dial);
        b.text(OFF(LINETRANSLATEOUTPUT, dwDisplayableStringSize), display);
        b.set(OFF(LINETRANSLATEOUTPUT, dwCurrentCountry), cfg.countryCode);
        b.set(OFF(LINETRANSLATEOUTPUT, dwDestCountry), dest);
        b.a.put(out);
        return 0;
    }
    case OP_TRANSLATECAPS: {
        uint32_t h = r.u32();
        if (!findApp(conn, h)) return LINEERR_INVALAPPHANDLE;
        // One location entry; its strings follow it inside the location list.
        LINELOCATIONENTRY e{};
        std::string strings;
        // Offsets inside the location entry count from the start of the whole answer. The entry
        // sits right behind the fixed part and its strings right behind the entry. This holds
        // because the location list is the first and only variable field; another one added before
        // it would shift the strings.
        uint32_t base = sizeof(LINETRANSLATECAPS) + sizeof(LINELOCATIONENTRY);
        auto add = [&](DWORD* size, DWORD* off, const std::string& s) {
            *size = DWORD(s.size() + 1);
            *off = DWORD(base + strings.size());
            strings += s;
            strings += '\0';
        };
        e.dwPermanentLocationID = 1;
        add(&e.dwLocationNameSize, &e.dwLocationNameOffset, cfg.locationName);
        e.dwCountryCode = cfg.countryCode;
        add(&e.dwCityCodeSize, &e.dwCityCodeOffset, cfg.areaCode);
        add(&e.dwLocalAccessCodeSize, &e.dwLocalAccessCodeOffset, "");
        add(&e.dwLongDistanceAccessCodeSize, &e.dwLongDistanceAccessCodeOffset, "");
        e.dwCountryID = cfg.countryCode;
        add(&e.dwCancelCallWaitingSize, &e.dwCancelCallWaitingOffset, cfg.cancelCallWaiting);
        // The entry is copied into the list only now, because the calls above were still filling
        // in its sizes and offsets.
        std::string list(reinterpret_cast<const char*>(&e), sizeof(e));
        list += strings;
        Blob b(sizeof(LINETRANSLATECAPS));
        b.set(OFF(LINETRANSLATECAPS, dwNumLocations), 1);
        b.set(OFF(LINETRANSLATECAPS, dwCurrentLocationID), 1);
        b.raw(OFF(LINETRANSLATECAPS, dwLocationListSize), list);
        b.a.put(out);
        return 0;
    }
    case OP_REGISTERREQUEST: {
        uint32_t h = r.u32(), inst = r.u32(), mode = r.u32(), enable = r.u32();
        App* a = findApp(conn, h);
        if (!a) return LINEERR_INVALAPPHANDLE;
        if (mode != LINEREQUESTMODE_MAKECALL) return LINEERR_INVALREQUESTMODE;
        a->recipient = enable != 0;
        a->regInstance = inst;
        // Each registration gets a new sequence number, so the application that registered last is
        // preferred for assisted calls.
        a->regSeq = ++openSeq;
        return 0;
    }
    case OP_GETREQUEST: {
        uint32_t h = r.u32(), mode = r.u32();
        App* a = findApp(conn, h);
        if (!a) return LINEERR_INVALAPPHANDLE;
        if (mode != LINEREQUESTMODE_MAKECALL) return LINEERR_INVALREQUESTMODE;
        if (!a->recipient) return LINEERR_NOTREGISTERED;
        if (requests.empty()) return LINEERR_NOREQUEST;
        // Requests are shared: whichever registered application asks first takes the oldest one,
        // and it is gone for the others.
        out.bytes(&requests.front().second, sizeof(LINEREQMAKECALL));
        requests.pop_front();
        return 0;
    }
    case OP_REQUESTMAKECALL: {
        bool p1, p2, p3, p4;
        std::string dest = r.cstr(&p1, 4096), app = r.cstr(&p2, 4096), party = r.cstr(&p3, 4096),
                    comment = r.cstr(&p4, 4096);
        if (!r.ok()) return 0;
        // 79 characters and the terminating zero are the most that fit the address field. The
        // other texts are cut to their fields instead of being refused.
        if (dest.empty() || dest.size() > 79) return TAPIERR_INVALDESTADDRESS;
        App* target = nullptr;
        // Chooses the recipient as offer chooses an owner: by configured module order first, then
        // the newest registration of any module.
        for (auto& mod : cfg.priority["requestmakecall"]) {
            for (auto& c : conns)
                for (auto& [k, a] : c->apps)
                    if (a->recipient && c->module == mod && (!target || a->regSeq > target->regSeq)) target = a.get();
            if (target) break;
        }
        if (!target)
            for (auto& c : conns)
                for (auto& [k, a] : c->apps)
                    if (a->recipient && (!target || a->regSeq > target->regSeq)) target = a.get();
        if (!target) return TAPIERR_NOREQUESTRECIPIENT;
        // At most 16 requests wait; the seventeenth is turned away until an application fetches
        // one.
        if (requests.size() >= 16) return TAPIERR_REQUESTQUEUEFULL;
        LINEREQMAKECALL q{};
        snprintf(q.szDestAddress, sizeof(q.szDestAddress), "%s", dest.c_str());
        snprintf(q.szAppName, sizeof(q.szAppName), "%s", app.c_str());
        snprintf(q.szCalledParty, sizeof(q.szCalledParty), "%s", party.c_str());
        snprintf(q.szComment, sizeof(q.szComment), "%s", comment.c_str());
        requests.emplace_back(0, q);
        later([this, target] { event(target, LINE_REQUEST, 0, target->regInstance, LINEREQUESTMODE_MAKECALL, 0, 0); });
        return 0;
    }
    case OP_PORTSTATUS:
    case OP_PORTESCAPE:
    case OP_PORTCLOSE: {
        uint32_t port = r.u32();
        uint32_t function = op == OP_PORTESCAPE ? r.u32() : 0;
        if (!r.ok()) return 0;
        auto it = conn->ports.find(port);
        if (it == conn->ports.end()) return LINEERR_INVALPARAM;
        uint32_t callId = it->second;
        if (op == OP_PORTSTATUS) {
            out.u32(portStatus(callId));
            return 0;
        }
        if (op == OP_PORTCLOSE) {
            // The port leaves the map before portClosed runs, since that counts the remaining
            // ports to decide whether this was the last.
            conn->ports.erase(it);
            portClosed(callId);
            return 0;
        }
        if (function < 1 || function > kLastEscape) return LINEERR_INVALPARAM;
        // RTS and break reach no modem function; DTR is the port's single state.
        if (LineModem* m = modemFor(call(callId)); m && (function == kSetDtr || function == kClrDtr)) {
            m->core.SetDtr(function == kSetDtr, now());
            // A change of DTR can make the modem hang up or release bytes; the pump moves them now
            // instead of in a later loop round.
            modemPump(m);
        }
        return 0;
    }
    default:
        break;
    }
    // These ranges rely on the order of the opcodes. A new phone or call request must be numbered
    // inside its range, or it ends below as unknown.
    if (op >= OP_PHONECAPS && op <= OP_SETGAIN) return dispatchPhone(conn, op, r, out, passFd);
    if (op >= OP_MAKECALL && op <= OP_CALLSTATUS) return dispatchCall(conn, op, r, out, passFd);
    // Unknown opcode: malformed.
    r.fail();
    return 0;
}

int32_t Server::Impl::getId(Conn* conn, Reader& r, Writer& out, int* passFd) {
    // Names the device behind a line or a call. The answer starts with a flag: 0 and a four-byte
    // device number, or 1 and a port name, followed by the port id when a descriptor comes along.
    uint32_t hLine = r.u32(), hCall = r.u32(), select = r.u32();
    std::string cls = r.str(256);
    if (!r.ok()) return 0;
    // The room of the caller's answer (clients before it send none).
    uint32_t room = r.atEnd() ? UINT32_MAX : r.u32();
    Line* l = nullptr;
    Call* c = nullptr;
    int lineIndex = -1;
    if (select == LINECALLSELECT_LINE || select == LINECALLSELECT_ADDRESS) {
        LineOpen* o = lineOpen(conn, hLine);
        if (!o) return LINEERR_INVALLINEHANDLE;
        lineIndex = o->line;
    } else if (select == LINECALLSELECT_CALL) {
        auto [cc, h] = callHandle(conn, hCall);
        if (!cc) return LINEERR_INVALCALLHANDLE;
        c = cc;
        lineIndex = cc->line;
    } else {
        return LINEERR_INVALCALLSELECT;
    }
    l = &lines[lineIndex];
    std::string lower = cls;
    for (auto& ch : lower) ch = char(tolower((unsigned char)ch));
    auto dword = [&](uint32_t v) {
        out.u32(0);
        out.str(std::string(reinterpret_cast<const char*>(&v), 4));
        return 0;
    };
    if (lower == "tapi/line") return dword(uint32_t(lineIndex));
    if (lower == "tapi/phone") {
        if (l->phone < 0) return LINEERR_INVALDEVICECLASS;
        return dword(uint32_t(l->phone));
    }
    // Wave device numbers begin at 1 with the lines, and the phones follow them. With two lines,
    // these are 1 and 2, and the first phone is 3, as in the phone request for the same class.
    if (lower == "wave/in" || lower == "wave/out") return dword(1 + uint32_t(lineIndex));
    if (lower == "comm/datamodem") {
        if (!l->cfg.modem) return LINEERR_INVALDEVICECLASS;
        Call* data = nullptr;
        // A port needs a live call that either is a passthrough call or is a connected data call.
        auto usable = [](Call* x) {
            return x && x->state != LINECALLSTATE_IDLE &&
                   (x->bearer == LINEBEARERMODE_PASSTHROUGH ||
                    (x->media == LINEMEDIAMODE_DATAMODEM && x->state == LINECALLSTATE_CONNECTED));
        };
        // With a call given, only that call counts. With a line or address, the last usable call
        // of the line is taken.
        if (c) data = usable(c) ? c : nullptr;
        else
            for (uint32_t id : l->calls)
                if (usable(call(id))) data = call(id);
        if (!data) return LINEERR_INVALCALLSTATE;
        std::string portName = "NTX modem " + l->cfg.name;
        // A program may ask first with a small buffer to learn the size. Opening a port for that
        // would leave a handle nobody closes, so only the name is sent.
        if (room < sizeof(VARSTRING) + 4 + portName.size() + 1) {
            // Only the size is asked for: no port, no handle to close.
            out.u32(1);
            out.str(portName);
            return 0;
        }
        // The pty is made on the first request and shared by later ones on the same call. Reads
        // and writes on the master must not block the loop, so it is set non-blocking.
        if (data->ptyMaster < 0) {
            int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m < 0 || grantpt(m) || unlockpt(m)) {
                if (m >= 0) close(m);
                return LINEERR_RESOURCEUNAVAIL;
            }
            fcntl(m, F_SETFL, O_NONBLOCK);
            data->ptyMaster = m;
            char holdName[128];
            if (ptsname_r(m, holdName, sizeof(holdName)) == 0) {
                // The server keeps one slave side open itself. Without it the master would report
                // a hang-up whenever the program closes its last handle, although the call goes
                // on.
                data->ptyHold = open(holdName, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
                termios t{};
                if (data->ptyHold >= 0 && tcgetattr(data->ptyHold, &t) == 0) {
                    // Raw mode switches off echo, line editing and newline translation, so that
                    // binary data passes unchanged.
                    cfmakeraw(&t);
                    tcsetattr(data->ptyHold, TCSANOW, &t);
                }
            }
            if (data->party.dataEcho) {
                static const char banner[] = "NTX data echo\r\n";
                if (write(m, banner, sizeof(banner) - 1) < 0) {
                }
            }
        }
        char name[128];
        if (ptsname_r(data->ptyMaster, name, sizeof(name))) return LINEERR_RESOURCEUNAVAIL;
        if (conn->ports.size() >= kMaxPortsPerConn) return LINEERR_RESOURCEUNAVAIL;
        // Opens a separate slave descriptor for the client. handleFrame sends it and closes the
        // server's copy.
        int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0) return LINEERR_RESOURCEUNAVAIL;
        termios t{};
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        *passFd = s;
        // The handle's line signals travel as port requests naming this id.
        uint32_t port = conn->nextHandle++;
        conn->ports[port] = data->id;
        // An open port means the program is ready, so DTR goes up if a modem serves the call. For
        // a port opened before the modem was attached, modemAttach does the same.
        if (LineModem* m = modemFor(data)) m->core.SetDtr(true, now());
        out.u32(1);
        out.str(portName);
        out.u32(port);
        return 0;
    }
    return LINEERR_INVALDEVICECLASS;
}

int32_t Server::Impl::dispatchCall(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd) {
    // Making a call names a line open, while the requests further down name a call handle, so it
    // is handled before that handle is read.
    if (op == OP_MAKECALL) {
        LineOpen* o = lineOpen(conn, r.u32());
        bool hasDest = false;
        std::string dest = r.cstr(&hasDest, 4096);
        uint32_t country = r.u32();
        bool hasParams = r.u32() != 0;
        uint32_t bearer = LINEBEARERMODE_VOICE, media = LINEMEDIAMODE_INTERACTIVEVOICE;
        std::string displayable, calledParty, comment;
        if (hasParams) {
            bearer = r.u32();
            media = r.u32();
            displayable = r.str(256);
            calledParty = r.str(256);
            comment = r.str(256);
        }
        (void)country;
        if (!r.ok()) return 0;
        if (!o) return LINEERR_INVALLINEHANDLE;
        Line& l = lines[o->line];
        if (dest.size() > kMaxDial) return LINEERR_INVALADDRESS;
        static const std::string allowed = "0123456789ABCDabcd*#,WwTtPp@$!;+ -()";
        for (char ch : dest) {
            // A question mark has its own error, so it is tested before the list of allowed
            // characters, where it is missing.
            if (ch == '?') return LINEERR_DIALPROMPT;
            if (allowed.find(ch) == std::string::npos) return LINEERR_INVALADDRESS;
        }
        if (!(l.cfg.devCapFlags & LINEDEVCAPFLAGS_DIALBILLING) && dest.find('$') != std::string::npos) return LINEERR_DIALBILLING;
        if (!(l.cfg.devCapFlags & LINEDEVCAPFLAGS_DIALQUIET) && dest.find('@') != std::string::npos) return LINEERR_DIALQUIET;
        if (!(l.cfg.devCapFlags & LINEDEVCAPFLAGS_DIALDIALTONE) && (dest.find('W') != std::string::npos || dest.find('w') != std::string::npos))
            return LINEERR_DIALDIALTONE;
        if (bearer != LINEBEARERMODE_VOICE && bearer != LINEBEARERMODE_PASSTHROUGH) return LINEERR_INVALBEARERMODE;
        if (bearer == LINEBEARERMODE_PASSTHROUGH && !l.cfg.modem) return LINEERR_INVALBEARERMODE;
        // A new call has exactly one media mode, and the line must support it.
        if (!OneBit(media) || !(media & l.cfg.mediaModes)) return LINEERR_INVALMEDIAMODE;
        if (activeCalls(l) >= l.cfg.maxCalls) return LINEERR_CALLUNAVAIL;
        // A forced failure is returned at once, before a call exists, so nothing has to be undone.
        if (uint32_t f = forcedFailure(op)) return int32_t(f);
        auto cp = std::make_unique<Call>();
        Call* c = cp.get();
        c->id = nextCallId++;
        c->line = o->line;
        c->bearer = bearer;
        c->media = media;
        c->origin = LINECALLORIGIN_OUTBOUND;
        c->calledId = dest;
        c->creator = o->app->display;
        auto printable = [](const std::string& t) {
            std::string o;
            for (unsigned char ch : t)
                if (ch >= 0x20 && ch != 0x7F) o += char(ch);
            return o;
        };
        c->displayable = printable(displayable);
        c->calledParty = printable(calledParty);
        c->comment = printable(comment);
        calls[c->id] = std::move(cp);
        l.calls.push_back(c->id);
        CallHandle* mine = addHandle(c, o, LINECALLPRIVILEGE_OWNER);
        std::vector<CallHandle*> monitors;
        for (LineOpen* x : l.opens)
            if (x->app != o->app && (x->privileges & LINECALLPRIVILEGE_MONITOR))
                monitors.push_back(addHandle(c, x, LINECALLPRIVILEGE_MONITOR));
        uint32_t id = allocReq(o->app);
        out.u32(o->app->h).u32(mine->h);
        App* app = o->app;
        uint64_t inst = o->instance;
        uint32_t callId = c->id;
        uint32_t mineH = mine->h;
        // The reply goes first, so the program knows the request succeeded before the first state
        // arrives. The reply may be delayed by a fault; the state events are not. The call is
        // looked up again, since it is only known by id here.
        later([=, this] {
            reply(app, op, id, 0, inst, false, mineH);
            Call* cc = call(callId);
            if (!cc) return;
            uint32_t state = LINECALLSTATE_DIALING, mode = 0;
            // A passthrough call is connected from the start, because the modem does the dialling.
            // An empty number stops at dial tone and waits for lineDial; any other goes to
            // progress.
            if (bearer == LINEBEARERMODE_PASSTHROUGH) state = LINECALLSTATE_CONNECTED, mode = LINECONNECTEDMODE_ACTIVE;
            else if (dest.empty()) state = LINECALLSTATE_DIALTONE, mode = LINEDIALTONEMODE_NORMAL;
            cc->state = state;
            cc->stateMode = mode;
            cc->stateTick = now();
            if (bearer == LINEBEARERMODE_PASSTHROUGH) modemAttach(cc);
            // Monitors learn of their new handle with this event, so it carries their privilege.
            // The maker already has its handle from the response and gets 0.
            for (auto& h : cc->handles) sendState(cc, h.get(), h.get() == mine ? 0 : h->privilege);
            checkWaiters(cc);
            if (state != LINECALLSTATE_DIALING) return;
            progress(callId, dest);
        });
        return int32_t(id);
    }

    uint32_t hCall = r.u32();
    auto [c, h] = callHandle(conn, hCall);
    switch (op) {
    case OP_ANSWER:
    case OP_DROP:
    case OP_DIAL: {
        bool has = false;
        std::string dest = op == OP_DIAL ? r.cstr(&has, 4096) : std::string();
        if (!r.ok()) return 0;
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (h->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
        if (op == OP_ANSWER && c->state != LINECALLSTATE_OFFERING && c->state != LINECALLSTATE_ACCEPTED)
            return LINEERR_INVALCALLSTATE;
        if (op == OP_DROP && c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        if (op == OP_DIAL) {
            if (c->state != LINECALLSTATE_DIALTONE && c->state != LINECALLSTATE_DIALING) return LINEERR_INVALCALLSTATE;
            if (dest.size() > kMaxDial) return LINEERR_INVALADDRESS;
            static const std::string allowed = "0123456789ABCDabcd*#,WwTtPp@$!;+ -()";
            for (char ch : dest) {
                if (ch == '?') return LINEERR_DIALPROMPT;
                if (allowed.find(ch) == std::string::npos) return LINEERR_INVALADDRESS;
            }
        }
        // A forced failure of these requests is not returned as the status: the program gets a
        // normal request id and then a failing reply, and the call stays as it was.
        uint32_t fail = forcedFailure(op);
        App* app = h->open->app;
        uint64_t inst = h->open->instance;
        uint32_t id = allocReq(app);
        uint32_t callId = c->id;
        out.u32(app->h);
        later([=, this] {
            reply(app, op, id, fail, inst, false, hCall);
            Call* cc = call(callId);
            if (!cc || fail) return;
            // Ends whatever timed phase the call was in, such as ringing or waiting for an answer,
            // so that an old timer cannot change the state set below.
            ++cc->timerGen;
            if (op == OP_ANSWER) setState(cc, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
            else if (op == OP_DROP) goIdle(cc);
            else if (dest.empty() && cc->state == LINECALLSTATE_DIALTONE)
                setState(cc, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
            else {
                if (cc->state != LINECALLSTATE_DIALING) setState(cc, LINECALLSTATE_DIALING, 0);
                progress(callId, dest);
            }
        });
        return int32_t(id);
    }
    case OP_DEALLOCATE: {
        if (!c) return LINEERR_INVALCALLHANDLE;
        // The last owner of a live call must drop it or hand it over first; otherwise a call would
        // go on with nobody in charge.
        if (h->privilege == LINECALLPRIVILEGE_OWNER && owners(c) == 1 && c->state != LINECALLSTATE_IDLE)
            return LINEERR_INVALCALLSTATE;
        releaseHandle(c, h);
        return 0;
    }
    case OP_HANDOFF: {
        bool hasName = false;
        std::string name = r.cstr(&hasName, 256);
        uint32_t mode = r.u32();
        if (!r.ok()) return 0;
        if (!c) return LINEERR_INVALCALLHANDLE;
        // The target is chosen by program name or by media mode. Without a name the mode must be a
        // single bit, since it selects one priority list.
        if (!hasName && !OneBit(mode)) return LINEERR_INVALMEDIAMODE;
        if (h->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
        if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        Line& l = lines[c->line];
        App* self = h->open->app;
        LineOpen* target = nullptr;
        bool selfQualifies = false;
        auto upper = [](std::string s) {
            for (auto& ch : s) ch = char(toupper((unsigned char)ch));
            return s;
        };
        if (hasName) {
            for (LineOpen* o : l.opens)
                if (upper(o->app->conn->module) == upper(name) && (o->privileges & LINECALLPRIVILEGE_OWNER)) {
                    // Remembers that the asking application would fit. If no other does, the error
                    // tells it that it is the only candidate.
                    if (o->app == self) selfQualifies = true;
                    else if (!target || o->seq > target->seq) target = o;
                }
        } else {
            auto qualifies = [&](LineOpen* o) { return (o->privileges & LINECALLPRIVILEGE_OWNER) && (o->mediaModes & mode); };
            for (LineOpen* o : l.opens)
                if (qualifies(o) && o->app == self) selfQualifies = true;
            // Same order as for an offered call: the configured modules first, and then the newest
            // open that qualifies.
            for (auto& mod : cfg.priority[MediaKey(mode)]) {
                for (LineOpen* o : l.opens)
                    if (qualifies(o) && o->app != self && o->app->conn->module == mod && (!target || o->seq > target->seq))
                        target = o;
                if (target) break;
            }
            if (!target)
                for (LineOpen* o : l.opens)
                    if (qualifies(o) && o->app != self && (!target || o->seq > target->seq)) target = o;
        }
        if (!target) return selfQualifies ? LINEERR_TARGETSELF : LINEERR_TARGETNOTFOUND;
        uint32_t callId = c->id;
        later([=, this] {
            Call* cc = call(callId);
            if (!cc) return;
            if (!hasName && cc->media != mode) {
                cc->media = mode;
                callInfo(cc, LINECALLINFOSTATE_MEDIAMODE);
            }
            // An application that already watches the call is promoted on its present handle:
            // first one from the chosen open, then any of its handles. Only without one is a new
            // handle made. The giver stays an owner until it deallocates.
            CallHandle* th = nullptr;
            for (auto& x : cc->handles)
                if (x->open == target) th = x.get();
            if (!th)
                for (auto& x : cc->handles)
                    if (x->open->app == target->app) th = x.get();
            if (!th) th = addHandle(cc, target, LINECALLPRIVILEGE_OWNER);
            th->privilege = LINECALLPRIVILEGE_OWNER;
            sendState(cc, th, LINECALLPRIVILEGE_OWNER);
            callInfo(cc, LINECALLINFOSTATE_NUMOWNERINCR, th);
        });
        return 0;
    }
    case OP_SETPRIVILEGE: {
        uint32_t priv = r.u32();
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (priv != LINECALLPRIVILEGE_MONITOR && priv != LINECALLPRIVILEGE_OWNER) return LINEERR_INVALCALLPRIVILEGE;
        if (priv == h->privilege) return 0;
        // The only owner cannot step down while the call lives, for the same reason it cannot
        // deallocate.
        if (priv == LINECALLPRIVILEGE_MONITOR && owners(c) == 1 && c->state != LINECALLSTATE_IDLE)
            return LINEERR_INVALCALLSTATE;
        h->privilege = priv;
        uint32_t bits = priv == LINECALLPRIVILEGE_OWNER ? LINECALLINFOSTATE_NUMOWNERINCR
                                                        : LINECALLINFOSTATE_NUMOWNERDECR | LINECALLINFOSTATE_NUMMONITORS;
        uint32_t callId = c->id;
        later([=, this] {
            if (Call* cc = call(callId)) callInfo(cc, bits, h);
        });
        return 0;
    }
    case OP_SETMEDIAMODE: {
        uint32_t modes = r.u32();
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (h->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
        if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        // At least one bit must be set, and none outside 0x7FFE; bit 0 is therefore refused.
        if (!modes || (modes & ~0x7FFEu)) return LINEERR_INVALMEDIAMODE;
        c->media = modes;
        uint32_t callId = c->id;
        later([=, this] {
            if (Call* cc = call(callId)) callInfo(cc, LINECALLINFOSTATE_MEDIAMODE);
        });
        return 0;
    }
    case OP_SETCALLPARAMS: {
        uint32_t bearer = r.u32(), lo = r.u32(), hi = r.u32();
        (void)lo;
        (void)hi;
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (h->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
        if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        if (bearer != LINEBEARERMODE_VOICE && bearer != LINEBEARERMODE_PASSTHROUGH) return LINEERR_INVALBEARERMODE;
        if (bearer == LINEBEARERMODE_PASSTHROUGH && !lines[c->line].cfg.modem) return LINEERR_INVALBEARERMODE;
        App* app = h->open->app;
        uint64_t inst = h->open->instance;
        uint32_t id = allocReq(app), callId = c->id;
        uint32_t fail = forcedFailure(op);
        out.u32(app->h);
        later([=, this] {
            reply(app, op, id, fail, inst, false, hCall);
            Call* cc = call(callId);
            // Setting the bearer mode the call already has succeeds without an event and leaves
            // the modem undisturbed.
            if (!cc || fail || cc->bearer == bearer) return;
            cc->bearer = bearer;
            // Switching a live call to passthrough gives its far end to the line's modem;
            // switching back takes the modem off.
            if (bearer == LINEBEARERMODE_PASSTHROUGH) modemAttach(cc);
            else modemDetach(cc);
            callInfo(cc, LINECALLINFOSTATE_BEARERMODE);
        });
        return int32_t(id);
    }
    case OP_MONITORDIGITS:
    case OP_MONITORMEDIA: {
        uint32_t modes = r.u32();
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
        if (op == OP_MONITORDIGITS) {
            if (modes & ~uint32_t(LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND))
                return LINEERR_INVALDIGITMODE;
            // The modes replace the earlier ones of this handle, so 0 ends the monitoring.
            h->digitModes = modes;
        } else {
            if (modes & ~0x7FFEu) return LINEERR_INVALMEDIAMODE;
            h->mediaModes = modes;
        }
        return 0;
    }
    case OP_GENERATEDIGITS: {
        uint32_t mode = r.u32();
        bool has = false;
        std::string digits = r.cstr(&has, 4096);
        uint32_t duration = r.u32();
        if (!r.ok()) return 0;
        if (!c) return LINEERR_INVALCALLHANDLE;
        if (h->privilege != LINECALLPRIVILEGE_OWNER) return LINEERR_NOTOWNER;
        if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
        if (mode != LINEDIGITMODE_DTMF && mode != LINEDIGITMODE_PULSE) return LINEERR_INVALDIGITMODE;
        if (digits.size() > kMaxDial) return LINEERR_INVALDIGITS;
        static const std::string ok = "0123456789ABCDabcd*#!,";
        for (char ch : digits)
            if (ok.find(ch) == std::string::npos) return LINEERR_INVALDIGITS;
        (void)duration;
        // A generation still running on this handle sees the new number and ends with CANCEL.
        uint32_t gen = ++h->generateGen;
        uint32_t key = h->h;
        uint32_t callId = c->id;
        // The digits go out step by step from timers. An empty string is allowed: it ends a
        // generation still running and reports DONE at once.
        later([=, this] { generateStep(callId, key, gen, digits, 0); });
        return 0;
    }
    case OP_CALLINFO: {
        if (!c) return LINEERR_INVALCALLHANDLE;
        Blob b(sizeof(LINECALLINFO));
        b.set(OFF(LINECALLINFO, hLine), h->open->h);
        b.set(OFF(LINECALLINFO, dwLineDeviceID), uint32_t(c->line));
        b.set(OFF(LINECALLINFO, dwBearerMode), c->bearer);
        b.set(OFF(LINECALLINFO, dwRate), c->rate);
        b.set(OFF(LINECALLINFO, dwMediaMode), c->media);
        b.set(OFF(LINECALLINFO, dwCallID), c->id);
        b.set(OFF(LINECALLINFO, dwCallStates), 0x437F);
        b.set(OFF(LINECALLINFO, dwMonitorDigitModes), h->digitModes);
        b.set(OFF(LINECALLINFO, dwMonitorMediaModes), h->mediaModes);
        b.set(OFF(LINECALLINFO, dwOrigin), c->origin);
        b.set(OFF(LINECALLINFO, dwReason), c->reason);
        b.set(OFF(LINECALLINFO, dwNumOwners), owners(c));
        b.set(OFF(LINECALLINFO, dwNumMonitors), uint32_t(c->handles.size()) - owners(c));
        b.set(OFF(LINECALLINFO, dwCountryCode), cfg.countryCode);
        const Party& p = c->party;
        uint32_t idFlags = p.idFlags;
        if (c->inbound) {
            // Blocked and out-of-area win over whatever the caller sent. Otherwise the flags
            // follow from what is there: a number without a name gives ADDRESS, neither gives
            // UNKNOWN.
            if (!(idFlags & (LINECALLPARTYID_BLOCKED | LINECALLPARTYID_OUTOFAREA))) {
                idFlags = 0;
                if (!p.callerId.empty()) idFlags |= LINECALLPARTYID_ADDRESS;
                if (!p.callerName.empty()) idFlags |= LINECALLPARTYID_NAME;
                if (!idFlags) idFlags = LINECALLPARTYID_UNKNOWN;
            }
        } else {
            idFlags = LINECALLPARTYID_UNAVAIL;
        }
        b.set(OFF(LINECALLINFO, dwCallerIDFlags), idFlags);
        // A withheld number or name is left out of the answer altogether, not merely flagged.
        bool showId = c->inbound && !(idFlags & (LINECALLPARTYID_BLOCKED | LINECALLPARTYID_OUTOFAREA));
        if (showId) {
            b.text(OFF(LINECALLINFO, dwCallerIDSize), p.callerId);
            b.text(OFF(LINECALLINFO, dwCallerIDNameSize), p.callerName);
        }
        b.set(OFF(LINECALLINFO, dwCalledIDFlags), c->calledId.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS);
        b.text(OFF(LINECALLINFO, dwCalledIDSize), c->calledId);
        b.set(OFF(LINECALLINFO, dwConnectedIDFlags), c->connectedId.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS);
        b.text(OFF(LINECALLINFO, dwConnectedIDSize), c->connectedId);
        b.set(OFF(LINECALLINFO, dwRedirectionIDFlags), LINECALLPARTYID_UNAVAIL);
        b.set(OFF(LINECALLINFO, dwRedirectingIDFlags), LINECALLPARTYID_UNAVAIL);
        b.text(OFF(LINECALLINFO, dwAppNameSize), c->creator);
        b.text(OFF(LINECALLINFO, dwDisplayableAddressSize), c->displayable);
        b.text(OFF(LINECALLINFO, dwCalledPartySize), c->calledParty);
        b.text(OFF(LINECALLINFO, dwCommentSize), c->comment);
        b.a.put(out);
        return 0;
    }
    case OP_CALLSTATUS: {
        if (!c) return LINEERR_INVALCALLHANDLE;
        Blob b(sizeof(LINECALLSTATUS));
        b.set(OFF(LINECALLSTATUS, dwCallState), c->state);
        b.set(OFF(LINECALLSTATUS, dwCallStateMode), c->stateMode);
        b.set(OFF(LINECALLSTATUS, dwCallPrivilege), h->privilege);
        uint32_t f = 0;
        bool owner = h->privilege == LINECALLPRIVILEGE_OWNER;
        switch (c->state) {
        case LINECALLSTATE_OFFERING: f = owner ? LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP : 0; break;
        case LINECALLSTATE_CONNECTED:
            f = owner ? LINECALLFEATURE_DROP | LINECALLFEATURE_GENERATEDIGITS | LINECALLFEATURE_SETCALLPARAMS : 0;
            f |= LINECALLFEATURE_MONITORDIGITS | LINECALLFEATURE_MONITORMEDIA;
            break;
        case LINECALLSTATE_IDLE: break;
        case LINECALLSTATE_DIALTONE:
        case LINECALLSTATE_DIALING: f = owner ? LINECALLFEATURE_DIAL | LINECALLFEATURE_DROP : 0; break;
        default: f = owner ? LINECALLFEATURE_DROP : 0; break;
        }
        b.set(OFF(LINECALLSTATUS, dwCallFeatures), f);
        b.a.put(out);
        return 0;
    }
    default:
        break;
    }
    return LINEERR_OPERATIONUNAVAIL;
}

void Server::Impl::progress(uint32_t callId, std::string dest) {
    Call* cc = call(callId);
    if (!cc) return;
    // A trailing ';' keeps the call dialling for the next lineDial.
    if (!dest.empty() && dest.back() == ';') {
        // Keeps the digits without the semicolon for the next part: "555;" and then "1000" are
        // dialled as 5551000.
        cc->dialed += dest.substr(0, dest.size() - 1);
        return;
    }
    std::string full = cc->dialed + dest;
    cc->dialed.clear();
    cc->calledId = full;
    std::string num;
    // The directory is matched on digits only, so tone marks, pauses, blanks and hyphens make no
    // difference.
    for (char ch : full)
        if (isdigit((unsigned char)ch)) num += ch;
    uint32_t gen = cc->timerGen;
    // Dialling time grows with the length: seven digits take 200 + 700 = 900 ms until the switch
    // reacts.
    uint32_t proceed = 200 + 100 * uint32_t(num.size());
    after(proceed, [=, this] {
        Call* x = call(callId);
        if (!x || x->timerGen != gen) return;
        bool own = false;
        // Calling one of the switch's own lines, or the number that is always engaged, gives busy.
        // The state stays until the program drops the call.
        for (auto& ln : lines) own |= ln.cfg.number == num;
        if (own || num == "5550000") {
            setState(x, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
            return;
        }
        if (num != "5551000" && num != "5559999" && num != "5555000" && num != "5553000" && num != "5554000" &&
            num != kFaxNumber) {
            disconnect(x, LINEDISCONNECTMODE_BADADDRESS);
            return;
        }
        setState(x, LINECALLSTATE_PROCEEDING, 0);
        // The stages are nested timers that share one generation number. A drop at any point
        // raises it, and the stages that follow find a mismatch and stop.
        after(500, [=, this] {
            Call* y = call(callId);
            if (!y || y->timerGen != gen) return;
            setState(y, LINECALLSTATE_RINGBACK, 0);
            bool answers = num != "5559999";
            // With the defaults, the party that never answers runs into the 60-second limit, the
            // pager answers at once and the others after two rings, 12 seconds.
            uint64_t wait = !answers ? cfg.noAnswerMs : num == "5554000" ? 0 : uint64_t(cfg.answerRings) * cfg.ringPeriodMs;
            after(wait, [=, this] {
                Call* z = call(callId);
                if (!z || z->timerGen != gen) return;
                if (answers) {
                    // The far end is set up completely before the connected state is announced,
                    // because the next audio frame and any bearer change look at these fields.
                    z->connectedId = num;
                    if (num == "5555000") {
                        z->party.dataEcho = true;
                        z->rate = 33600;
                    }
                    if (num != "5555000") {
                        PartyLog& log = partyLog(num);
                        ++log.calls;
                        z->party.directory = num;
                        if (num == "5553000") {
                            z->party.tap = std::make_shared<TapSession>(log.script);
                            z->rate = 33600;
                        }
                        if (num == kFaxNumber) {
                            // The fax receiver answers on the call's own audio.
                            FaxRecord rec;
                            rec.call = callId;
                            rec.role = "receive";
                            z->party.fax = std::make_shared<FaxTerminal>(false, std::string(), faxRxPath(callId), log.fax, rec);
                            z->party.faxHeard.assign(kFrameSamples, 0);
                        }
                    }
                    setState(z, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
                } else {
                    disconnect(z, LINEDISCONNECTMODE_NOANSWER);
                }
            });
        });
    });
}

void Server::Impl::generateStep(uint32_t callId, uint32_t key, uint32_t gen, std::string rest, uint32_t step) {
    // Sends one digit and sets a timer for the next. "12,3" sends 1 at 0 ms, 2 at 200, pauses from
    // 400, sends 3 at 2400 and reports DONE at 2600. The handle is looked up by number at each
    // step, because it may be released in between; then the chain ends silently.
    Call* c = call(callId);
    CallHandle* h = nullptr;
    if (c)
        for (auto& x : c->handles)
            if (x->h == key) h = x.get();
    if (!h) return;
    // Either a newer request took over this handle or the call left the connected state. The old
    // generation reports CANCEL when its timer comes up, not at the moment of the change.
    if (h->generateGen != gen || c->state != LINECALLSTATE_CONNECTED) {
        event(h->open->app, LINE_GENERATE, h->h, h->open->instance, LINEGENERATETERM_CANCEL, 0, now());
        return;
    }
    if (step >= rest.size()) {
        event(h->open->app, LINE_GENERATE, h->h, h->open->instance, LINEGENERATETERM_DONE, 0, now());
        return;
    }
    char ch = rest[step];
    uint32_t wait = 200;
    // A comma waits two seconds and an exclamation mark 200 ms; neither is a digit, so neither
    // reaches the far end's key log.
    if (ch == ',') wait = 2000;
    else if (ch != '!') {
        c->party.keysHeard += ch;
        if (c->party.directory == "5551000" || c->party.directory == "5554000")
            c->party.digits.Key(ch, &partyLog(c->party.directory).digits);
    }
    after(wait, [=, this] { generateStep(callId, key, gen, rest, step + 1); });
}

int32_t Server::Impl::dispatchPhone(Conn* conn, uint32_t op, Reader& r, Writer& out, int* passFd) {
    (void)passFd;
    // Capabilities and open name an application and a device. The requests after them begin with a
    // phone handle, which is read once for them all.
    if (op == OP_PHONECAPS) {
        uint32_t h = r.u32(), dev = r.u32();
        if (!findApp(conn, h)) return PHONEERR_INVALAPPHANDLE;
        if (dev >= phones.size()) return PHONEERR_BADDEVICEID;
        Phone& p = phones[dev];
        Blob b(sizeof(PHONECAPS));
        b.text(OFF(PHONECAPS, dwProviderInfoSize), lines[p.line].cfg.providerInfo);
        b.set(OFF(PHONECAPS, dwPermanentPhoneID), p.permanentId);
        b.text(OFF(PHONECAPS, dwPhoneNameSize), lines[p.line].cfg.name + " Phone");
        b.set(OFF(PHONECAPS, dwStringFormat), STRINGFORMAT_ASCII);
        b.set(OFF(PHONECAPS, dwPhoneStates), PHONESTATE_OWNER | PHONESTATE_MONITORS | PHONESTATE_HANDSETHOOKSWITCH |
                                                 PHONESTATE_HANDSETVOLUME | PHONESTATE_HANDSETGAIN |
                                                 PHONESTATE_SPEAKERHOOKSWITCH | PHONESTATE_SPEAKERVOLUME |
                                                 PHONESTATE_SPEAKERGAIN | PHONESTATE_REINIT |
                                                 (p.kind >= 3 ? PHONESTATE_HEADSETHOOKSWITCH | PHONESTATE_HEADSETVOLUME | PHONESTATE_HEADSETGAIN : 0));
        uint32_t devs = PHONEHOOKSWITCHDEV_HANDSET | (p.kind >= 2 ? PHONEHOOKSWITCHDEV_SPEAKER : 0) |
                        (p.kind >= 3 ? PHONEHOOKSWITCHDEV_HEADSET : 0);
        b.set(OFF(PHONECAPS, dwHookSwitchDevs), devs);
        b.set(OFF(PHONECAPS, dwHandsetHookSwitchModes), PHONEHOOKSWITCHMODE_ONHOOK | PHONEHOOKSWITCHMODE_MICSPEAKER);
        if (p.kind >= 2) b.set(OFF(PHONECAPS, dwSpeakerHookSwitchModes), 0xF);
        if (p.kind >= 3) b.set(OFF(PHONECAPS, dwHeadsetHookSwitchModes), 0xF);
        b.set(OFF(PHONECAPS, dwVolumeFlags), devs);
        b.set(OFF(PHONECAPS, dwGainFlags), devs);
        std::string classes = std::string("tapi/phone") + '\0' + "tapi/line" + '\0' + "wave/in" + '\0' + "wave/out" + '\0' + '\0';
        b.raw(OFF(PHONECAPS, dwDeviceClassesSize), classes);
        b.a.put(out);
        return 0;
    }
    if (op == OP_PHONEOPEN) {
        uint32_t h = r.u32(), dev = r.u32();
        uint64_t inst = r.u64();
        uint32_t priv = r.u32();
        if (!r.ok()) return 0;
        App* a = findApp(conn, h);
        if (!a) return PHONEERR_INVALAPPHANDLE;
        if (dev >= phones.size()) return PHONEERR_BADDEVICEID;
        if (priv != PHONEPRIVILEGE_MONITOR && priv != PHONEPRIVILEGE_OWNER) return PHONEERR_INVALPRIVILEGE;
        Phone& p = phones[dev];
        // A phone has one owner at a time, while monitors are not limited.
        if (priv == PHONEPRIVILEGE_OWNER)
            for (PhoneOpen* o : p.opens)
                if (o->privilege == PHONEPRIVILEGE_OWNER) return PHONEERR_INUSE;
        auto o = std::make_unique<PhoneOpen>();
        o->h = conn->nextHandle++;
        o->app = a;
        o->phone = int(dev);
        o->instance = inst;
        o->privilege = priv;
        p.opens.push_back(o.get());
        out.u32(o->h);
        conn->phoneOpens[o->h] = std::move(o);
        return 0;
    }
    PhoneOpen* o = phoneOpen(conn, r.u32());
    switch (op) {
    case OP_PHONECLOSE:
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        closePhoneOpen(o);
        return 0;
    case OP_PHONESTATUSMSGS: {
        uint32_t states = r.u32();
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        o->states = states & 0x00FFFFFF;
        return 0;
    }
    case OP_PHONESTATUS: {
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        Phone& p = phones[o->phone];
        uint32_t ownersN = 0;
        for (PhoneOpen* x : p.opens) ownersN += x->privilege == PHONEPRIVILEGE_OWNER;
        Blob b(sizeof(PHONESTATUS));
        b.set(OFF(PHONESTATUS, dwStatusFlags), PHONESTATUSFLAGS_CONNECTED);
        b.set(OFF(PHONESTATUS, dwNumOwners), ownersN);
        b.set(OFF(PHONESTATUS, dwNumMonitors), uint32_t(p.opens.size()) - ownersN);
        b.set(OFF(PHONESTATUS, dwHandsetHookSwitchMode), p.hook[0]);
        b.set(OFF(PHONESTATUS, dwHandsetVolume), p.volume[0]);
        b.set(OFF(PHONESTATUS, dwHandsetGain), p.gain[0]);
        b.set(OFF(PHONESTATUS, dwSpeakerHookSwitchMode), p.hook[1]);
        b.set(OFF(PHONESTATUS, dwSpeakerVolume), p.volume[1]);
        b.set(OFF(PHONESTATUS, dwSpeakerGain), p.gain[1]);
        b.set(OFF(PHONESTATUS, dwHeadsetHookSwitchMode), p.hook[2]);
        b.set(OFF(PHONESTATUS, dwHeadsetVolume), p.volume[2]);
        b.set(OFF(PHONESTATUS, dwHeadsetGain), p.gain[2]);
        b.a.put(out);
        return 0;
    }
    case OP_PHONEGETID: {
        std::string cls = r.str(256);
        if (!r.ok()) return 0;
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        for (auto& ch : cls) ch = char(tolower((unsigned char)ch));
        Phone& p = phones[o->phone];
        uint32_t v;
        if (cls == "tapi/line") v = uint32_t(p.line);
        else if (cls == "tapi/phone") v = uint32_t(o->phone);
        else if (cls == "wave/in" || cls == "wave/out") v = 1 + numLines() + uint32_t(o->phone);
        else return PHONEERR_INVALDEVICECLASS;
        out.u32(0);
        out.str(std::string(reinterpret_cast<const char*>(&v), 4));
        return 0;
    }
    case OP_GETHOOKSWITCH: {
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        Phone& p = phones[o->phone];
        uint32_t devs = 0;
        // Builds a bit mask of the devices that are off hook. Index 0, 1 and 2 are handset,
        // speaker and headset, with the bits 1, 2 and 4.
        for (int i = 0; i < 3; ++i)
            if (p.hook[i] != PHONEHOOKSWITCHMODE_ONHOOK) devs |= 1u << i;
        out.u32(devs);
        return 0;
    }
    case OP_GETVOLUME:
    case OP_GETGAIN: {
        uint32_t dev = r.u32();
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        // One device only, and one this phone has: the speaker needs kind 2 or more, the headset
        // kind 3.
        if (!OneBit(dev) || dev > 4 || (dev == 2 && phones[o->phone].kind < 2) || (dev == 4 && phones[o->phone].kind < 3))
            return PHONEERR_INVALHOOKSWITCHDEV;
        int i = dev == 1 ? 0 : dev == 2 ? 1 : 2;
        out.u32(op == OP_GETVOLUME ? phones[o->phone].volume[i] : phones[o->phone].gain[i]);
        return 0;
    }
    case OP_SETHOOKSWITCH:
    case OP_SETVOLUME:
    case OP_SETGAIN: {
        uint32_t dev = r.u32(), value = r.u32();
        if (!r.ok()) return 0;
        if (!o) return PHONEERR_INVALPHONEHANDLE;
        if (o->privilege != PHONEPRIVILEGE_OWNER) return PHONEERR_NOTOWNER;
        Phone& p = phones[o->phone];
        uint32_t devs = PHONEHOOKSWITCHDEV_HANDSET | (p.kind >= 2 ? PHONEHOOKSWITCHDEV_SPEAKER : 0) |
                        (p.kind >= 3 ? PHONEHOOKSWITCHDEV_HEADSET : 0);
        // Several hook switches may be set in one request, but volume and gain take a single
        // device.
        if (!dev || (dev & ~devs) || (op != OP_SETHOOKSWITCH && !OneBit(dev))) return PHONEERR_INVALHOOKSWITCHDEV;
        if (op == OP_SETHOOKSWITCH) {
            if (!OneBit(value) || value > 8) return PHONEERR_INVALHOOKSWITCHMODE;
            // The handset knows on hook and microphone with speaker; the half-open modes are for
            // the other devices.
            if ((dev & PHONEHOOKSWITCHDEV_HANDSET) && value != PHONEHOOKSWITCHMODE_ONHOOK &&
                value != PHONEHOOKSWITCHMODE_MICSPEAKER)
                return PHONEERR_INVALHOOKSWITCHMODE;
        } else if (value > 0xFFFF) {
            return PHONEERR_INVALPARAM;
        }
        App* app = o->app;
        uint64_t inst = o->instance;
        uint32_t id = allocReq(app);
        out.u32(app->h);
        int phoneIndex = o->phone;
        uint32_t ph = o->h;
        uint32_t fail = forcedFailure(op);
        later([=, this] {
            reply(app, op, id, fail, inst, true, ph);
            if (fail) return;
            Phone& ph = phones[phoneIndex];
            // Goes through the devices named in the mask. A value that stays the same is not
            // announced, though the request still gets its reply.
            for (int i = 0; i < 3; ++i) {
                if (!(dev & (1u << i))) continue;
                if (op == OP_SETHOOKSWITCH) setHook(ph, i, value);
                else if (op == OP_SETVOLUME && ph.volume[i] != value) {
                    ph.volume[i] = value;
                    phoneState(ph, i == 0 ? PHONESTATE_HANDSETVOLUME : i == 1 ? PHONESTATE_SPEAKERVOLUME : PHONESTATE_HEADSETVOLUME, 1u << i);
                } else if (op == OP_SETGAIN && ph.gain[i] != value) {
                    ph.gain[i] = value;
                    phoneState(ph, i == 0 ? PHONESTATE_HANDSETGAIN : i == 1 ? PHONESTATE_SPEAKERGAIN : PHONESTATE_HEADSETGAIN, 1u << i);
                }
            }
        });
        return int32_t(id);
    }
    default:
        break;
    }
    return PHONEERR_OPERATIONUNAVAIL;
}

void Server::Impl::phoneState(Phone& p, uint32_t state, uint32_t p2) {
    for (PhoneOpen* o : p.opens)
        if ((o->states & state) || state == PHONESTATE_REINIT) event(o->app, PHONE_STATE, o->h, o->instance, state, p2, 0);
}

void Server::Impl::setHook(Phone& p, int dev, uint32_t mode) {
    if (p.hook[dev] == mode) return;
    // Taken before the change: the station counts as lifted only if all three devices were on
    // hook. Switching from handset to speaker during a call therefore does not answer a second
    // one.
    bool wasOff = p.hook[0] != 1 || p.hook[1] != 1 || p.hook[2] != 1;
    p.hook[dev] = mode;
    static const uint32_t st[3] = {PHONESTATE_HANDSETHOOKSWITCH, PHONESTATE_SPEAKERHOOKSWITCH, PHONESTATE_HEADSETHOOKSWITCH};
    phoneState(p, st[dev], mode);
    // Lifting the station while its line rings answers the call.
    if (!wasOff && mode != PHONEHOOKSWITCHMODE_ONHOOK)
        for (uint32_t id : lines[p.line].calls)
            if (Call* c = call(id); c && c->state == LINECALLSTATE_OFFERING) {
                // Stops the ring timer before the call is connected. Just one offered call is
                // answered, even if the line has more.
                ++c->timerGen;
                setState(c, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
                break;
            }
}

void Server::Impl::closeOpen(LineOpen* o, bool notifySelf) {
    Conn* conn = o->app->conn;
    Line& l = lines[o->line];
    // Works on a copy of the list, because releasing the last handle can free a call and take its
    // id off the line.
    for (uint32_t id : std::vector<uint32_t>(l.calls)) {
        Call* c = call(id);
        if (!c) continue;
        for (auto& h : std::vector<CallHandle*>([&] {
                 std::vector<CallHandle*> v;
                 for (auto& x : c->handles)
                     if (x->open == o) v.push_back(x.get());
                 return v;
             }())) {
            releaseHandle(c, h);
            // releaseHandle may have freed the call, so the pointer has to be fetched again before
            // the next handle.
            c = call(id);
            if (!c) break;
        }
    }
    // Taken off the line before the close is announced, so this open does not receive that event.
    // With notifySelf it gets LINE_CLOSE instead, for a close the program did not ask for.
    l.opens.erase(std::remove(l.opens.begin(), l.opens.end(), o), l.opens.end());
    if (notifySelf) event(o->app, LINE_CLOSE, o->h, o->instance, 0, 0, 0);
    lineDevState(l, LINEDEVSTATE_CLOSE, 0, 0);
    // Wave streams of a process that no longer holds the line stop.
    for (auto& s : audio)
        if (s->kind == 0 && s->index == o->line && s->pid == conn->pid) {
            bool still = false;
            for (auto& [k, x] : conn->lineOpens)
                if (x.get() != o && x->line == o->line) still = true;
            if (!still) s->dead = true;
        }
    // Destroys the open, so it comes last; the lines above still read it.
    conn->lineOpens.erase(o->h);
}

void Server::Impl::closePhoneOpen(PhoneOpen* o) {
    Phone& p = phones[o->phone];
    Conn* conn = o->app->conn;
    // Follows the pattern of closeOpen: out of the phone's list first, then the wave streams if
    // the connection has no other open of this phone, and then the object itself.
    p.opens.erase(std::remove(p.opens.begin(), p.opens.end(), o), p.opens.end());
    bool still = false;
    for (auto& [k, x] : conn->phoneOpens)
        if (x.get() != o && x->phone == o->phone) still = true;
    if (!still)
        for (auto& s : audio)
            if (s->kind == 1 && s->index == o->phone && s->pid == conn->pid) s->dead = true;
    conn->phoneOpens.erase(o->h);
}

void Server::Impl::shutdownApp(App* a) {
    Conn* conn = a->conn;
    // The opens are collected before any is closed, since closing erases them from the map being
    // walked. The application goes last, because the opens point to it.
    std::vector<LineOpen*> los;
    for (auto& [k, o] : conn->lineOpens)
        if (o->app == a) los.push_back(o.get());
    for (LineOpen* o : los) closeOpen(o, false);
    std::vector<PhoneOpen*> pos;
    for (auto& [k, o] : conn->phoneOpens)
        if (o->app == a) pos.push_back(o.get());
    for (PhoneOpen* o : pos) closePhoneOpen(o);
    conn->apps.erase(a->h);
}

void Server::Impl::dropConn(Conn* c) {
    std::vector<App*> apps;
    for (auto& [k, a] : c->apps) apps.push_back(a.get());
    for (App* a : apps) shutdownApp(a);
    // Its comm handles went with the process.
    std::vector<uint32_t> portCalls;
    for (auto& [port, id] : c->ports) portCalls.push_back(id);
    // Cleared before the loop below, so that portRefs no longer counts the ports of this dead
    // connection and the last reference is recognised.
    c->ports.clear();
    for (uint32_t id : portCalls) portClosed(id);
    for (auto& s : audio)
        if (s->pid == c->pid) s->dead = true;
    close(c->fd);
    c->fd = -1;
}

// ---------------------------------------------------------------------------
// Control socket: one command a line, answered with "ok ..." or "error: ...";
// list answers are a line "list", the items, and a line holding a single ".".
void Server::Impl::checkWaiters(Call* c) {
    // Answers the control commands that wait for the state just reached. A state that was passed
    // before the command arrived does not count, but wait itself checks the current one first.
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->call == c->id && (c->state == it->state)) {
            controlReply(it->conn, "ok " + std::string(StateName(c->state)));
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::Impl::pressKeys(uint32_t id, uint32_t gen, std::string keys, uint32_t gapMs) {
    Call* c = call(id);
    // Hanging up raises keysGen, which ends the sequence. Keys due while the call is not connected
    // are used up without being heard.
    if (!c || c->party.keysGen != gen || keys.empty()) return;
    if (c->state == LINECALLSTATE_CONNECTED) {
        char k = keys[0];
        for (auto& h : c->handles)
            if (h->digitModes & LINEDIGITMODE_DTMF)
                event(h->open->app, LINE_MONITORDIGITS, h->h, h->open->instance, uint8_t(k), LINEDIGITMODE_DTMF, now());
    }
    keys.erase(0, 1);
    // The first key goes at once and each further one a gap later: three keys 100 ms apart are
    // heard at about 0, 100 and 200 ms.
    if (!keys.empty()) after(gapMs, [=, this] { pressKeys(id, gen, keys, gapMs); });
}

void Server::Impl::farHangup(Call* c) {
    // Only the first hang-up counts. Several sources can report one, such as the control socket
    // and a finished fax, and the flag keeps the later ones from starting the sequence again.
    if (c->party.gone) return;
    c->party.gone = true;
    endCallerFax(c);
    if (LineModem* m = modemFor(c); m && m->leg.party == LegParty::Call) endLeg(m, true);
    if (c->party.recording) {
        c->party.recording = false;
        WriteWav(c->party.recordPath, c->party.heard);
    }
    // An unanswered caller who leaves needs no tone: the call goes through disconnected to idle at
    // once.
    if (c->state == LINECALLSTATE_OFFERING) {
        setState(c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
        goIdle(c);
        return;
    }
    if (c->state == LINECALLSTATE_IDLE || c->state == LINECALLSTATE_DISCONNECTED) return;
    // After an answered call the line first carries the hang-up tone, by default for 4 seconds,
    // and then disconnects. If the program drops the call during the tone, the number no longer
    // matches.
    uint32_t id = c->id, gen = ++c->timerGen;
    after(cfg.hangupToneMs, [=, this] {
        Call* cc = call(id);
        if (cc && cc->timerGen == gen) disconnect(cc, LINEDISCONNECTMODE_NORMAL);
    });
}

// A calling fax machine starts at the answer: it sends its calling tone at
// once, or first presses its keys (fax on demand) and then receives.
void Server::Impl::startCallerFax(Call* c) {
    Party& p = c->party;
    uint32_t id = c->id;
    auto start = [this, id] {
        Call* cc = call(id);
        // Tested again here, because after key presses this runs from a timer, and by then the
        // call may have ended or the caller may have gone.
        if (!cc || cc->state != LINECALLSTATE_CONNECTED || cc->party.gone || cc->party.fax) return;
        Party& pp = cc->party;
        FaxRecord rec;
        rec.call = id;
        rec.role = !pp.faxSend.empty() ? "send" : pp.faxKeys.empty() ? "receive" : "poll";
        // After its keys the caller's machine is the receiving end the service calls back
        // on the same line: it answers the service's calling tone with its own DIS.
        pp.fax = std::make_shared<FaxTerminal>(pp.faxKeys.empty(), pp.faxSend, pp.faxSend.empty() ? faxRxPath(id) : std::string(),
                                               partyLog(kFaxNumber).fax, rec);
        pp.faxHeard.assign(kFrameSamples, 0);
    };
    if (p.faxKeys.empty()) return start();
    // The machine is ready with its last key (that key's timer runs first).
    pressKeys(id, p.keysGen, p.faxKeys, p.faxKeyGapMs);
    // The last of n keys is due after n - 1 gaps: three keys 100 ms apart put the start 200 ms
    // after the answer.
    after(uint64_t(p.faxKeys.size() - 1) * p.faxKeyGapMs, start);
}

// ---------------------------------------------------------------------------
// Line modems. The core calls back into its port and network from inside its
// own functions, so those callbacks only record and queue: answers come
// from timers and from modemPump.
using ntx::modem::DialKind;
using ntx::modem::DialOutcome;

void Server::Impl::modemAttach(Call* c) {
    LineModem* m = modemOf(c->line);
    if (!m) return;
    // The modem may still have a leg from an earlier call on this line. It is ended, and the modem
    // reset, before it serves the new one.
    endLeg(m, false);
    m->call = c->id;
    m->fromDte.clear();
    m->dteFull = false;
    m->core.Reset(now());
    // The program may have opened the port before the modem came; its DTR is raised now, since the
    // reset above cleared the modem's state.
    if (portRefs(c->id)) m->core.SetDtr(true, now());
    // A call that already has a far end hands it to the modem: data online at
    // once, voice in command mode with the leg up.
    bool farEnd = c->state == LINECALLSTATE_CONNECTED && !c->party.gone && (c->inbound || !c->connectedId.empty());
    // An incoming call, or a dialled one that was answered, has a party at the other end. A fresh
    // passthrough call has no connected number, so the modem starts without a leg and dials for
    // itself.
    if (farEnd) {
        m->leg.active = m->leg.answered = true;
        m->leg.party = LegParty::Call;
        m->leg.number = c->inbound ? c->party.callerId : c->connectedId;
        bool data = c->party.dataEcho;
        m->core.AttachLeg(data ? DialKind::Data : DialKind::Voice, now(), data ? c->rate : 0);
    }
}

void Server::Impl::modemDetach(Call* c) {
    LineModem* m = modemFor(c);
    if (!m) return;
    endLeg(m, false);
    m->core.Reset(now());
    m->call = 0;
    m->fromDte.clear();
    m->dteFull = false;
}

void Server::Impl::endLeg(LineModem* m, bool farEnd) {
    if (!m->leg.active) return;
    LineModem::Leg& l = m->leg;
    // A voice or pager party collects digits until the hang-up; this closes the collection and
    // puts it into the party's log.
    if (l.answered && (l.party == LegParty::Voice || l.party == LegParty::Pager)) l.digits.HangUp(&partyLog(l.number).digits);
    if (l.fax) {
        l.fax->HungUp();
        faxRecord(*l.fax);
    }
    // The leg is cleared and its generation raised before the modem core is told, so a callback
    // from the core finds no leg. farEnd says who hung up: the modem is told only when it was the
    // other side.
    m->leg = LineModem::Leg{};
    ++m->legGen;
    if (farEnd) m->core.FarEndHungUp(now());
}

void Server::Impl::routeLeg(LineModem* m, uint32_t gen) {
    if (m->legGen != gen || !m->leg.active) return;
    // A copy, because ending the attempt replaces the leg the number is stored in.
    const std::string num = m->leg.number;
    auto fail = [&](DialOutcome o) {
        m->leg = LineModem::Leg{};
        ++m->legGen;
        m->core.DialEnded(o, now());
        modemPump(m);
    };
    bool own = false;
    for (auto& ln : lines) own |= ln.cfg.number == num;
    if (own || num == "5550000") return fail(DialOutcome::Busy);
    LegParty party;
    uint64_t wait;
    // With the defaults, the voice party answers after two rings, 12 seconds, the pager at once,
    // and the data and fax parties after one ring, 6 seconds.
    if (num == "5551000") party = LegParty::Voice, wait = uint64_t(cfg.answerRings) * cfg.ringPeriodMs;
    else if (num == "5553000") party = LegParty::Tap, wait = cfg.ringPeriodMs;
    else if (num == "5554000") party = LegParty::Pager, wait = 0;
    else if (num == "5555000") party = LegParty::Echo, wait = cfg.ringPeriodMs;
    else if (num == kFaxNumber) party = LegParty::Fax, wait = cfg.ringPeriodMs;
    else if (num == "5559999") {
        after(cfg.noAnswerMs, [=, this] {
            if (m->legGen == gen && m->leg.active) fail(DialOutcome::NoAnswer);
        });
        return;
    } else
        return fail(DialOutcome::BadNumber);
    after(wait, [=, this] {
        if (m->legGen != gen || !m->leg.active) return;
        LineModem::Leg& l = m->leg;
        l.answered = true;
        l.party = party;
        PartyLog& log = partyLog(num);
        ++log.calls;
        if (party == LegParty::Tap) l.tap = std::make_unique<TapSession>(log.script);
        if (party == LegParty::Echo) l.toDte = "NTX data echo\r\n";
        if (party == LegParty::Fax) {
            // The answering fax machine: CED, then DIS, receiving into the spool.
            FaxRecord rec;
            rec.call = m->call;
            rec.role = "receive";
            l.fax = std::make_unique<FaxTerminal>(false, std::string(), faxRxPath(m->call), log.fax, rec);
            l.faxHeard.assign(kFrameSamples, 0);
        }
        bool data = party == LegParty::Tap || party == LegParty::Echo;
        // Data parties bring the modem online; voice, pager and fax give a voice connection. The
        // pump afterwards delivers what the party has already said, such as the echo greeting.
        m->core.DialEnded(data ? DialOutcome::Data : DialOutcome::Voice, now());
        modemPump(m);
    });
}

void Server::Impl::modemPump(LineModem* m) {
    m->dteFull = false;
    // The first round hands over far-end bytes and then the program's bytes. Those can produce an
    // answer from the far end at once, and the second round delivers it without waiting for the
    // next turn of the loop.
    for (int round = 0; round < 2; ++round) {
        LineModem::Leg& l = m->leg;
        if (!l.toDte.empty()) {
            // The modem says how many bytes it took. The rest stays queued, which is how a full
            // port slows the far end down.
            size_t k = m->core.FromFarEnd(reinterpret_cast<const uint8_t*>(l.toDte.data()), l.toDte.size(), now());
            l.toDte.erase(0, std::min(k, l.toDte.size()));
        }
        // A party that said goodbye leaves once its last words are out.
        if (l.active && l.leaving && (l.toDte.empty() || !m->core.Online())) endLeg(m, true);
        if (round == 0 && !m->fromDte.empty()) {
            // Read before the bytes go in, because they can contain the command that enters or
            // leaves audio mode. Only bytes written in audio mode count towards the paced frame.
            const bool audio = m->core.AudioMode();
            size_t k = m->core.FromDte(reinterpret_cast<const uint8_t*>(m->fromDte.data()), m->fromDte.size(), now());
            if (audio) m->audioFed += k;
            m->fromDte.erase(0, std::min(k, m->fromDte.size()));
        }
    }
}

uint32_t Server::Impl::portStatus(uint32_t callId) {
    // CTS and DSR are on as long as the port exists, even after its call has ended; what the call
    // adds is carrier and ring.
    uint32_t s = kMsCts | kMsDsr;
    Call* c = call(callId);
    if (!c || c->state == LINECALLSTATE_IDLE) return s;
    if (LineModem* m = modemFor(c)) return s | (m->core.Dcd() ? kMsRlsd : 0) | (m->core.Ri() ? kMsRing : 0);
    // A data call dialled through the telephony functions is online for its whole life.
    if (c->bearer != LINEBEARERMODE_PASSTHROUGH && c->state == LINECALLSTATE_CONNECTED && !c->party.gone) s |= kMsRlsd;
    return s;
}

void Server::Impl::portClosed(uint32_t callId) {
    // Other handles still name the port, so nothing changes until the last one closes.
    if (portRefs(callId)) return;
    closeRetired(callId);
    // The port's last handle is gone: its DTR drops.
    if (LineModem* m = modemFor(call(callId))) {
        m->core.SetDtr(false, now());
        modemPump(m);
    }
}

size_t LineModem::ToDte(const uint8_t* data, size_t size) {
    Call* c = srv->call(call);
    // Reporting the bytes as taken keeps the modem from holding them for a port that does not
    // exist.
    if (!c || c->ptyMaster < 0) return size;  // no port: nobody listens
    ssize_t n = write(c->ptyMaster, data, size);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return size;
        // Makes loop poll the port for room to write as well. The pump clears the flag before each
        // new attempt, so it shows the outcome of the latest one.
        dteFull = true;
        return 0;
    }
    if (size_t(n) < size) dteFull = true;
    return size_t(n);
}

void LineModem::Dial(const std::string& number, DialKind) {
    // Ends a leg that is still up. The generation is raised again below, so timers of the old leg
    // cannot touch the new one.
    srv->endLeg(this, false);
    ++dials;
    lastDial = number.substr(0, 64);
    uint32_t gen = ++legGen;
    Call* c = srv->call(call);
    if (!c || c->state != LINECALLSTATE_CONNECTED) {
        // The core is still inside its own dial function here, so the failure is reported from a
        // timer, provided no other dial has begun by then.
        srv->after(0, [this, gen] {
            if (legGen == gen) core.DialEnded(DialOutcome::NoDialTone, srv->now());
        });
        return;
    }
    leg.active = true;
    leg.number = lastDial;
    srv->after(200, [this, gen] { srv->routeLeg(this, gen); });
}

void LineModem::Hangup() {
    // The modem hanging up the call's own far end ends the call.
    if (leg.active && leg.party == LegParty::Call) {
        // Disconnecting runs state handling that reaches back into the modem, so it waits for a
        // timer. The call is kept by id, as the modem may be off it by then.
        uint32_t id = call;
        srv->after(0, [this, id] {
            Call* c = srv->call(id);
            if (c && c->state == LINECALLSTATE_CONNECTED) srv->disconnect(c, LINEDISCONNECTMODE_NORMAL);
        });
    }
    srv->endLeg(this, false);
}

void LineModem::Dtmf(char digit) {
    // strchr also finds the terminating zero, so a zero digit needs its own test.
    if (!leg.active || !leg.answered || !digit || !strchr("0123456789ABCD*#", digit)) return;
    if (leg.party == LegParty::Call) {
        Call* c = srv->call(call);
        if (!c || c->party.keysHeard.size() >= 4096) return;
        c->party.keysHeard += digit;
        if (c->party.directory == "5551000" || c->party.directory == "5554000")
            c->party.digits.Key(digit, &srv->partyLog(c->party.directory).digits);
        // The tone itself (100 ms) goes into the line audio after any still sounding.
        static const char keys[] = "123A456B789C*0#D";
        static const double low[] = {697, 770, 852, 941}, high[] = {1209, 1336, 1477, 1633};
        // The key string is laid out like a 4 by 4 keypad, so the index divided by 4 gives the row
        // tone and the remainder the column tone. Key 5 has index 5: row 1 and column 1, 770 and
        // 1336 Hz.
        size_t k = size_t(strchr(keys, digit) - keys);
        auto& t = c->party.tones;
        if (t.size() - c->party.tonePos > 10 * 8000) return;  // ten seconds not yet heard are enough
        // 800 samples are 100 ms. Two tones of 6000 add up to at most 12000, which fits 16 bits.
        for (size_t i = 0; i < 800; ++i) {
            double x = 2 * M_PI * double(i) / 8000.0;
            t.push_back(int16_t(6000 * (sin(low[k / 4] * x) + sin(high[k % 4] * x))));
        }
        return;
    }
    if (leg.party != LegParty::Voice && leg.party != LegParty::Pager) return;
    leg.digits.Key(digit, &srv->partyLog(leg.number).digits);
}

size_t LineModem::ToFarEnd(const uint8_t* data, size_t size) {
    if (!leg.active || !leg.answered) return size;  // nobody on the line: the bytes are lost
    if (leg.party == LegParty::Tap) {
        if (leg.leaving) return size;
        // The paging service may answer into toDte at once; the pump carries that to the program.
        // When the session is done the leg is marked as leaving, and further input is swallowed
        // until the last answer is out.
        leg.tap->Feed(data, size, &leg.toDte, &srv->partyLog(leg.number).pages);
        if (leg.tap->Done()) leg.leaving = true;
        return size;
    }
    Call* c = leg.party == LegParty::Call ? srv->call(call) : nullptr;
    if (leg.party == LegParty::Echo || (c && c->party.dataEcho)) {
        // Takes what still fits: with 65000 bytes queued and 1000 offered, 536 are taken. The
        // smaller return value tells the modem to keep the rest.
        size_t take = std::min(size, kEchoQueue - std::min(kEchoQueue, leg.toDte.size()));
        leg.toDte.append(reinterpret_cast<const char*>(data), take);
        return take;
    }
    return size;
}

// Control texts: quoted, with control characters and non-ASCII as \xHH.
static std::string QuoteBytes(const std::string& s) {
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            r += hex;
        } else {
            r += char(c);
        }
    }
    return r + "\"";
}

// Runs one command and returns its answer without the final newline. Only wait sets *deferred, in
// which case no answer is sent now and checkWaiters or the deadline gives it later.
std::string Server::Impl::control(ControlConn* cc, const std::string& text, bool* deferred) {
    *deferred = false;
    bool ok = true;
    std::vector<std::string> t = Tokens(text, &ok);
    if (!ok) return "error: unbalanced quotes";
    if (t.empty()) return "error: empty command";
    const std::string& cmd = t[0];
    // Nine digits at most, so the value fits 32 bits with no overflow test. Signs and hexadecimal
    // are refused, and a missing argument counts as no number, so callers may ask for an index
    // past the end. On failure *out is unchanged.
    auto num = [&](size_t i, uint32_t* out) {
        if (i >= t.size() || t[i].empty() || t[i].size() > 9) return false;
        for (char ch : t[i])
            if (!isdigit((unsigned char)ch)) return false;
        *out = uint32_t(strtoul(t[i].c_str(), nullptr, 10));
        return true;
    };
    // Empty means found; "ended" marks a call that is gone, which some commands treat as success;
    // anything else is a finished error answer.
    auto findCall = [&](size_t i, Call** out) -> std::string {
        uint32_t id;
        if (!num(i, &id)) return "error: a call id is required";
        *out = call(id);
        if (!*out && std::find(ended.begin(), ended.end(), id) != ended.end()) return "ended";
        if (!*out) return "error: no call " + t[i];
        return "";
    };
    if (cmd == "status") {
        return "ok lines=" + std::to_string(lines.size()) + " phones=" + std::to_string(phones.size()) +
               " apps=" + std::to_string(numApps()) + " calls=" + std::to_string(calls.size());
    }
    if (cmd == "lines") {
        std::string s = "list\n";
        for (size_t i = 0; i < lines.size(); ++i) {
            Line& l = lines[i];
            std::string owners, monitors;
            for (LineOpen* o : l.opens) {
                std::string who = o->app->conn->module + "(" + std::to_string(o->app->conn->pid) + ")";
                if (o->privileges & LINECALLPRIVILEGE_OWNER) owners += (owners.empty() ? "" : ",") + who;
                if (o->privileges & LINECALLPRIVILEGE_MONITOR) monitors += (monitors.empty() ? "" : ",") + who;
            }
            char perm[16];
            snprintf(perm, sizeof(perm), "%08X", l.cfg.permanentId);
            s += "line " + std::to_string(i) + " number=" + l.cfg.number + " name=" + Quote(l.cfg.name) +
                 " permanent=" + perm + " state=" + (activeCalls(l) ? "busy" : "idle") +
                 " opens=" + std::to_string(l.opens.size()) + " owners=" + (owners.empty() ? "-" : owners) +
                 " monitors=" + (monitors.empty() ? "-" : monitors) +
                 " phone=" + (l.phone >= 0 ? std::to_string(l.phone) : "-") + "\n";
        }
        return s + ".";
    }
    if (cmd == "calls") {
        std::string s = "list\n";
        for (auto& [id, c] : calls) {
            std::string owners;
            for (auto& h : c->handles)
                if (h->privilege == LINECALLPRIVILEGE_OWNER)
                    owners += (owners.empty() ? "" : ",") + h->open->app->conn->module;
            s += "call " + std::to_string(id) + " line=" + std::to_string(c->line) + " state=" + StateName(c->state) +
                 " direction=" + (c->inbound ? "in" : "out") +
                 " from=" + (c->party.callerId.empty() ? "-" : c->party.callerId) +
                 " to=" + (c->calledId.empty() ? "-" : c->calledId) + " owners=" + (owners.empty() ? "-" : owners) +
                 " handles=" + std::to_string(c->handles.size()) + "\n";
        }
        return s + ".";
    }
    if (cmd == "call") {
        uint32_t li;
        if (!num(1, &li) || li >= lines.size()) return "error: no such line";
        // The caller is put together and checked completely before a call is made, so a refused
        // command leaves nothing behind.
        Party p;
        for (size_t i = 2; i < t.size(); ++i) {
            if (t[i] == "--from" && i + 1 < t.size()) p.callerId = t[++i];
            else if (t[i] == "--name" && i + 1 < t.size()) p.callerName = t[++i];
            else if (t[i] == "--blocked") p.idFlags |= LINECALLPARTYID_BLOCKED;
            else if (t[i] == "--outofarea") p.idFlags |= LINECALLPARTYID_OUTOFAREA;
            else if (t[i] == "--kind" && i + 1 < t.size()) {
                const std::string& k = t[++i];
                if (k == "voice") p.kind = 0;
                else if (k == "fax") p.kind = 1;
                else if (k == "data") p.kind = 2, p.dataEcho = true;
                else return "error: --kind is voice, fax or data";
            }
            else if (t[i] == "--send" && i + 1 < t.size()) p.faxSend = t[++i];
            else if (t[i] == "--keys" && i + 1 < t.size()) p.faxKeys = t[++i];
            else if (t[i] == "--key-gap" && num(i + 1, &p.faxKeyGapMs)) ++i;
            else return "error: unknown option " + t[i];
        }
        if ((!p.faxSend.empty() || !p.faxKeys.empty()) && p.kind != 1)
            return "error: --send and --keys are for a fax caller (--kind fax)";
        if (!p.faxSend.empty() && !p.faxKeys.empty()) return "error: a fax caller sends (--send) or keys and receives (--keys)";
        for (char ch : p.faxKeys)
            if (!strchr("0123456789ABCD*#", ch)) return "error: keys are 0-9, A-D, * and #";
        if (p.faxKeys.size() > kMaxDial) return "error: too many keys";
        if (p.faxKeyGapMs < 40 || p.faxKeyGapMs > 5000) return "error: --key-gap is 40 to 5000 ms";
        if (!p.faxSend.empty()) {
            std::string why;
            if (!CheckSendTiff(p.faxSend, &why)) return "error: " + why;
        }
        if (!ValidCallerId(p.callerId)) return "error: caller id must be up to 32 characters of 0-9 * # +";
        if (!ValidCallerName(p.callerName)) return "error: caller name must be up to 64 printable characters";
        Line& l = lines[li];
        if (activeCalls(l) >= l.cfg.maxCalls) return "error: line " + std::to_string(li) + " is busy";
        auto c = std::make_unique<Call>();
        c->id = nextCallId++;
        c->line = int(li);
        c->inbound = true;
        c->origin = LINECALLORIGIN_EXTERNAL;
        // Voice and fax callers both arrive as unknown media; a fax is recognised only later by
        // its calling tone. A data caller is announced as data from the start.
        c->media = p.kind == 2 ? LINEMEDIAMODE_DATAMODEM : LINEMEDIAMODE_UNKNOWN;
        if (p.kind == 2) c->rate = 33600;
        c->calledId = l.cfg.number;
        c->party = p;
        Call* raw = c.get();
        calls[raw->id] = std::move(c);
        l.calls.push_back(raw->id);
        offer(raw);
        return "ok " + std::to_string(raw->id);
    }
    if (cmd == "keys" || cmd == "play" || cmd == "record" || cmd == "stop" || cmd == "hangup" || cmd == "wait" ||
        cmd == "heard-keys" || cmd == "save") {
        Call* c = nullptr;
        std::string err = findCall(1, &c);
        // Hanging up or stopping an ended call is no error, and waiting for idle is already
        // fulfilled. This spares scripts a race with calls that end by themselves.
        if (err == "ended") {
            if (cmd == "wait" && t.size() >= 3 && t[2] == "idle") return "ok idle";
            if (cmd == "hangup" || cmd == "stop") return "ok";
            return "error: call " + t[1] + " has ended";
        }
        if (!err.empty()) return err;
        if (cmd == "keys") {
            if (t.size() < 3) return "error: keys CALL DIGITS [--gap MS]";
            uint32_t gap = 100;
            if (t.size() >= 5 && t[3] == "--gap" && !num(4, &gap)) return "error: --gap needs milliseconds";
            for (char ch : t[2])
                if (!strchr("0123456789ABCD*#", ch)) return "error: keys are 0-9, A-D, * and #";
            if (t[2].size() > kMaxDial) return "error: too many keys";
            pressKeys(c->id, c->party.keysGen, t[2], gap);
            return "ok";
        }
        if (cmd == "play") {
            if (t.size() < 3) return "error: play CALL FILE.wav";
            std::vector<int16_t> s;
            std::string e;
            if (!ReadWav(t[2], &s, &e)) return "error: " + e;
            // Appended to what is still playing, so several files follow one another. The answer
            // is the number of samples: 8000 for one second.
            c->party.play.insert(c->party.play.end(), s.begin(), s.end());
            return "ok " + std::to_string(s.size());
        }
        if (cmd == "record") {
            if (t.size() < 3) return "error: record CALL FILE.wav";
            // Creating the file now shows a bad path at once. The audio is gathered in memory and
            // written when the recording stops or the call ends.
            FILE* f = fopen(t[2].c_str(), "wb");
            if (!f) return "error: cannot write " + t[2] + ": " + strerror(errno);
            fclose(f);
            c->party.recording = true;
            c->party.recordPath = t[2];
            c->party.heard.clear();
            return "ok";
        }
        if (cmd == "save") {
            // What the caller heard since the recording began, written while it goes on.
            if (t.size() < 3) return "error: save CALL FILE.wav";
            if (!c->party.recording) return "error: call " + t[1] + " is not recording";
            if (!WriteWav(t[2], c->party.heard)) return "error: cannot write " + t[2];
            return "ok " + std::to_string(c->party.heard.size());
        }
        if (cmd == "stop") {
            if (c->party.recording) {
                c->party.recording = false;
                if (!WriteWav(c->party.recordPath, c->party.heard)) return "error: cannot write " + c->party.recordPath;
            }
            c->party.play.clear();
            c->party.playPos = 0;
            return "ok";
        }
        if (cmd == "heard-keys") return "ok " + c->party.keysHeard;
        if (cmd == "hangup") {
            farHangup(c);
            return "ok";
        }
        // wait CALL STATE [TIMEOUT_MS]
        uint32_t st = t.size() >= 3 ? StateByName(t[2]) : 0;
        if (!st) return "error: wait CALL STATE [TIMEOUT_MS] with a state such as connected or idle";
        uint32_t timeout = 30000;
        if (t.size() >= 4 && !num(3, &timeout)) return "error: the time-out is in milliseconds";
        // The state may already be reached; without this test the command would wait for a change
        // that does not come.
        if (c->state == st) return std::string("ok ") + StateName(st);
        waiters.push_back({cc, c->id, st, now() + timeout});
        *deferred = true;
        return "";
    }
    if (cmd == "party") {
        // party NUMBER [clear | script [--nak-logon N] [--nak-block N] [--rs-block] [--eot-logon]
        //              [--no-prompt] [--silent]]: what a directory party recorded, or its faults.
        static const std::set<std::string> parties = {"5551000", "5552000", "5553000", "5554000", "5555000"};
        if (t.size() < 2 || !parties.count(t[1]))
            return "error: party NUMBER with a number of 5551000, 5552000, 5553000, 5554000 or 5555000";
        if (t.size() >= 3 && t[2] == "clear") {
            // Removes the whole entry, with its counters, records, script and fax settings, so the
            // party is back at its defaults.
            partyLogs.erase(t[1]);
            return "ok";
        }
        if (t.size() >= 3 && t[2] == "script" && t[1] == kFaxNumber) {
            // The fax party, for its calls from now on (both as callee and as caller).
            FaxSettings fs;
            for (size_t i = 3; i < t.size(); ++i) {
                if (t[i] == "--tsi" && i + 1 < t.size()) {
                    fs.tsi = t[++i];
                    if (fs.tsi.size() > 20 || CleanFaxId(fs.tsi) != fs.tsi)
                        return "error: --tsi is up to 20 printable characters, no leading or trailing blank";
                } else if (t[i] == "--ecm" && i + 1 < t.size() && (t[i + 1] == "on" || t[i + 1] == "off"))
                    fs.ecm = t[++i] == "on";
                else if (t[i] == "--standard") fs.fine = false;
                else if (t[i] == "--abort-after" && num(i + 1, &fs.abortAfter) && fs.abortAfter > 0) ++i;
                else return "error: script [--tsi ID] [--ecm on|off] [--standard] [--abort-after PAGES]";
            }
            partyLogs[t[1]].fax = fs;
            return "ok";
        }
        if (t.size() >= 3 && t[2] == "script") {
            if (t[1] != "5553000") return "error: only the TAP service (5553000) and the fax party (5552000) take a script";
            TapScript sc;
            for (size_t i = 3; i < t.size(); ++i) {
                if (t[i] == "--nak-logon" && num(i + 1, &sc.nakLogon)) ++i;
                else if (t[i] == "--nak-block" && num(i + 1, &sc.nakBlock)) ++i;
                else if (t[i] == "--rs-block") sc.rsBlock = true;
                else if (t[i] == "--eot-logon") sc.eotLogon = true;
                else if (t[i] == "--no-prompt") sc.noPrompt = true;
                else if (t[i] == "--silent") sc.silent = true;
                else return "error: script [--nak-logon N] [--nak-block N] [--rs-block] [--eot-logon] [--no-prompt] [--silent]";
            }
            partyLogs[t[1]].script = sc;
            return "ok";
        }
        if (t.size() != 2) return "error: party NUMBER [clear | script ...]";
        PartyLog& p = partyLogs[t[1]];
        std::string out = "list\ncalls " + std::to_string(p.calls) + "\n";
        for (auto& pg : p.pages)
            out += "page id=" + QuoteBytes(pg.pagerId) + " message=" + QuoteBytes(pg.message) +
                   " checksum=" + (pg.checksumOk ? "ok" : "bad") + " answer=" + pg.answer + "\n";
        for (auto& d : p.digits) out += "digits " + QuoteBytes(d) + "\n";
        for (auto& f : p.faxes)
            out += "fax call=" + std::to_string(f.call) + " role=" + f.role + " pages=" + std::to_string(f.pages) +
                   " remote=" + QuoteBytes(f.remoteId) + " completion=" + std::to_string(f.completion) +
                   " aborted=" + (f.aborted ? "1" : "0") + " tiff=" + QuoteBytes(f.tiff) + " result=" + QuoteBytes(f.result) + "\n";
        return out + ".";
    }
    if (cmd == "modem") {
        // modem LINE: the line modem's state.
        uint32_t li;
        if (!num(1, &li) || li >= lines.size()) return "error: no such line";
        LineModem* m = modemOf(int(li));
        if (!m) return "error: line " + t[1] + " has no modem";
        std::string leg = m->leg.active ? m->leg.number + (m->leg.answered ? "" : "(ringing)") : "-";
        return "ok call=" + (m->call ? std::to_string(m->call) : std::string("-")) + " dcd=" + (m->core.Dcd() ? "1" : "0") +
               " online=" + (m->core.Online() ? "1" : "0") + " leg=" + leg + " dials=" + std::to_string(m->dials) +
               " last=" + (m->lastDial.empty() ? "-" : m->lastDial);
    }
    if (cmd == "handset") {
        uint32_t li;
        if (!num(1, &li) || li >= lines.size()) return "error: no such line";
        if (lines[li].phone < 0) return "error: line " + t[1] + " has no phone";
        if (t.size() < 3 || (t[2] != "up" && t[2] != "down")) return "error: handset LINE up|down";
        setHook(phones[lines[li].phone], 0, t[2] == "up" ? PHONEHOOKSWITCHMODE_MICSPEAKER : PHONEHOOKSWITCHMODE_ONHOOK);
        return "ok";
    }
    if (cmd == "log") {
        // log [--app MODULE] [--last N]: the request log, oldest first.
        std::string module;
        uint32_t last = 100;
        for (size_t i = 1; i < t.size(); ++i) {
            if (t[i] == "--app" && i + 1 < t.size()) module = t[++i];
            else if (t[i] == "--last" && num(i + 1, &last)) ++i;
            else return "error: log [--app MODULE] [--last N]";
        }
        std::vector<const LogRecord*> picked;
        // Walks back from the newest record until enough match, then prints the selection in
        // reverse, so the output is oldest first. Filtering comes before counting: --last 5 with a
        // module gives five records of that module.
        for (auto it = requestLog.rbegin(); it != requestLog.rend() && picked.size() < last; ++it)
            if (module.empty() || it->module == module) picked.push_back(&*it);
        std::string out = "list\n";
        for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
            const LogRecord& r = **it;
            char line[256];
            snprintf(line, sizeof(line), "%llu %s %d %s 0x%X 0x%X 0x%X -> 0x%X\n", (unsigned long long)r.time,
                     r.module.c_str(), int(r.pid), OpName(r.op), r.arg0, r.arg1, r.arg2, uint32_t(r.result));
            out += line;
        }
        return out + ".";
    }
    if (cmd == "add-line") {
        // add-line NAME NUMBER [--phone]: a new device; every application hears LINE_CREATE.
        if (t.size() < 3) return "error: add-line NAME NUMBER [--phone]";
        if (!ValidName(t[1])) return "error: a line name is 1 to 64 printable characters without \\, / or ..";
        if (t[2].empty() || !ValidCallerId(t[2])) return "error: a line number is up to 32 digits";
        if (lines.size() >= 256) return "error: the switch has 256 lines";
        Line l;
        l.cfg.name = t[1];
        l.cfg.number = t[2];
        // Ids for added lines continue from the number of lines: the third line of the switch gets
        // 0x00020003, and its phone the same with 0x00100000 set.
        l.cfg.permanentId = 0x00020000 + uint32_t(lines.size()) + 1;
        bool phone = t.size() > 3 && t[3] == "--phone";
        if (phone) {
            Phone p;
            p.line = int(lines.size());
            p.permanentId = l.cfg.permanentId | 0x00100000;
            l.phone = int(phones.size());
            l.cfg.phone = 2;
            phones.push_back(p);
        }
        lines.push_back(l);
        uint32_t id = uint32_t(lines.size() - 1);
        for (auto& c : conns)
            for (auto& [k, a] : c->apps) {
                // Line applications are told of each new line; phone applications only when it
                // brings a phone, with the phone's number in place of the line's.
                if (!a->phone) event(a.get(), LINE_CREATE, 0, 0, id, 0, 0);
                else if (phone) event(a.get(), PHONE_CREATE, 0, 0, phones.size() - 1, 0, 0);
            }
        return "ok " + std::to_string(id);
    }
    if (cmd == "close-line") {
        uint32_t li;
        if (!num(1, &li) || li >= lines.size()) return "error: no such line";
        // Walks a copy, because each close removes an entry from the list. The programs get
        // LINE_CLOSE, since they did not ask for it.
        for (LineOpen* o : std::vector<LineOpen*>(lines[li].opens)) closeOpen(o, true);
        return "ok";
    }
    if (cmd == "fault") {
        // fault drop FUNC N | fault delay FUNC MS N | fault fail FUNC CODE N | fault reinit N | fault clear
        if (t.size() >= 2 && t[1] == "clear") {
            faults.clear();
            reinitCount = 0;
            return "ok";
        }
        if (t.size() == 3 && t[1] == "reinit") {
            uint32_t n;
            if (!num(2, &n)) return "error: fault reinit N";
            reinitCount = n;
            return "ok";
        }
        if (t.size() < 4) return "error: fault drop|delay|fail FUNCTION ...";
        // The function is written as OpName gives it. An existing entry is kept, so a drop and a
        // delay can be set for one function by two commands.
        Fault& f = faults[t[2]];
        uint32_t a = 0, b = 0;
        if (t[1] == "drop" && num(3, &a)) f.drop = a;
        else if (t[1] == "delay" && num(3, &a) && num(4, &b)) f.delayMs = a, f.delayCount = b;
        else if (t[1] == "fail" && t.size() >= 5 && num(4, &b)) {
            // Base 0 accepts the code in hexadecimal with 0x as well as in decimal; num would
            // refuse it for its letters and length.
            unsigned long code = strtoul(t[3].c_str(), nullptr, 0);
            if (code < 0x80000000ul || code > 0x9FFFFFFFul) return "error: the code is a LINEERR or PHONEERR value";
            f.failCode = uint32_t(code);
            f.failCount = b;
        } else
            return "error: fault drop FUNC N | delay FUNC MS N | fail FUNC CODE N";
        return "ok";
    }
    if (cmd == "inject") {
        // inject PID MSG HDEVICE P1 P2 P3: a raw event for every application of that process.
        if (t.size() < 7) return "error: inject PID MSG HDEVICE P1 P2 P3";
        // In order: process id, message, device handle and the three parameters, in decimal
        // digits. The event carries instance 0.
        uint32_t v[6];
        for (int i = 0; i < 6; ++i)
            if (!num(size_t(i + 1), &v[i])) return "error: numbers only";
        for (auto& c : conns)
            if (uint32_t(c->pid) == v[0])
                for (auto& [k, a] : c->apps) event(a.get(), v[1], v[2], 0, v[3], v[4], v[5]);
        return "ok";
    }
    return "error: unknown command " + cmd;
}

// ---------------------------------------------------------------------------
// Audio: every 20 ms of clock time each line moves one frame each way.
void Server::Impl::audioPacket(StreamSlot* s, const Header& hd, Reader& r) {
    // The first packet must open the stream. Anything else before it ends the connection.
    if (!s->open) {
        if (hd.op != AOP_OPEN) {
            s->dead = true;
            return;
        }
        uint32_t dir = r.u32(), kind = r.u32(), index = r.u32(), tag = r.u32(), ch = r.u32(), rate = r.u32(), bits = r.u32();
        uint32_t result = 0;
        if (!r.ok() || dir > 1 || kind > 1) result = 11;  // MMSYSERR_INVALPARAM
        else if ((kind == 0 && index >= lines.size()) || (kind == 1 && index >= phones.size())) result = 2;  // BADDEVICEID
        else if (tag != 1 || ch != 1 || rate != 8000 || bits != 16) result = 32;  // WAVERR_BADFORMAT
        else if (!holdsDevice(s->pid, int(kind), int(index))) result = 3;           // NOTENABLED
        else {
            // One open stream per device and direction. A dead stream not yet reaped does not
            // block its successor.
            for (auto& o : audio)
                if (o.get() != s && o->open && !o->dead && o->kind == int(kind) && o->index == int(index) &&
                    o->output == (dir == 1))
                    result = 4;  // ALLOCATED
        }
        // The result is sent even for a refusal, so the program learns the reason before the
        // connection closes.
        Writer w(0, AOP_RESULT);
        w.u32(result);
        sendAudio(s, w.finish());
        if (result) {
            s->dead = true;
            return;
        }
        s->open = true;
        s->output = dir == 1;
        s->kind = int(kind);
        s->index = int(index);
        // The line or phone keeps a bare pointer to the slot; loop clears it before the slot is
        // freed.
        if (kind == 0) (s->output ? lines[index].waveOut : lines[index].waveIn) = s;
        else (s->output ? phones[index].waveOut : phones[index].waveIn) = s;
        return;
    }
    switch (hd.op) {
    case AOP_DATA: {
        std::string d = r.str();
        // Data on an input stream, or more than the queue may hold, ends the stream. Programs have
        // to pace themselves by the consumed counts.
        if (!r.ok() || !s->output || s->queue.size() + d.size() > kMaxQueuedOut) {
            s->dead = true;
            return;
        }
        s->queue.insert(s->queue.end(), d.begin(), d.end());
        break;
    }
    case AOP_START: s->started = true; break;
    case AOP_STOP: s->started = false; break;
    case AOP_RESET: {
        // Throws away what has not been played. The count sent back is the unchanged total, so the
        // dropped bytes are not reported as played.
        s->queue.clear();
        Writer w(0, AOP_CONSUMED);
        w.u64(s->total);
        sendAudio(s, w.finish());
        break;
    }
    default: s->dead = true;
    }
}

void Server::Impl::audioFrame() {
    // The station: its earpiece takes the phone's wave-out at pace; its
    // microphone has no source yet and gives the phone's wave-in silence.
    for (auto& p : phones) {
        if (StreamSlot* s = p.waveOut; s && !s->dead) {
            // Takes a full frame or whatever is left. An empty queue still sends a count, which
            // tells the program that time goes on.
            size_t n = std::min<size_t>(kFrameSamples * 2, s->queue.size());
            s->queue.erase(s->queue.begin(), s->queue.begin() + long(n));
            s->total += n;
            Writer w(0, AOP_CONSUMED);
            w.u64(s->total);
            sendAudio(s, w.finish());
        }
        if (StreamSlot* s = p.waveIn; s && !s->dead && s->started) {
            int16_t z[kFrameSamples] = {};
            Writer w(0, AOP_FRAME);
            w.bytes(z, sizeof(z));
            s->total += sizeof(z);
            sendAudio(s, w.finish());
        }
    }
    int16_t far[kFrameSamples], near[kFrameSamples];
    for (size_t li = 0; li < lines.size(); ++li) {
        Line& l = lines[li];
        Call* c = nullptr;
        // If the line has several connected calls, the last in its list is the one heard.
        for (uint32_t id : l.calls)
            if (Call* x = call(id); x && x->state == LINECALLSTATE_CONNECTED) c = x;
        // What the far end sends.
        memset(far, 0, sizeof(far));
        if (c) {
            Party& p = c->party;
            if (!p.gone && p.fax) {
                // A calling fax machine: its terminal answers what it heard last frame.
                p.fax->Frame(p.faxHeard.data(), far, kFrameSamples);
            } else if (!p.gone) {
                // A file that ends inside a frame fills only part of it; the rest stays silent
                // because the frame was cleared first.
                size_t n = std::min(kFrameSamples, p.play.size() - p.playPos);
                if (n) memcpy(far, p.play.data() + p.playPos, n * 2);
                p.playPos += n;
                if (p.playPos >= p.play.size()) {
                    p.play.clear();
                    p.playPos = 0;
                }
            } else {
                // Hang-up tone: 480 + 620 Hz, half a second on, half off.
                uint64_t t0 = (now() / kFrameMs) * kFrameSamples;
                for (size_t i = 0; i < kFrameSamples; ++i) {
                    uint64_t n = t0 + i;
                    // 4000 samples are half a second at 8000 a second, so odd halves are silent.
                    if ((n / 4000) % 2) continue;
                    double x = 2 * M_PI * double(n) / 8000.0;
                    far[i] = int16_t(4000 * (sin(480 * x) + sin(620 * x)));
                }
            }
        }
        // What the line's wave-out plays, consumed at pace whether or not a call hears it.
        memset(near, 0, sizeof(near));
        if (StreamSlot* s = l.waveOut; s && !s->dead) {
            size_t n = std::min<size_t>(kFrameSamples * 2, s->queue.size());
            uint8_t* dst = reinterpret_cast<uint8_t*>(near);
            std::copy(s->queue.begin(), s->queue.begin() + long(n), dst);
            s->queue.erase(s->queue.begin(), s->queue.begin() + long(n));
            s->total += n;
            Writer w(0, AOP_CONSUMED);
            w.u64(s->total);
            sendAudio(s, w.finish());
        }
        // A modem in audio mode takes the line's audio and is the near end the caller hears.
        LineModem* m = c ? modemFor(c) : nullptr;
        bool modemAudio = m && m->core.AudioMode();
        // The fax machine the modem dialled is the far end of its leg: it hears the modem (silence
        // before the audio mode) and is what the modem hears.
        LineModem::Leg* faxLeg = m && m->leg.active && m->leg.answered && m->leg.fax ? &m->leg : nullptr;
        // The fax hears what the modem sent in the previous frame and produces what the modem
        // hears in this one. The 20 ms offset breaks the circle in which each side would need the
        // other's output first.
        if (faxLeg) faxLeg->fax->Frame(faxLeg->faxHeard.data(), far, kFrameSamples);
        if (modemAudio) {
            m->audioOut.assign(kFrameSamples, 0);
            m->framed = true;
            // Takes one frame of 320 bytes off what the program has written: 500 leaves 180
            // towards the next frame, 300 leaves 0.
            m->audioFed = m->audioFed > kFrameSamples * 2 ? m->audioFed - kFrameSamples * 2 : 0;
            m->core.AudioFromFarEnd(far, kFrameSamples, now());
            // While it takes the far end's frame the modem can deliver its own through
            // AudioToFarEnd. If it gave nothing, the buffer cleared above makes the caller hear
            // silence.
            memcpy(near, m->audioOut.data(), sizeof(near));
            if (faxLeg) faxLeg->faxHeard.assign(m->audioOut.begin(), m->audioOut.end());
            modemPump(m);
        } else if (faxLeg) {
            faxLeg->faxHeard.assign(kFrameSamples, 0);
        }
        // The pump may have ended the leg in the meantime, so its state is read again. faxLeg
        // points to the place of the leg, not to one particular call.
        if (faxLeg && m->leg.active && m->leg.fax && m->leg.fax->Done()) {
            // Its call is over: the fax machine hangs up.
            endLeg(m, true);
            modemPump(m);
        }
        if (c && !c->party.tones.empty()) {
            Party& p = c->party;
            // Key tones are added to what the line already sends. The sum is limited to the 16-bit
            // range, because wrapping around would be heard as loud noise.
            for (size_t i = 0; i < kFrameSamples && p.tonePos < p.tones.size(); ++i)
                near[i] = int16_t(std::clamp(int(near[i]) + p.tones[p.tonePos++], -32768, 32767));
            if (p.tonePos >= p.tones.size()) {
                p.tones.clear();
                p.tonePos = 0;
            }
        }
        // Records the near side, what the caller hears, including key tones. Nothing is added once
        // the caller has hung up.
        if (c && c->party.recording && !c->party.gone) c->party.heard.insert(c->party.heard.end(), near, near + kFrameSamples);
        if (c && c->party.cng && !c->party.mediaReported) {
            // Media detection: a fax machine's calling tone on what the caller sends.
            c->party.cng->Feed(far, kFrameSamples);
            if (c->party.cng->Heard()) {
                // Reported once per call, even if no handle was monitoring at that moment; a
                // program that starts monitoring later is not told.
                c->party.mediaReported = true;
                c->party.cng.reset();
                for (auto& h : c->handles)
                    if (h->mediaModes & LINEMEDIAMODE_G3FAX)
                        event(h->open->app, LINE_MONITORMEDIA, h->h, h->open->instance, LINEMEDIAMODE_G3FAX, 0, now());
            }
        }
        if (c && c->party.fax && !c->party.gone) {
            // Kept for the next frame, when the fax terminal answers what it heard here.
            c->party.faxHeard.assign(near, near + kFrameSamples);
            if (c->party.fax->Done()) farHangup(c);
        }
        if (StreamSlot* s = l.waveIn; s && !s->dead && s->started) {
            Writer w(0, AOP_FRAME);
            w.bytes(c ? far : near, sizeof(far));
            // A recording program hears the caller only on a connected call. While the modem works
            // in audio mode the sound belongs to the modem, and without a call there is none, so
            // both give silence at the usual pace.
            if (!c || modemAudio) {
                int16_t z[kFrameSamples] = {};
                Writer wz(0, AOP_FRAME);
                wz.bytes(z, sizeof(z));
                s->total += sizeof(z);
                sendAudio(s, wz.finish());
            } else {
                s->total += sizeof(far);
                sendAudio(s, w.finish());
            }
        }
    }
}

// ---------------------------------------------------------------------------
void Server::Impl::loop() {
    std::vector<pollfd> fds;
    nextFrame = now() + kFrameMs;
    while (!stopping.load()) {
        fds.clear();
        // The first four entries are addressed by fixed index below, so their order matters. Later
        // groups are found by the size of the list when each group began.
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({tapiFd, POLLIN, 0});
        fds.push_back({audioFd, POLLIN, 0});
        fds.push_back({controlFd, POLLIN, 0});
        size_t connBase = fds.size();
        for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
        size_t audioBase = fds.size();
        for (auto& s : audio) fds.push_back({s->fd, POLLIN, 0});
        size_t ctlBase = fds.size();
        for (auto& c : controls) fds.push_back({c->fd, POLLIN, 0});
        size_t ptyBase = fds.size();
        std::vector<uint32_t> ptyCalls;
        for (auto& [id, c] : calls)
            if (c->ptyMaster >= 0) {
                short events = POLLIN;
                if (LineModem* m = modemFor(c.get())) {
                    // Port bytes the modem has not taken yet wait before more are read.
                    events = m->fromDte.empty() ? POLLIN : 0;
                    // Output is stuck on a full port; wake up when the program has read some of
                    // it.
                    if (m->dteFull) events |= POLLOUT;
                }
                fds.push_back({c->ptyMaster, events, 0});
                ptyCalls.push_back(id);
            }
        size_t retiredBase = fds.size();
        std::vector<uint32_t> retiredCalls;
        for (auto& [id, p] : retiredPorts) {
            fds.push_back({p.first, POLLIN, 0});
            retiredCalls.push_back(id);
        }
        uint64_t t = now();
        uint64_t due = nextFrame;
        if (pacedWaiting(t)) due = pacedSince + kPacedStallMs;  // the frame waits for the port's block
        for (auto& [ln, m] : modems) due = std::min(due, m->core.NextWake());
        if (!timers.empty()) due = std::min(due, timers.begin()->first);
        for (auto& w : waiters) due = std::min(due, w.deadline);
        // Sleeps until the earliest thing due, but a second at most. Something already overdue
        // gives 0, which just collects the descriptors that are ready.
        DWORD wait = due > t ? DWORD(std::min<uint64_t>(due - t, 1000)) : 0;
        int n = NtxClockPoll(fds.data(), fds.size(), wait);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            uint64_t v;
            if (read(wakeFd, &v, sizeof(v)) < 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd = accept4(tapiFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto c = std::make_unique<Conn>();
                c->fd = fd;
                c->serial = ++connSerial;
                if (!peerAllowed(fd, &c->pid, &c->uid)) close(fd);
                else {
                    // Limits how long a client that does not read can hold up the loop: a send
                    // that waits two seconds fails, and send marks the connection dead.
                    timeval tv{2, 0};
                    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
                    int sz = 1 << 20;
                    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof(sz));
                    c->module = ModuleOfPid(c->pid);
                    conns.push_back(std::move(c));
                }
            }
        }
        if (fds[2].revents & POLLIN) {
            int fd = accept4(audioFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto s = std::make_unique<StreamSlot>();
                uid_t uid;
                s->fd = fd;
                if (!peerAllowed(fd, &s->pid, &uid)) close(fd);
                else audio.push_back(std::move(s));
            }
        }
        if (fds[3].revents & POLLIN) {
            int fd = accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred cr{};
                socklen_t len = sizeof(cr);
                // Stricter than the other sockets: the group is not enough here, because control
                // commands write files and fake calls.
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &len) < 0 || (cr.uid != myUid && cr.uid != 0)) close(fd);
                else {
                    auto c = std::make_unique<ControlConn>();
                    c->fd = fd;
                    controls.push_back(std::move(c));
                }
            }
        }
        // One byte more than the largest frame; a longer record shows up as truncated. The buffer
        // is reused from one connection to the next, so handlers must copy what they keep.
        static thread_local std::vector<uint8_t> buf(kMaxFrame + kHeader + 1);
        // Connections accepted in this round stand behind the polled ones and have no entry in
        // fds; the second condition stops before them.
        for (size_t i = 0; i < conns.size() && connBase + i < audioBase; ++i) {
            if (!fds[connBase + i].revents) continue;
            Conn* c = conns[i].get();
            char cbuf[CMSG_SPACE(sizeof(int) * 4)];
            iovec iov{buf.data(), buf.size()};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = cbuf;
            m.msg_controllen = sizeof(cbuf);
            ssize_t got = recvmsg(c->fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            // Descriptors are never accepted from clients.
            for (cmsghdr* cm = CMSG_FIRSTHDR(&m); cm; cm = CMSG_NXTHDR(&m, cm))
                if (cm->cmsg_type == SCM_RIGHTS) {
                    int* p = reinterpret_cast<int*>(CMSG_DATA(cm));
                    // Descriptors a client attached have already been placed in this process, so
                    // each must be closed or it would leak.
                    for (size_t k = 0; k < (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++k) close(p[k]);
                    got = -1;
                }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            Header hd;
            // A record is one whole request. Zero bytes mean the client is gone, and sequence 0 is
            // kept for events the server sends, so a request may not use it.
            if (got <= 0 || (m.msg_flags & MSG_TRUNC) || !parseHeader(buf.data(), size_t(got), &hd) || hd.seq == 0) {
                c->dead = true;
                continue;
            }
            Reader r(buf.data() + kHeader, hd.len);
            handleFrame(c, hd, r);
        }
        for (size_t i = 0; i < audio.size() && audioBase + i < ctlBase; ++i) {
            if (!fds[audioBase + i].revents) continue;
            StreamSlot* s = audio[i].get();
            ssize_t got = recv(s->fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            Header hd;
            if (got <= 0 || !parseHeader(buf.data(), size_t(got), &hd)) {
                s->dead = true;
                continue;
            }
            Reader r(buf.data() + kHeader, hd.len);
            audioPacket(s, hd, r);
        }
        for (size_t i = 0; i < controls.size() && ctlBase + i < ptyBase; ++i) {
            if (!fds[ctlBase + i].revents) continue;
            ControlConn* cc = controls[i].get();
            char tmp[4096];
            ssize_t got = recv(cc->fd, tmp, sizeof(tmp), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                cc->dead = true;
                continue;
            }
            cc->in.append(tmp, size_t(got));
            size_t nl;
            // Takes each complete line in turn, and keeps a partial one for the next packet.
            while ((nl = cc->in.find('\n')) != std::string::npos) {
                std::string line = cc->in.substr(0, nl);
                cc->in.erase(0, nl + 1);
                bool deferred = false;
                std::string answer = control(cc, line, &deferred);
                flushPending();
                if (!deferred) controlReply(cc, answer);
            }
            if (cc->in.size() > kControlLine) {
                controlReply(cc, "error: command line too long");
                cc->dead = true;
            }
        }
        // Data from the program's modem handles: the data peer echoes it, otherwise it is
        // taken and dropped so that writers never stall on a full pty.
        for (size_t i = 0; i < ptyCalls.size(); ++i) {
            if (!fds[ptyBase + i].revents) continue;
            Call* c = call(ptyCalls[i]);
            if (!c || c->ptyMaster < 0) continue;
            char tmp[4096];
            if (LineModem* m = modemFor(c)) {
                if (m->fromDte.empty() && (fds[ptyBase + i].revents & POLLIN)) {
                    ssize_t got = read(c->ptyMaster, tmp, sizeof(tmp));
                    if (got > 0) m->fromDte.assign(tmp, size_t(got));
                }
                modemPump(m);
                continue;
            }
            ssize_t got = read(c->ptyMaster, tmp, sizeof(tmp));
            if (got <= 0) {
                // None of these cases ends the port: a program may close its handle and open
                // another during the same call.
                if (got < 0 && errno == EAGAIN) continue;
                if (got < 0 && errno == EIO) continue;  // no slave open right now
                continue;
            }
            if (c->party.dataEcho && !c->party.gone && c->state == LINECALLSTATE_CONNECTED)
                if (write(c->ptyMaster, tmp, size_t(got)) < 0) {
                }
            if (c->party.tap && !c->party.gone && c->state == LINECALLSTATE_CONNECTED) {
                std::string answer;
                c->party.tap->Feed(reinterpret_cast<const uint8_t*>(tmp), size_t(got), &answer,
                                   &partyLog(c->party.directory).pages);
                if (!answer.empty() && write(c->ptyMaster, answer.data(), answer.size()) < 0) {
                }
                if (c->party.tap->Done()) farHangup(c);
            }
        }
        for (size_t i = 0; i < retiredCalls.size(); ++i) {
            // Looked up again, since a port may have been closed earlier in this round. Reading
            // until nothing is left keeps a program that still writes from blocking on a full pty.
            auto it = retiredPorts.find(retiredCalls[i]);
            if (!fds[retiredBase + i].revents || it == retiredPorts.end()) continue;
            char tmp[4096];
            while (read(it->second.first, tmp, sizeof(tmp)) > 0) {
            }
        }
        // Paced modem audio: the next frame as soon as every port in audio mode wrote its block.
        if (pacedReady()) {
            audioFrame();
            pacedSince = now();
            // Restarts the clock from the paced frame, so that the clock does not add a frame of
            // its own right behind it.
            nextFrame = pacedSince + kFrameMs;
            flushPending();
        }
        // Timers and audio frames that fell due, in order; late frames catch up one by one.
        for (;;) {
            uint64_t tn = now();
            bool any = false;
            // A timer due no later than the next frame goes first, so the frame already sees the
            // state the timer sets.
            if (!timers.empty() && timers.begin()->first <= tn && timers.begin()->first <= nextFrame) {
                // Taken out of the list before it runs, because the callback may add timers of its
                // own.
                auto fn = std::move(timers.begin()->second);
                timers.erase(timers.begin());
                fn();
                flushPending();
                any = true;
            } else if (nextFrame <= tn && !pacedWaiting(tn)) {
                audioFrame();
                // Moves on by one frame length and not to the present time: a loop that is 60 ms
                // late plays three frames in a row, and the audio keeps its overall speed.
                nextFrame += kFrameMs;
                any = true;
            }
            if (!any) break;
        }
        // The modems' timers, then whatever their ports and legs hold back.
        for (auto& [ln, m] : modems) {
            // Modem timers have their own schedule. The pump then runs for each modem on a call,
            // since a tick can release bytes that were held back.
            if (m->core.NextWake() <= now()) m->core.Tick(now());
            if (m->call) modemPump(m.get());
            flushPending();
        }
        uint64_t tn = now();
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (it->deadline <= tn) {
                controlReply(it->conn, "error: time-out waiting for the call state");
                it = waiters.erase(it);
            } else
                ++it;
        }
        // Reap dead connections.
        for (auto it = conns.begin(); it != conns.end();) {
            if ((*it)->dead) {
                // Connections are taken down only here, after the work of the round, when no
                // handler still holds a pointer to them. The effects of their closing go out
                // before the object is erased.
                dropConn(it->get());
                flushPending();
                it = conns.erase(it);
            } else
                ++it;
        }
        for (auto it = audio.begin(); it != audio.end();) {
            StreamSlot* s = it->get();
            if (s->dead) {
                // Lines and phones lose their pointers to the slot before it is freed, or the next
                // frame would use it.
                for (auto& l : lines) {
                    if (l.waveIn == s) l.waveIn = nullptr;
                    if (l.waveOut == s) l.waveOut = nullptr;
                }
                for (auto& p : phones) {
                    if (p.waveIn == s) p.waveIn = nullptr;
                    if (p.waveOut == s) p.waveOut = nullptr;
                }
                close(s->fd);
                it = audio.erase(it);
            } else
                ++it;
        }
        for (auto it = controls.begin(); it != controls.end();) {
            if ((*it)->dead) {
                ControlConn* cc = it->get();
                // Removes commands still waiting on this connection, so no later state change
                // answers through a freed pointer.
                waiters.erase(std::remove_if(waiters.begin(), waiters.end(), [&](auto& w) { return w.conn == cc; }),
                              waiters.end());
                close(cc->fd);
                it = controls.erase(it);
            } else
                ++it;
        }
    }
    // Stop: every call ends, every connection closes.
    for (auto& [id, c] : calls)
        if (c->state != LINECALLSTATE_IDLE) {
            // Sets the state directly, because goIdle may erase the call from the map being
            // walked. Applications still hear that their calls went idle before the sockets close.
            c->state = LINECALLSTATE_IDLE;
            for (auto& h : c->handles) sendState(c.get(), h.get(), 0);
            endParty(c.get());
        }
    for (auto& [id, p] : retiredPorts) {
        close(p.first);
        if (p.second >= 0) close(p.second);
    }
    retiredPorts.clear();
    for (auto& c : conns) close(c->fd);
    for (auto& s : audio) close(s->fd);
    for (auto& c : controls) close(c->fd);
    conns.clear();
    audio.clear();
    controls.clear();
}

// ---------------------------------------------------------------------------
Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() {
    Impl& m = *impl_;
    for (int fd : {m.tapiFd, m.audioFd, m.controlFd, m.wakeFd})
        if (fd >= 0) close(fd);
    // Only the server that holds the lock removes the files. One that failed to start because
    // another was running must leave that one's sockets alone. The lock is given up last, after
    // the names are gone.
    if (m.lockFd >= 0) {
        unlink((m.dir + "/tapi.sock").c_str());
        unlink((m.dir + "/audio.sock").c_str());
        unlink((m.dir + "/control.sock").c_str());
        unlink((m.dir + "/server.pid").c_str());
        close(m.lockFd);
    }
}

static int Listen(const std::string& path, int type, mode_t mode, std::string* error) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path has to fit the address structure with its terminating zero.
    if (fd < 0 || path.size() >= sizeof(a.sun_path)) {
        *error = "cannot create socket " + path;
        if (fd >= 0) close(fd);
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // Removes a socket left by an earlier run, without which bind would fail. This must stay
    // behind the lock taken in start, which shows that no running server uses the name.
    unlink(path.c_str());
    // The permissions are set before listen, so no client can connect while the socket still has
    // its default mode.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0 || chmod(path.c_str(), mode) < 0 || listen(fd, 64) < 0) {
        *error = "cannot listen on " + path + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    long g = ntx::SuiteGroupId();
    // A socket open to the group is given to the suite's group. The control socket has no group
    // bits and keeps its owner's group.
    if (g >= 0 && (mode & 070)) {
        if (chown(path.c_str(), uid_t(-1), gid_t(g)) < 0) {
        }
    }
    return fd;
}

// Takes the lock before it reads the configuration or touches a socket, so a second server stops
// before it disturbs the first. After a failure the destructor closes what was already opened.
bool Server::start(std::string* error) {
    Impl& m = *impl_;
    m.dir = TapiRunDir();
    if (ntx::MakeDirs(m.dir, 02770) != 0) {
        *error = "cannot create " + m.dir;
        return false;
    }
    m.lockFd = open((m.dir + "/server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    // The lock does not wait: failing at once means another process holds it. It lasts as long as
    // the descriptor, so it also goes when the server crashes and leaves nothing stale behind.
    if (m.lockFd < 0 || flock(m.lockFd, LOCK_EX | LOCK_NB) < 0) {
        *error = "another telephony server runs on " + ntx::MachineRoot();
        if (m.lockFd >= 0) close(m.lockFd);
        m.lockFd = -1;
        return false;
    }
    if (!LoadSwitchConfig(&m.cfg, error)) return false;
    for (auto& lc : m.cfg.lines) {
        Line l;
        l.cfg = lc;
        // A line with a phone adds an entry to the phone list, and the two refer to each other by
        // index. The phone's permanent id is the line's with one more bit set.
        if (lc.phone > 0) {
            Phone p;
            p.line = int(m.lines.size());
            p.kind = lc.phone;
            p.permanentId = lc.permanentId | 0x00100000;
            l.phone = int(m.phones.size());
            m.phones.push_back(p);
        }
        m.lines.push_back(l);
    }
    m.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m.tapiFd = Listen(m.dir + "/tapi.sock", SOCK_SEQPACKET, 0660, error);
    if (m.tapiFd < 0) return false;
    m.audioFd = Listen(m.dir + "/audio.sock", SOCK_SEQPACKET, 0660, error);
    if (m.audioFd < 0) return false;
    m.controlFd = Listen(m.dir + "/control.sock", SOCK_STREAM, 0600, error);
    if (m.controlFd < 0) return false;
    // The pid file is for information; the lock decides who runs, so failing to write it does not
    // stop the start.
    FILE* f = fopen((m.dir + "/server.pid").c_str(), "w");
    if (f) {
        fprintf(f, "%d\n", int(getpid()));
        fclose(f);
    }
    return true;
}

void Server::run() { impl_->loop(); }

void Server::stop() {
    // The flag is set before the wake-up, so the loop finds it when it wakes. Without the write,
    // the loop would notice it only at its next timer or frame.
    impl_->stopping.store(true);
    uint64_t one = 1;
    if (impl_->wakeFd >= 0 && write(impl_->wakeFd, &one, sizeof(one)) < 0) {
    }
}

}  // namespace ntx::tapi
