// The switch's fax party: a fax terminal (spandsp T.30) on a call's audio,
// run by the server's loop on the 20 ms frames, and the calling-tone
// detector behind the G3FAX media report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct fax_state_s;
struct modem_connect_tones_rx_state_s;

namespace ntx::tapi {

// How the fax party behaves on its calls.
struct FaxSettings {
    std::string tsi = "NTX FAX PARTY";  // its station id (printable, at most 20 characters)
    bool ecm = true;
    bool fine = true;         // offers fine resolution as a receiver
    uint32_t abortAfter = 0;  // hangs up once this many pages went through (0: never)
};

// What one fax call of the party came to.
struct FaxRecord {
    uint32_t call = 0;
    std::string role;       // "receive", "send" or "poll" (called, keyed, then received)
    std::string tiff;       // the received TIFF (receive, poll), else the file sent
    uint32_t pages = 0;     // pages received or sent and confirmed
    std::string remoteId;   // the other terminal's station id, printable
    int completion = -1;    // the T.30 completion code (0 fine), -1 while the call goes on
    std::string result;     // its text
    bool aborted = false;   // the party hung up after `abortAfter` pages
};

// A station id as it may go out or into a record: printable ASCII, at most
// 20 characters, trimmed; anything else is dropped.
std::string CleanFaxId(const std::string& text);

// Checks that `path` is a TIFF the terminal can send: at most 64 pages of
// black and white, fax sizes. False with a reason.
bool CheckSendTiff(const std::string& path, std::string* error);

class FaxTerminal {
public:
    // `calling`: the party placed the call (it sends CNG); `sendTiff`
    // non-empty: it sends that file, else it receives into `rxTiff`.
    FaxTerminal(bool calling, const std::string& sendTiff, const std::string& rxTiff, const FaxSettings& settings,
                FaxRecord record);
    ~FaxTerminal();
    FaxTerminal(const FaxTerminal&) = delete;
    FaxTerminal& operator=(const FaxTerminal&) = delete;

    bool ok() const { return fax_ != nullptr; }
    // One frame: what the terminal hears, and what it sends for the same
    // time into `says` (silence once it is done).
    void Frame(const int16_t* heard, int16_t* says, size_t n);
    // The call is over (phase E, or the party hung up after its pages) and
    // the last frames went out: the party leaves the call.
    bool Done() const { return done_ && drain_ <= 0; }
    // The far end left: the record is closed with what came so far.
    void HungUp();
    const FaxRecord& record() const { return record_; }

private:
    friend struct FaxHooks;
    void finish(int completion);
    void takeRemote();

    ::fax_state_s* fax_ = nullptr;
    FaxSettings settings_;
    FaxRecord record_;
    bool sending_;
    bool done_ = false;
    bool abortPending_ = false;
    long drain_ = 0;  // samples still sent after the end
};

// The calling tone (1100 Hz) of a fax machine on the far-end audio.
class CngDetector {
public:
    CngDetector();
    ~CngDetector();
    CngDetector(const CngDetector&) = delete;
    CngDetector& operator=(const CngDetector&) = delete;
    void Feed(const int16_t* samples, size_t n);
    bool Heard() const { return heard_; }

private:
    friend struct FaxHooks;
    ::modem_connect_tones_rx_state_s* rx_ = nullptr;
    bool heard_ = false;
};

}  // namespace ntx::tapi
