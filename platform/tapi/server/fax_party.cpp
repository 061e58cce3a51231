/*
 * Runs one end of a fax call on spandsp's T.30 engine, and separately listens for a fax machine's
 * calling tone. FaxTerminal::Frame takes the audio heard and gives back the audio to send; during
 * those calls spandsp calls the FaxHooks functions, which update the record. A normal end, an
 * abort and a far-end hang-up all meet in finish(), which closes the record once and starts a
 * short drain, after which Done() turns true.
 */
#include "fax_party.h"

#include <spandsp.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

namespace ntx::tapi {

namespace {

// With 20 ms frames of 160 samples this is 25 frames: Frame still sends engine audio for 24 of
// them, and the 25th brings drain_ to 0 and is silent.
constexpr long kDrainSamples = 8000 / 2;  // half a second of the last signals after the end
constexpr int kMaxSendPages = 64;

// Returning 1 tells libtiff that the message is handled, so it does not go on to the library's
// global handler.
int QuietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

struct FaxHooks {
    static int PhaseD(t30_state_t*, void* user, int) {
        auto* t = static_cast<FaxTerminal*>(user);
        t30_stats_t s{};
        t30_get_transfer_statistics(fax_get_t30_state(t->fax_), &s);
        t->record_.pages = uint32_t(t->sending_ ? s.pages_tx : s.pages_rx);
        t->takeRemote();
        // Only a mark is set, because this runs inside fax_rx or fax_tx; Frame ends the session
        // once both have returned. With abortAfter 2 the mark comes at the second page.
        if (t->settings_.abortAfter && t->record_.pages >= t->settings_.abortAfter) t->abortPending_ = true;
        return T30_ERR_OK;
    }
    static int PhaseB(t30_state_t*, void* user, int) {
        static_cast<FaxTerminal*>(user)->takeRemote();
        return T30_ERR_OK;
    }
    static void PhaseE(t30_state_t*, void* user, int completion) { static_cast<FaxTerminal*>(user)->finish(completion); }
    static void Tone(void* user, int code, int, int) {
        // heard_ is set here but never cleared, so a later code does not undo a detection.
        if (code == MODEM_CONNECT_TONES_FAX_CNG) static_cast<CngDetector*>(user)->heard_ = true;
    }
};

// Unprintable characters go first, then the outer spaces, then what exceeds 20 characters: " AB\tC
// " becomes "ABC". If only spaces are left the result is empty, which the FaxTerminal constructor
// takes as no id to send.
std::string CleanFaxId(const std::string& text) {
    std::string s;
    for (char c : text)
        if (c >= 0x20 && c < 0x7F) s += c;
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    s = s.substr(b, s.find_last_not_of(' ') - b + 1);
    if (s.size() > 20) s.resize(20);
    return s;
}

bool CheckSendTiff(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) return fail("out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(opts, &QuietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, &QuietTiff, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 16 << 20);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!t) return fail("not a readable TIFF");
    int pages = 0;
    bool good = true;
    std::string why;
    // The first bad page ends the loop, so `why` holds the reason for that page. Pages are counted
    // only after their format and size pass, and the 65th fails the file.
    do {
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1;
        // Both tags default to 1 in TIFF, so a page that leaves them out still counts as black and
        // white.
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
            good = false, why = "a page without its size";
        else if (bps != 1 || spp != 1)
            good = false, why = "a page that is not black and white";
        else if (w != 1728 && w != 2048 && w != 2432)
            good = false, why = "a page that is not of a fax width (1728, 2048 or 2432)";
        else if (h == 0 || h > 16384)
            good = false, why = "a page of no or too many lines";
        else if (++pages > kMaxSendPages)
            good = false, why = "more than 64 pages";
    } while (good && TIFFReadDirectory(t));
    TIFFClose(t);
    return good ? true : fail(why);
}

// A failed fax_init leaves fax_ null: ok() is then false, Frame gives silence and HungUp does
// nothing. The handlers get `this` as their user pointer, so the object must stay at its address
// while fax_ lives.
FaxTerminal::FaxTerminal(bool calling, const std::string& sendTiff, const std::string& rxTiff,
                         const FaxSettings& settings, FaxRecord record)
    : settings_(settings), record_(std::move(record)), sending_(!sendTiff.empty()) {
    record_.tiff = sending_ ? sendTiff : rxTiff;
    fax_ = fax_init(nullptr, calling ? 1 : 0);
    if (!fax_) return;
    fax_set_transmit_on_idle(fax_, 1);
    t30_state_t* t30 = fax_get_t30_state(fax_);
    std::string id = CleanFaxId(settings_.tsi);
    if (!id.empty()) t30_set_tx_ident(t30, id.c_str());
    t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
    t30_set_ecm_capability(t30, settings_.ecm ? 1 : 0);
    // T.6 coding has no means to recover from a damaged line, so it is offered only together with
    // error correction.
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION |
                                            (settings_.ecm ? T30_SUPPORT_T6_COMPRESSION : 0));
    t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION |
                                           (settings_.fine ? T30_SUPPORT_FINE_RESOLUTION | T30_SUPPORT_R8_RESOLUTION : 0));
    t30_set_supported_image_sizes(t30, T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_UNLIMITED_LENGTH | T30_SUPPORT_A4_LENGTH |
                                           T30_SUPPORT_US_LETTER_LENGTH | T30_SUPPORT_US_LEGAL_LENGTH |
                                           T30_SUPPORT_B4_LENGTH);
    if (sending_) t30_set_tx_file(t30, sendTiff.c_str(), -1, -1);
    else t30_set_rx_file(t30, rxTiff.c_str(), -1);
    t30_set_phase_b_handler(t30, &FaxHooks::PhaseB, this);
    t30_set_phase_d_handler(t30, &FaxHooks::PhaseD, this);
    t30_set_phase_e_handler(t30, &FaxHooks::PhaseE, this);
}

