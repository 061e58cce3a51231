// The fax library: a line modem's fax configuration, fax reception and fax
// sending over the line's comm handle, with the parameter blocks, the status
// record and the progress callback that its callers fill and read.
//
// The blocks keep the data offsets that the attendant writes. Their pointer
// slots are 8 bytes wide and 8-aligned (x86-64 pointers), so the callback and
// context slots sit 12 bytes later than a 4-byte layout would put them and
// both blocks are 20 bytes longer; the header pointer of the send block keeps
// its offset. Callers fill the blocks through the fields, never by raw
// offsets.
#pragma once

#include <windows.h>

#include <cstddef>

#define ORBFAX_API extern "C" __attribute__((visibility("default")))

class CStringArray;
class CMapStringToString;

// ---------------------------------------------------------------------------
// Results: 0 success, everything else a failure (never -4, which the
// attendant keeps for an abort from its screen).
enum {
    FAXE_OK = 0,
    FAXE_PARAM = 1,         // a bad block, folder, path, number or pointer
    FAXE_COMM = 2,          // not a comm handle, or an I/O error on it
    FAXE_NOMODEM = 3,       // no "OK", or no audio mode
    FAXE_NOFAX = 4,         // the modem has no fax capability
    FAXE_BUSY = 5,          // BUSY on the dial
    FAXE_NOANSWER = 6,      // NO CARRIER, NO ANSWER or NO DIALTONE on the dial
    FAXE_NOPEER = 7,        // no fax peer before T1
    FAXE_NEGOTIATION = 8,   // phase B failed
    FAXE_TRANSFER = 9,      // page retransmission limit reached
    FAXE_DISCONNECT = 10,   // the far end left during the transfer
    FAXE_FILE = 11,         // an input file unusable, or the output not written
    FAXE_ABORTED = 12,      // the caller's abort request was honoured
    FAXE_INTERNAL = 13,     // anything else
};

// ---------------------------------------------------------------------------
// Line states (the status record's line-state index and the callback's first
// argument). Only those marked * are ever reported.
enum {
    LS_IDLE = 0,
    LS_INIT = 1,                // * at the start
    LS_CALLING_DIALING = 2,     // * before the dial
    LS_RINGING = 3,
    LS_CONNECTED_VOICE = 4,
    LS_CONNECTED_FAX = 5,       // * the first frame from the far fax
    LS_CONNECTED_DATA = 6,
    LS_TX_PHASE_B = 7,          // * negotiation (send)
    LS_TX_PHASE_C = 8,          // * page data (send), with progress
    LS_TX_TRAINING = 9,
    LS_TX_PHASE_D = 10,         // * after each page (send)
    LS_TX_DISCONNECT = 11,      // * end of the call (send)
    LS_RX_WAITCALL = 12,
    LS_RX_ANSWERCALL = 13,      // * before answering an offered call
    LS_RX_CREATE_RX_FILE = 14,
    LS_RX_PHASE_B = 15,         // * negotiation (receive)
    LS_RX_PHASE_C = 16,         // * page data (receive), with progress
    LS_RX_TRAINING = 17,
    LS_RX_PHASE_D = 18,         // * after each page (receive)
    LS_RX_DISCONNECT = 19,      // * end of the call (receive)
    LS_OFF_HOOK = 20,
    LS_TURNAROUND = 21,
    LS_RESETTING = 22,
    LS_HOLDUP = 23,
    LS_ABORT_OPERATION = 24,    // * the abort request was taken
    LS_ERROR_OCCURED = 25,      // * a failure before the end of the call
    LS_ERROR_NO_LINE = 26,
    LS_DELETE = 27,
    LS_DISABLE = 28,
    LS_SHUTDOWN = 29,
    LS_NOLINEOBJ = 30,
    LS_COUNT = 31,
};

inline constexpr const char* kOrbFaxLineStateNames[LS_COUNT] = {
    "LS_IDLE",          "LS_INIT",           "LS_CALLING_DIALING", "LS_RINGING",
    "LS_CONNECTED_VOICE", "LS_CONNECTED_FAX", "LS_CONNECTED_DATA",  "LS_TX_PHASE_B",
    "LS_TX_PHASE_C",    "LS_TX_TRAINING",    "LS_TX_PHASE_D",      "LS_TX_DISCONNECT",
    "LS_RX_WAITCALL",   "LS_RX_ANSWERCALL",  "LS_RX_CREATE_RX_FILE", "LS_RX_PHASE_B",
    "LS_RX_PHASE_C",    "LS_RX_TRAINING",    "LS_RX_PHASE_D",      "LS_RX_DISCONNECT",
    "LS_OFF_HOOK",      "LS_TURNAROUND",     "LS_RESETTING",       "LS_HOLDUP",
    "LS_ABORT_OPERATION", "LS_ERROR_OCCURED", "LS_ERROR_NO_LINE",  "LS_DELETE",
    "LS_DISABLE",       "LS_SHUTDOWN",       "LS_NOLINEOBJ",
};

