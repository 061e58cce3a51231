// Objects of the switch model. Only the server's loop thread touches them.
#pragma once

#include "fax_party.h"
#include "parties.h"
#include "switch_config.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ntx::tapi {

struct Conn;
struct LineOpen;
struct StreamSlot;

struct App {
    uint32_t h = 0;
    Conn* conn = nullptr;
    bool phone = false;
    std::string display;
    uint32_t nextReq = 1;
    bool recipient = false;
    uint32_t regInstance = 0;
    uint64_t regSeq = 0;
    std::vector<uint32_t> outstanding;  // request ids without their reply yet
};

struct LineOpen {
    uint32_t h = 0;
    App* app = nullptr;
    int line = 0;
    uint64_t instance = 0;
    uint32_t privileges = 0, mediaModes = 0;
    uint32_t lineStates = 0, addressStates = 0;
    uint32_t numRings = 0xFFFFFFFF;
    uint64_t seq = 0;  // order of opens, for "most recent open first"
};

struct CallHandle {
    uint32_t h = 0;
    LineOpen* open = nullptr;
    uint32_t privilege = 0;
    uint32_t digitModes = 0, mediaModes = 0;
    uint32_t generateGen = 0;  // cancels a running lineGenerateDigits
};

// The simulated far end of a call.
struct Party {
    std::string callerId, callerName;
    uint32_t idFlags = 0;
    std::vector<int16_t> play;  // samples queued to send
    size_t playPos = 0;
    bool recording = false;
    std::string recordPath;
    std::vector<int16_t> heard;
    std::string keysHeard;      // digits the line generated towards this party
    std::vector<int16_t> tones; // in-band DTMF the line's modem sends, mixed into what the party hears
    size_t tonePos = 0;
    uint32_t keysGen = 0;
    bool gone = false;          // hung up
    bool dataEcho = false;      // a data peer that sends back what it receives
    int kind = 0;               // 0 voice, 1 fax, 2 data
    bool mediaReported = false;
    std::string directory;      // the directory number of a party the line called, else ""
    std::shared_ptr<TapSession> tap;  // the TAP service's side of a data call to it
    DigitRecorder digits;       // what a directory voice party records of the keys it hears
    // A calling fax machine: the file it sends (else it receives), the keys it
    // presses after the answer before its fax starts (fax on demand).
    std::string faxSend, faxKeys;
    uint32_t faxKeyGapMs = 150;
    std::shared_ptr<FaxTerminal> fax;
    std::vector<int16_t> faxHeard;       // what the line sent it in the last frame
    std::shared_ptr<CngDetector> cng;    // the media detection on what it sends
};

struct Call {
    uint32_t id = 0;
    int line = 0;
    uint32_t state = 0, stateMode = 0;
    uint32_t bearer = 1, media = 2, rate = 3100;
    uint32_t origin = 0, reason = 1;
    std::string calledId, connectedId, creator;
    std::string dialed;  // digits of a partial dial so far
    std::string displayable, calledParty, comment;
    std::vector<std::unique_ptr<CallHandle>> handles;
    uint32_t rings = 0;
    uint32_t timerGen = 0;  // ring, progress and disconnect timers
    uint64_t stateTick = 0;
    bool inbound = false;
    Party party;
    int ptyMaster = -1;
    int ptyHold = -1;  // the server's own slave end: the master never sees a hang-up while handles come and go
};

struct PhoneOpen {
    uint32_t h = 0;
    App* app = nullptr;
    int phone = 0;
    uint64_t instance = 0;
    uint32_t privilege = 0;
    uint32_t states = 0;
};

struct Phone {
    int line = 0;
    int kind = 2;
    uint32_t permanentId = 0;
    uint32_t hook[3] = {1, 1, 1};          // PHONEHOOKSWITCHMODE per device
    uint32_t volume[3] = {0x8000, 0x8000, 0x8000};
    uint32_t gain[3] = {0x8000, 0x8000, 0x8000};
    std::vector<PhoneOpen*> opens;
    StreamSlot* waveOut = nullptr;  // to the station's earpiece
    StreamSlot* waveIn = nullptr;   // from the station's microphone
};

struct StreamSlot;

struct Line {
    LineConfig cfg;
    std::vector<LineOpen*> opens;
    std::vector<uint32_t> calls;  // call ids, oldest first
    int phone = -1;
    StreamSlot* waveOut = nullptr;
    StreamSlot* waveIn = nullptr;
};

}  // namespace ntx::tapi
