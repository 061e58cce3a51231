// The test driver of the simulated switch: commands over the server's
// control socket, and a server run on a thread of the test itself.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ntx::tapi {
class Server;
}

namespace ntx::switchctl {

struct CallerOptions {
    CallerOptions() = default;
    CallerOptions(std::string id, std::string callerName = "", bool isBlocked = false, bool isOutOfArea = false)
        : callerId(std::move(id)), name(std::move(callerName)), blocked(isBlocked), outOfArea(isOutOfArea) {}
    std::string callerId;
    std::string name;
    bool blocked = false;
    bool outOfArea = false;
    std::string kind;  // "voice" (default), "fax" or "data"
    // A fax caller (kind "fax") sends this TIFF-F file; without one it
    // receives, first pressing `faxKeys` (one every `faxKeyGapMs`) after the
    // answer when they are given (fax on demand).
    std::string faxSend;
    std::string faxKeys;
    unsigned faxKeyGapMs = 150;
};

class Switch;

// One TAP block the paging service (5553000) received, and its answer to it.
struct TapPage {
    std::string pagerId, message;
    bool checksumOk = false;
    std::string answer;  // "ack", "nak" or "rs"
};

// One call of the fax party (5552000 answering, or a fax caller).
struct FaxCall {
    unsigned call = 0;      // the switch's call id (the modem's passthrough call for 5552000)
    std::string role;       // "receive", "send" or "poll" (keyed, then received)
    std::string tiff;       // the received TIFF-F, or the file sent
    unsigned pages = 0;     // pages received, or sent and confirmed
    std::string remoteId;   // the other station's id
    int completion = -1;    // T.30 completion code: 0 done
    std::string result;     // its text
    bool aborted = false;   // the party hung up after the pages it was told to take
};

// What a directory party recorded since the start or its last clear.
struct PartyRecord {
    unsigned calls = 0;               // calls it answered
    std::vector<TapPage> pages;       // the TAP service
    std::vector<std::string> digits;  // voice callee and pager: one string per call or per '#'
    std::vector<FaxCall> faxes;       // the fax party, once each call has ended
};

// How the fax party behaves on its calls from now on.
struct FaxScript {
    std::string tsi = "NTX FAX PARTY";  // its station id
    bool ecm = true;
    bool standard = false;   // a receiver offering standard resolution only
    unsigned abortAfter = 0; // hang up once this many pages went through (0: never)
};

// Faults of the TAP service, for its calls from now on.
struct TapFaults {
    unsigned nakLogon = 0;  // NAK the first n logons of each call
    unsigned nakBlock = 0;  // NAK the first n good blocks of each call
    bool rsBlock = false;   // RS to every block
    bool eotLogon = false;  // ESC EOT to the logon, then hang up
    bool noPrompt = false;  // no "ID="
    bool silent = false;    // says nothing at all
};

// A simulated caller's call.
class CallRef {
public:
    CallRef(Switch* sw, unsigned id) : sw_(sw), id_(id) {}
    unsigned id() const { return id_; }
    // Waits (clock milliseconds) until the call reaches `state` ("connected", "idle", ...).
    bool waitState(const std::string& state, unsigned timeoutMs = 30000);
    bool pressKeys(const std::string& keys, unsigned gapMs = 100);
    bool play(const std::string& wavPath);
    bool record(const std::string& wavPath);
    // Writes what the caller heard since record() to another file; the
    // recording goes on.
    bool saveHeard(const std::string& wavPath);
    bool stop();
    bool hangUp();
    // The digits the line generated towards this caller.
    std::string keysHeard();

private:
    Switch* sw_;
    unsigned id_;
};

class Switch {
public:
    ~Switch();
    // Attaches to the server of this root (control.sock); nullptr when none runs.
    static std::unique_ptr<Switch> connect(const std::string& path = "");
    // Runs a server on a thread of this process and attaches to it.
    static std::unique_ptr<Switch> startInProcess(std::string* error = nullptr);
    // Starts the ntxtapisrv program (NTX_BIN_DIR) in the foreground as a child
    // and attaches to it; the destructor stops it.
    static std::unique_ptr<Switch> startProcess(std::string* error = nullptr);

    // One command; the answer without its "ok" (list lines joined by '\n'),
    // or false with the "error: ..." text in *answer.
    bool command(const std::string& line, std::string* answer = nullptr);

    CallRef placeInbound(unsigned line, const CallerOptions& opts = {});
    bool handset(unsigned line, bool up);
    bool closeLine(unsigned line);
    std::string lines();
    std::string calls();
    bool dropReply(const std::string& function, unsigned count);
    bool delayReply(const std::string& function, unsigned ms, unsigned count);
    bool failNext(const std::string& function, unsigned long code, unsigned count);
    bool reinitOnInitialize(unsigned n);

    // The directory parties reached through the lines' modems (5551000 voice,
    // 5552000 fax, 5553000 TAP, 5554000 pager, 5555000 data echo); the fax
    // party also records the fax callers' calls.
    bool party(const std::string& number, PartyRecord* out);
    bool clearParty(const std::string& number);
    bool scriptTap(const TapFaults& faults);
    bool scriptFax(const FaxScript& script);
    // "call=ID|- dcd=0|1 online=0|1 leg=NUMBER|- dials=N last=NUMBER|-" of a line's modem.
    std::string modem(unsigned line);

    void stopServer();

private:
    Switch() = default;
    int fd_ = -1;
    std::string buffer_;
    std::unique_ptr<ntx::tapi::Server> server_;
    std::thread thread_;
    int childPid_ = 0;
};

}  // namespace ntx::switchctl