// ---------------------------------------------------------------------------
// The fax-modem configuration of a line (584 bytes). The phone program
// stores it with the line; the attendant copies it into the blocks and
// writes the cover flag and the station id. A block with a wrong magic,
// version or size (or all zero) stands for the defaults.
#define ORBFAX_CONFIG_SIZE 584
#define ORBFAX_CONFIG_MAGIC 0x4658544Eu  // "NTXF" in file order
#define ORBFAX_CONFIG_VERSION 1u

enum {
    ORBFAX_CAP_AUDIO = 0x01,  // the modem has the fax audio mode
    ORBFAX_CAP_ECM = 0x02,
    ORBFAX_CAP_V17 = 0x04,
};
enum {
    ORBFAX_OPT_FINE = 0x01,         // send fine resolution when the page has it
    ORBFAX_OPT_HEADER_LINE = 0x02,  // stamp a header line on sent pages
    ORBFAX_OPT_ECM = 0x04,          // use error correction
};
enum {
    ORBFAX_COVER_NONE = 1,   // no cover page
    ORBFAX_COVER_FIRST = 2,  // the first file is a cover page
};

struct ORBFAX_CONFIG {
    DWORD magic;          // ORBFAX_CONFIG_MAGIC
    DWORD version;        // ORBFAX_CONFIG_VERSION
    DWORD size;           // ORBFAX_CONFIG_SIZE
    DWORD coverFlag;      // ORBFAX_COVER_*
    DWORD capabilities;   // ORBFAX_CAP_*
    DWORD maxBitRate;     // 14400
    DWORD minBitRate;     // 2400
    DWORD options;        // ORBFAX_OPT_*
    DWORD retriesPerPage; // 2
    DWORD t1Ms;           // 35000
    char modemId[60];     // the modem's identity line
    char stationId[21];   // local station id, at most 20 printable characters
    BYTE reserved[463];
};
static_assert(sizeof(ORBFAX_CONFIG) == ORBFAX_CONFIG_SIZE);
static_assert(offsetof(ORBFAX_CONFIG, magic) == 0);
static_assert(offsetof(ORBFAX_CONFIG, version) == 4);
static_assert(offsetof(ORBFAX_CONFIG, size) == 8);
static_assert(offsetof(ORBFAX_CONFIG, coverFlag) == 12);
static_assert(offsetof(ORBFAX_CONFIG, capabilities) == 16);
static_assert(offsetof(ORBFAX_CONFIG, maxBitRate) == 20);
static_assert(offsetof(ORBFAX_CONFIG, minBitRate) == 24);
static_assert(offsetof(ORBFAX_CONFIG, options) == 28);
static_assert(offsetof(ORBFAX_CONFIG, retriesPerPage) == 32);
static_assert(offsetof(ORBFAX_CONFIG, t1Ms) == 36);
static_assert(offsetof(ORBFAX_CONFIG, modemId) == 40);
static_assert(offsetof(ORBFAX_CONFIG, stationId) == 100);
static_assert(offsetof(ORBFAX_CONFIG, reserved) == 121);

// ---------------------------------------------------------------------------
// The status record (1368 bytes), owned by the library: zeroed when a call
// starts and passed to every callback.
#define ORBFAX_STATUS_SIZE 1368

struct ORBFAX_STATUS {
    BYTE reserved0[748];
    char remoteId[21];             // far end's TSI/CSI: printable ASCII, trimmed
    BYTE reserved1[531];
    DWORD lineState;               // LS_*
    BYTE reserved2[28];
    DWORD page;                    // current page, from 1
    volatile DWORD abortRequest;   // the callback writes 1 to abort
    DWORD t30Code;                 // last T.30 completion code
    DWORD bitRate;                 // negotiated bit rate
    DWORD reserved3;
    DWORD progressTotal;           // send: the page's compressed bytes; receive: 0
    DWORD progressCount;           // page bytes moved so far (estimated)
    WORD pages;                    // send: all pages; receive: pages so far
    BYTE reserved4[6];
};
static_assert(sizeof(ORBFAX_STATUS) == ORBFAX_STATUS_SIZE);
static_assert(offsetof(ORBFAX_STATUS, remoteId) == 748);
static_assert(offsetof(ORBFAX_STATUS, lineState) == 1300);
static_assert(offsetof(ORBFAX_STATUS, page) == 1332);
static_assert(offsetof(ORBFAX_STATUS, abortRequest) == 1336);
static_assert(offsetof(ORBFAX_STATUS, t30Code) == 1340);
static_assert(offsetof(ORBFAX_STATUS, bitRate) == 1344);
static_assert(offsetof(ORBFAX_STATUS, progressTotal) == 1352);
static_assert(offsetof(ORBFAX_STATUS, progressCount) == 1356);
static_assert(offsetof(ORBFAX_STATUS, pages) == 1360);