FaxTerminal::~FaxTerminal() {
    if (fax_) fax_free(fax_);
}

void FaxTerminal::Frame(const int16_t* heard, int16_t* says, size_t n) {
    // Silence is written first, so each early return below still leaves a full frame in `says`.
    std::memset(says, 0, n * sizeof(int16_t));
    if (!fax_) return;
    if (done_) {
        drain_ -= long(n);
        if (drain_ > 0) fax_tx(fax_, says, int(n));
        return;
    }
    // The heard samples go in before the reply is made, so a change of phase they cause can
    // already shape this frame's output.
    fax_rx(fax_, const_cast<int16_t*>(heard), int(n));
    int m = fax_tx(fax_, says, int(n));
    if (m < int(n)) std::memset(says + m, 0, (n - size_t(m)) * sizeof(int16_t));
    if (abortPending_ && !done_) {
        // The party hangs up in the middle of the call.
        record_.aborted = true;
        abortPending_ = false;
        t30_terminate(fax_get_t30_state(fax_));
        // t30_terminate may itself have led to PhaseE, which closes the record; this covers the
        // case where it did not.
        if (!done_) finish(T30_ERR_CALLDROPPED);
        // This must follow finish(), which loads the drain: an aborting party leaves at once, not
        // half a second later.
        drain_ = 0;
    }
}

void FaxTerminal::HungUp() {
    if (!fax_ || done_) return;
    t30_terminate(fax_get_t30_state(fax_));
    if (!done_) finish(T30_ERR_CALLDROPPED);
}

// The first completion code wins, since later calls return at once. Needs a non-null fax_, because
// the page counts and the remote id are read from the engine a last time.
void FaxTerminal::finish(int completion) {
    if (done_) return;
    done_ = true;
    drain_ = kDrainSamples;
    t30_stats_t s{};
    t30_get_transfer_statistics(fax_get_t30_state(fax_), &s);
    record_.pages = uint32_t(sending_ ? s.pages_tx : s.pages_rx);
    takeRemote();
    record_.completion = completion;
    const char* text = t30_completion_code_to_str(completion);
    record_.result.clear();
    for (const char* p = text ? text : ""; *p && record_.result.size() < 80; ++p)
        if (*p >= 0x20 && *p < 0x7F) record_.result += *p;
}

// An empty id leaves remoteId as it was, so an id taken in an earlier phase is not lost.
void FaxTerminal::takeRemote() {
    const char* id = t30_get_rx_ident(fax_get_t30_state(fax_));
    if (id && *id) record_.remoteId = CleanFaxId(std::string(id, strnlen(id, 64)));
}

CngDetector::CngDetector() { rx_ = modem_connect_tones_rx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG, &FaxHooks::Tone, this); }

CngDetector::~CngDetector() {
    if (rx_) modem_connect_tones_rx_free(rx_);
}

void CngDetector::Feed(const int16_t* samples, size_t n) {
    if (rx_ && !heard_) modem_connect_tones_rx(rx_, samples, int(n));
    // Asks the detector directly as well, in case the samples just fed did not lead to a call of
    // Tone. Without a detector heard_ stays false.
    if (rx_ && !heard_ && modem_connect_tones_rx_get(rx_) == MODEM_CONNECT_TONES_FAX_CNG) heard_ = true;
}

}  // namespace ntx::tapi