// The progress callback, called on the calling thread at every line-state
// change and, during page data, every 250 ms of line audio. `status` is the
// ORBFAX_STATUS record.
typedef void (*ORBFAX_CALLBACK)(DWORD lineState, DWORD page, DWORD progress, DWORD total, DWORD pages,
                                DWORD reserved, void* context, BYTE* status);

// ---------------------------------------------------------------------------
// Receive block (3032 bytes), zeroed by the caller.
#define ORBFAX_RX_BLOCK_SIZE 3032

struct ORBFAX_RX_BLOCK {
    char path[260];            // in: the folder; out: the received DCX's full path
    BYTE reserved0[20];
    char folder[260];          // the same folder (used when `path` is empty)
    BYTE reserved1[368];
    ORBFAX_CONFIG config;      // the line's configuration
    BYTE reserved2[1524];
    ORBFAX_CALLBACK callback;  // may be NULL
    void* context;             // handed to the callback
};
static_assert(sizeof(ORBFAX_RX_BLOCK) == ORBFAX_RX_BLOCK_SIZE);
static_assert(offsetof(ORBFAX_RX_BLOCK, path) == 0);
static_assert(offsetof(ORBFAX_RX_BLOCK, folder) == 280);
static_assert(offsetof(ORBFAX_RX_BLOCK, config) == 908);
static_assert(offsetof(ORBFAX_RX_BLOCK, config) + offsetof(ORBFAX_CONFIG, stationId) == 1008);
static_assert(offsetof(ORBFAX_RX_BLOCK, callback) == 3016 && offsetof(ORBFAX_RX_BLOCK, callback) % 8 == 0);
static_assert(offsetof(ORBFAX_RX_BLOCK, context) == 3024 && offsetof(ORBFAX_RX_BLOCK, context) % 8 == 0);

// The cover data of a send (owned by the caller while the send runs). Every
// pointer may be NULL; at most 256 bytes of each text are read.
struct ORBFAX_HEADER {
    const char* coverText[4];
    const CMapStringToString* fields;  // "<<sn>>", "<<si>>", "<<rn>>", "<<rf>>", ...
};

// Send block (3552 bytes), zeroed by the caller.
#define ORBFAX_TX_BLOCK_SIZE 3552

struct ORBFAX_TX_BLOCK {
    char number[128];              // dialable number; empty: send on the connected call
    BYTE reserved0[1300];
    ORBFAX_CONFIG config;          // the line's configuration (cover flag at +12)
    BYTE reserved1[4];
    char jobNumber[112];           // the number again (jobs; informational)
    const ORBFAX_HEADER* header;   // cover data or NULL
    BYTE reserved2[1400];
    ORBFAX_CALLBACK callback;      // may be NULL
    void* context;                 // handed to the callback
};
static_assert(sizeof(ORBFAX_TX_BLOCK) == ORBFAX_TX_BLOCK_SIZE);
static_assert(offsetof(ORBFAX_TX_BLOCK, number) == 0);
static_assert(offsetof(ORBFAX_TX_BLOCK, config) == 1428);
static_assert(offsetof(ORBFAX_TX_BLOCK, config) + offsetof(ORBFAX_CONFIG, coverFlag) == 1440);
static_assert(offsetof(ORBFAX_TX_BLOCK, config) + offsetof(ORBFAX_CONFIG, stationId) == 1528);
static_assert(offsetof(ORBFAX_TX_BLOCK, jobNumber) == 2016);
static_assert(offsetof(ORBFAX_TX_BLOCK, header) == 2128 && offsetof(ORBFAX_TX_BLOCK, header) % 8 == 0);
static_assert(offsetof(ORBFAX_TX_BLOCK, callback) == 3536 && offsetof(ORBFAX_TX_BLOCK, callback) % 8 == 0);
static_assert(offsetof(ORBFAX_TX_BLOCK, context) == 3544 && offsetof(ORBFAX_TX_BLOCK, context) % 8 == 0);

// ---------------------------------------------------------------------------
// Probes the modem behind a data call's comm handle (ATZ, ATE0, ATI3,
// AT#PCM=?) and answers its configuration: 0 with *ppCfg pointing at a
// block of this thread (valid until the thread's next call) and *pcb = 584;
// FAXE_PARAM for missing out pointers, FAXE_COMM for a handle that is not a
// comm handle, FAXE_NOMODEM when the modem does not answer, FAXE_NOFAX when
// it has no fax audio mode.
ORBFAX_API int TapiGetFaxModemConfiguration(HANDLE hComm, LPVOID* ppCfg, DWORD* pcb);

// Receives one fax on the call behind hComm (answering it when it is still
// offered) into a new DCX file in the block's folder, whose path it writes
// back at `path`. 0 when at least one page came.
ORBFAX_API int TapiReceiveFax(HANDLE hComm, BYTE* rx);

// Sends the files (DCX or TIFF, in list order) as one fax, dialling the
// block's number or, when it is empty, on the connected call. 0 when every
// page was confirmed.
ORBFAX_API int TapiSendFaxMultiFiles(HANDLE hComm, BYTE* tx, CStringArray* files);
