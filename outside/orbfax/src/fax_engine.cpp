/*
 * Probes a fax modem and receives or sends one fax over its comm handle. Both directions check the
 * caller's block, normalise its configuration, bring the modem to command mode, answer or dial if
 * needed, and then share RunSession, which switches to audio and lets FaxCall pump samples between
 * the line and spandsp's T.30 terminal. The terminal calls back into FaxCall, which keeps the
 * status record and reports to the caller. Pages pass through a TIFF in a private folder: built
 * before dialling when sending, turned into a DCX after the call when receiving.
 */
#include "fax_engine.h"

#include "fax_image.h"
#include "fax_line.h"

#include <afx.h>
#include <ntx_kernel_ext.h>
#include <spandsp.h>
#include <winbase_comm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbfax {

namespace {

// Session limits are counted in audio samples and not by a clock, so they follow the audio that
// was really moved.
constexpr int kSamplesPerMs = kSampleRate / 1000;
constexpr int kProgressSamples = 250 * kSamplesPerMs;       // a progress report
constexpr long long kPageSamples = 10LL * 60 * kSampleRate;  // one page at most
constexpr int kDrainSamples = 500 * kSamplesPerMs;          // the last frames after the end
constexpr DWORD kDtrDropMs = 200;
constexpr size_t kMaxDialChars = 60;
constexpr size_t kMaxHeaderText = 256;
constexpr size_t kMaxHeaderLine = 50;

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (not below
// 0x7F).
bool Printable(char c) { return c >= 0x20 && c < 0x7F; }

// ---------------------------------------------------------------------------
// The private folder of one call (0700), removed with everything in it.
class PrivateFolder {
public:
    bool create() {
        char base[MAX_PATH];
        DWORD n = ::GetTempPath(sizeof base, base);
        // GetTempPath answers 0 on failure and the needed size when the buffer is too small; both
        // cases fall back to /tmp/.
        std::string dir = (n > 0 && n < sizeof base) ? std::string(base, n) : std::string("/tmp/");
        if (dir.empty() || dir.back() != '/') dir += '/';
        std::string pattern = dir + "orbfax-XXXXXX";
        if (!::mkdtemp(pattern.data())) return false;  // mkdtemp makes it 0700
        // Set only once the folder exists, so after a failed create the destructor has nothing to
        // remove.
        m_path = pattern;
        return true;
    }
    // Unlinks the entries directly inside and does not descend into subfolders; rmdir works only
    // on an empty folder, so it comes last.
    ~PrivateFolder() {
        if (m_path.empty()) return;
        if (DIR* d = ::opendir(m_path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                ::unlink((m_path + "/" + e->d_name).c_str());
            }
            ::closedir(d);
        }
        ::rmdir(m_path.c_str());
    }
    std::string file(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// ---------------------------------------------------------------------------
// Results of the modem dialogue.
int StartLine(FaxLine& line) {
    // WaitWord's answer is compared with positions in the word list: 0 is "OK" here, and anything
    // else but an I/O error, a timeout included, counts as no modem. Echo is switched off first so
    // that later replies are not mixed with the commands.
    if (!line.Setup() || !line.Purge()) return FAXE_COMM;
    for (const char* cmd : {"ATE0", "AT"}) {
        if (!line.Command(cmd)) return FAXE_COMM;
        int r = line.WaitWord({"OK", "ERROR"}, kReplyMs);
        if (r == FaxLine::kIoError) return FAXE_COMM;
        if (r != 0) return FAXE_NOMODEM;
    }
    return FAXE_OK;
}

int EnterAudio(FaxLine& line) {
    if (!line.Command("AT#PCM")) return FAXE_COMM;
    // Only "CONNECT", at position 0, means that the line now carries audio; afterwards it is no
    // longer read as text replies.
    int r = line.WaitWord({"CONNECT", "ERROR", "NO CARRIER"}, kConnectMs);
    if (r == FaxLine::kIoError) return FAXE_COMM;
    if (r != 0) return FAXE_NOMODEM;
    return FAXE_OK;
}

// Accepts up to 60 characters from a fixed set and sets the length only on success. An empty
// string is valid with length 0, which SendFax takes as "do not dial". Keeping out ';' and control
// characters matters because the number is pasted into an ATD command, where they could end it
// early.
bool ValidDialString(const char* number, size_t* length) {
    size_t n = 0;
    // Reads one character past the limit at most: a 61-character number stops with n = 61 and is
    // refused below.
    for (; n < kMaxDialChars + 1 && number[n]; ++n) {
        char c = number[n];
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#' || c == ',' || c == 'W' ||
                  c == 'w' || c == 'T' || c == 'P' || c == '@' || c == '!' || c == ' ' || c == '-' || c == '(' ||
                  c == ')' || c == '+';
        if (!ok) return false;
    }
    if (n > kMaxDialChars) return false;
    *length = n;
    return true;
}

// The fields of the header line: "<<sn>> (<<si>>)", printable, at most 50.
std::string HeaderLine(const ORBFAX_HEADER* header) {
    if (!header || !header->fields) return std::string();
    // A missing key gives an empty text, and a long value is cut at 256 bytes.
    auto field = [&](const char* key) {
        CString value;
        if (!header->fields->Lookup(key, value)) return std::string();
        const char* p = value;
        size_t n = ::strnlen(p, kMaxHeaderText);
        return std::string(p, n);
    };
    std::string sn = field("<<sn>>"), si = field("<<si>>");
    // "Ann" and "123" give "Ann (123)"; without the second field the line is just "Ann".
    std::string text = si.empty() ? sn : sn + " (" + si + ")";
    std::string out;
    for (char c : text)
        if (Printable(c) && out.size() < kMaxHeaderLine) out += c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// ---------------------------------------------------------------------------
// One fax call on spandsp's T.30 terminal over the modem's audio.
class FaxCall {
public:
    // Keeps a reference to the line, which must outlive the call. The status record is zeroed
    // here, before the first callback can see it.
    FaxCall(FaxLine& line, bool sending, ORBFAX_CALLBACK callback, void* context)
        : m_line(line), m_sending(sending), m_callback(callback), m_context(context) {
        std::memset(&m_status, 0, sizeof m_status);
    }
    ~FaxCall() { release(); }
    // Frees the terminal, which closes its TIFF file.
    void release() {
        // May run twice, from RunSession and again from the destructor, so the pointer is cleared.
        // After it nothing may ask the terminal for statistics.
        if (m_fax) fax_free(m_fax);
        m_fax = nullptr;
    }

    ORBFAX_STATUS& status() { return m_status; }
    bool abortRequested() const { return m_status.abortRequest != 0; }
    // Before the audio: an abort asked for in a callback so far is taken.
    int abortedEarly() {
        // FAXE_OK is 0, so callers can write "if (int a = ...) return a" and carry on when no
        // abort was asked for.
        if (!abortRequested()) return FAXE_OK;
        emit(LS_ABORT_OPERATION);
        return FAXE_ABORTED;
    }

    // Stores the state before the callback, so the record and the first argument agree. A later
    // notify() repeats this state with newer progress figures.
    void emit(DWORD state) {
        m_status.lineState = state;
        notify();
    }
    void notify() {
        if (m_callback)
            m_callback(m_status.lineState, m_status.page, m_status.progressCount, m_status.progressTotal,
                       m_status.pages, 0, m_context, reinterpret_cast<BYTE*>(&m_status));
    }

    // Sets up the terminal; `tiff` is the file to send or to receive into.
    bool prepare(const ORBFAX_CONFIG& cfg, const std::string& tiff, const std::vector<uint32_t>* pageBytes,
                 const std::string& headerLine) {
        // Only the pointer is kept, so the vector must live as long as the session; it is null
        // when receiving.
        m_pageBytes = pageBytes;
        m_t1Samples = static_cast<long long>(cfg.t1Ms) * kSamplesPerMs;
        m_minBitRate = cfg.minBitRate;
        m_fax = fax_init(nullptr, m_sending ? 1 : 0);
        if (!m_fax) return false;
        // Keeps fax_tx producing silence while the terminal has nothing to say, so audio goes out
        // without gaps.
        fax_set_transmit_on_idle(m_fax, 1);
        t30_state_t* t30 = fax_get_t30_state(m_fax);
        std::string id = CleanStationId(cfg.stationId, sizeof cfg.stationId);
        if (!id.empty()) t30_set_tx_ident(t30, id.c_str());
        // The modems up to the configured rate: V.27ter (4800) always, V.29
        // (9600), V.17 (14400). The minimum is checked when page data starts.
        int modems = T30_SUPPORT_V27TER;
        // A limit of 9600 passes this test but not the next one, giving V.27ter and V.29. 14400
        // adds V.17 only if the modem has that capability, and anything below 7200 leaves V.27ter
        // alone.
        if (cfg.maxBitRate >= 7200) modems |= T30_SUPPORT_V29;
        if (cfg.maxBitRate >= 12000 && (cfg.capabilities & ORBFAX_CAP_V17)) modems |= T30_SUPPORT_V17;
        t30_set_supported_modems(t30, modems);
        // Error correction needs both the caller's option and the modem's capability.
        t30_set_ecm_capability(t30, (cfg.options & ORBFAX_OPT_ECM) && (cfg.capabilities & ORBFAX_CAP_ECM) ? 1 : 0);
        t30_set_supported_compressions(
            t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION | T30_SUPPORT_T6_COMPRESSION);
        t30_set_supported_resolutions(t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_FINE_RESOLUTION |
                                               T30_SUPPORT_R8_RESOLUTION);
        t30_set_supported_image_sizes(t30, T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_UNLIMITED_LENGTH |
                                               T30_SUPPORT_A4_LENGTH | T30_SUPPORT_US_LETTER_LENGTH |
                                               T30_SUPPORT_US_LEGAL_LENGTH | T30_SUPPORT_B4_LENGTH);
        if (m_sending) {
            // The two -1 values set no first or last page, so the whole file is sent.
            t30_set_tx_file(t30, tiff.c_str(), -1, -1);
            if (!headerLine.empty()) t30_set_tx_page_header_info(t30, headerLine.c_str());
        } else {
            t30_set_rx_file(t30, tiff.c_str(), -1);
        }
        // The handlers get this object as their user pointer, so it must stay at its address until
        // release(). They run on the calling thread, from inside the terminal calls made by run()
        // and stop().
        t30_set_phase_b_handler(t30, &FaxCall::OnPhaseB, this);
        t30_set_phase_d_handler(t30, &FaxCall::OnPhaseD, this);
        t30_set_phase_e_handler(t30, &FaxCall::OnPhaseE, this);
        t30_set_real_time_frame_handler(t30, &FaxCall::OnFrame, this);
        return true;
    }

    // The audio loop, until phase E, an abort, a hang-up or a bound.
    int run() {
        int16_t rx[kBlockSamples];
        int16_t tx[kBlockSamples];
        int drain = kDrainSamples;  // the last frames still go out after phase E
        for (;;) {
            if (m_phaseE && drain <= 0) break;
            if (abortRequested() && !m_phaseE) return stop(FAXE_ABORTED, LS_ABORT_OPERATION);
            // A lost carrier after phase E is harmless to the outcome: stop() then returns the
            // result already recorded.
            if (!m_line.Carrier()) return stop(FAXE_DISCONNECT, LS_ERROR_OCCURED);
            int n = m_line.ReadAudio(rx, kBlockSamples);
            if (n == -1) return stop(FAXE_COMM, LS_ERROR_OCCURED);
            // Zero or any other negative count is taken as the far end having gone, as distinct
            // from -1, an I/O error.
            if (n <= 0) return stop(FAXE_DISCONNECT, LS_ERROR_OCCURED);
            fax_rx(m_fax, rx, n);
            int m = fax_tx(m_fax, tx, n);
            // A short block is filled up with silence so that exactly n samples go out.
            if (m < n) std::memset(tx + m, 0, sizeof(int16_t) * static_cast<size_t>(n - m));
            if (!m_line.WriteAudio(tx, n)) return stop(FAXE_COMM, LS_ERROR_OCCURED);
            m_samples += n;
            // Handled after fax_rx and fax_tx have returned, because only then has the terminal
            // taken the frame and updated its bit rate and page count.
            if (m_startPending && !m_phaseE) {
                m_startPending = false;
                // Page data below the configured rate is a failed negotiation.
                const int rate = stats().bit_rate;
                // With a minimum of 9600, a negotiated 7200 ends the call here. A rate of 0 is let
                // through, as it tells nothing yet.
                if (rate > 0 && static_cast<DWORD>(rate) < m_minBitRate) return stop(FAXE_NEGOTIATION, LS_ERROR_OCCURED);
                startPage();
            }
            // From here only the drain counts down; the T1 and page limits below no longer apply.
            if (m_phaseE) {
                drain -= n;
                continue;
            }
            // T1 runs from the start of the audio and stops mattering once OnFrame has seen a
            // first frame.
            if (!m_sawPeer && m_samples > m_t1Samples) return stop(FAXE_NOPEER, LS_ERROR_OCCURED);
            if (m_inPhaseC) {
                if (m_samples - m_phaseCStart > kPageSamples) return stop(FAXE_TRANSFER, LS_ERROR_OCCURED);
                if (m_samples - m_lastReport >= kProgressSamples) {
                    updateProgress();
                    m_lastReport = m_samples;
                    notify();
                }
            }
        }
        return result();
    }

    // Ends the call early (the file is closed, the pages so far counted)
    // and reports `state`; after phase E the call's own result stands.
    int stop(int code, DWORD state) {
        // Whatever happens during the drain cannot replace the completion code of a finished
        // session.
        if (m_phaseE) return result();
        // A sender whose every page was confirmed is done, even when the far
        // end hangs up before our own end of the call.
        const t30_stats_t s = stats();
        // An abort is left out, so it is reported as such even when every page was confirmed.
        if (m_sending && state != LS_ABORT_OPERATION && m_pageBytes &&
            s.pages_tx >= static_cast<int>(m_pageBytes->size())) {
            t30_terminate(fax_get_t30_state(m_fax));
            m_pagesDone = s.pages_tx;
            // Terminating may already have run OnPhaseE, which reports the disconnect itself; this
            // line covers the case where it has not, so the state is reported once.
            if (!m_phaseE) emit(LS_TX_DISCONNECT);
            return FAXE_OK;
        }
        // Set before terminating, so that OnPhaseE still records the page count and completion
        // code but adds no disconnect state ahead of the one emitted here.
        m_quiet = true;
        t30_terminate(fax_get_t30_state(m_fax));
        emit(state);
        return code;
    }

    // Kept in a field of its own, so ReceiveFax can read it after the terminal was freed.
    int pagesDone() const { return m_pagesDone; }
    bool phaseE() const { return m_phaseE; }

private:
    // Turns the T.30 completion code into a FAXE_ result. Where the code alone does not settle it,
    // how far the call came does: no peer seen, no page data reached, or a break later on.
    int result() const {
        if (!m_phaseE) return FAXE_INTERNAL;
        int code = m_completion;
        if (code == T30_ERR_OK) {
            // A clean T.30 ending is not enough for a sender: with 2 of 3 pages confirmed the
            // answer is FAXE_TRANSFER.
            if (m_sending && m_pageBytes && m_pagesDone < static_cast<int>(m_pageBytes->size())) return FAXE_TRANSFER;
            return FAXE_OK;
        }
        switch (code) {
        case T30_ERR_FILEERROR:
        case T30_ERR_NOPAGE:
        case T30_ERR_BADTIFF:
        case T30_ERR_BADPAGE:
        case T30_ERR_BADTAG:
        case T30_ERR_BADTIFFHDR:
        case T30_ERR_NOMEM:
            return FAXE_FILE;
        case T30_ERR_CEDTONE:
        case T30_ERR_T0_EXPIRED:
        case T30_ERR_T1_EXPIRED:
            return FAXE_NOPEER;
        case T30_ERR_RETRYDCN:
        case T30_ERR_TX_BADPG:
        case T30_ERR_TX_ECMPHD:
        case T30_ERR_TX_INVALRSP:
        case T30_ERR_RX_ECMPHD:
        case T30_ERR_RX_INVALCMD:
            // The same codes can arise before or during the pages, so the first page start decides
            // between the two results.
            return m_reachedPhaseC ? FAXE_TRANSFER : FAXE_NEGOTIATION;
        default:
            break;
        }
        if (!m_sawPeer) return FAXE_NOPEER;
        if (!m_reachedPhaseC) return FAXE_NEGOTIATION;
        return FAXE_DISCONNECT;
    }

    t30_stats_t stats() const {
        t30_stats_t s{};
        t30_get_transfer_statistics(fax_get_t30_state(m_fax), &s);
        return s;
    }

    void updateProgress() {
        // An estimate from rate and time: 14400 bit/s for one second of audio gives 14400 / 8 =
        // 1800 bytes. The product is formed in 64 bits.
        const long long bytes = static_cast<long long>(m_status.bitRate) * (m_samples - m_phaseCStart) / kSampleRate / 8;
        DWORD count = bytes > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
        // Overhead on the line can push the estimate past the page's size, so it is capped where
        // the size is known. The next test keeps the count from going backwards within a page.
        if (m_status.progressTotal && count > m_status.progressTotal) count = m_status.progressTotal;
        if (count > m_status.progressCount) m_status.progressCount = count;
    }

    void takeRemoteId() {
        const char* id = t30_get_rx_ident(fax_get_t30_state(m_fax));
        // The cleaned id has at most 20 characters, so the 21-byte field, zeroed first, keeps its
        // terminating zero.
        std::string clean = id ? CleanStationId(id, ::strnlen(id, 64)) : std::string();
        std::memset(m_status.remoteId, 0, sizeof m_status.remoteId);
        std::memcpy(m_status.remoteId, clean.data(), clean.size());
    }

    void startPage() {
        t30_stats_t s = stats();
        const int done = m_sending ? s.pages_tx : s.pages_rx;
        // Counts from the pages already transferred: with one done this is page 2, and a sender's
        // total comes from entry 1 of the page sizes.
        m_status.page = static_cast<DWORD>(done + 1);
        m_status.bitRate = static_cast<DWORD>(s.bit_rate);
        m_status.progressCount = 0;
        m_status.progressTotal = 0;
        // Past the end of the list the total stays 0, which reads as unknown.
        if (m_sending && m_pageBytes && done < static_cast<int>(m_pageBytes->size()))
            m_status.progressTotal = (*m_pageBytes)[static_cast<size_t>(done)];
        m_inPhaseC = true;
        m_reachedPhaseC = true;
        m_phaseCStart = m_samples;
        m_lastReport = m_samples;
        emit(m_sending ? LS_TX_PHASE_C : LS_RX_PHASE_C);
    }

    void endPage() {
        // A sent page can be ended twice, by the outgoing end-of-page frame and again by OnPhaseD;
        // the second call does nothing.
        if (!m_inPhaseC) return;
        m_inPhaseC = false;
        updateProgress();
        // The estimate rarely lands on the exact size, so a sent page is closed at its full total.
        // When receiving the total is 0 and the estimate stands.
        if (m_status.progressTotal) m_status.progressCount = m_status.progressTotal;
    }

    static int OnPhaseB(t30_state_t*, void* user, int) {
        auto* self = static_cast<FaxCall*>(user);
        if (self->m_quiet) return T30_ERR_OK;
        self->takeRemoteId();
        self->emit(self->m_sending ? LS_TX_PHASE_B : LS_RX_PHASE_B);
        return T30_ERR_OK;
    }

    // Ends the page before taking the page count, so the report carries the final progress of the
    // page just finished.
    static int OnPhaseD(t30_state_t*, void* user, int result) {
        auto* self = static_cast<FaxCall*>(user);
        if (self->m_quiet) return T30_ERR_OK;
        self->endPage();
        t30_stats_t s = self->stats();
        self->m_pagesDone = self->m_sending ? s.pages_tx : s.pages_rx;
        if (!self->m_sending) self->m_status.pages = static_cast<WORD>(self->m_pagesDone);
        self->emit(self->m_sending ? LS_TX_PHASE_D : LS_RX_PHASE_D);
        return T30_ERR_OK;
    }

    static void OnPhaseE(t30_state_t*, void* user, int completion) {
        auto* self = static_cast<FaxCall*>(user);
        // Only the first completion counts; later ones would overwrite the result.
        if (self->m_phaseE) return;
        self->m_phaseE = true;
        self->m_completion = completion;
        self->m_status.t30Code = static_cast<DWORD>(completion);
        self->m_inPhaseC = false;
        t30_stats_t s = self->stats();
        self->m_pagesDone = self->m_sending ? s.pages_tx : s.pages_rx;
        if (!self->m_sending) self->m_status.pages = static_cast<WORD>(self->m_pagesDone);
        if (!self->m_quiet) self->emit(self->m_sending ? LS_TX_DISCONNECT : LS_RX_DISCONNECT);
    }

    // Follows the T.30 frames in both directions to learn when the peer appears and when a page
    // starts or ends. A page start is only flagged here, and run() acts on it after the terminal
    // is done with the frame.
    static void OnFrame(t30_state_t*, void* user, int incoming, const uint8_t* msg, int len) {
        auto* self = static_cast<FaxCall*>(user);
        // The third byte holds the frame type, so shorter frames tell nothing. The low bit is
        // masked off because T.30 lets it differ with the sending side.
        if (len < 3 || self->m_phaseE || self->m_quiet) return;
        const uint8_t fcf = msg[2] & 0xFE;
        if (incoming) {
            if (!self->m_sawPeer) {
                self->m_sawPeer = true;
                self->emit(LS_CONNECTED_FAX);
            }
            if (self->m_sending) {
                // The page starts once the terminal has taken the frame
                // (its page count moves on an MCF).
                if (fcf == T30_CFR) {
                    self->m_startPending = true;
                } else if (fcf == T30_MCF && self->m_morePages) {
                    // Cleared so that one "more pages" command starts one page; an MCF after the
                    // last page starts none.
                    self->m_morePages = false;
                    self->m_startPending = true;
                }
            } else if (fcf == T30_MPS || fcf == T30_EOP || fcf == T30_EOM) {
                self->m_morePages = fcf == T30_MPS;
            } else if (fcf == T30_PPS && len >= 4) {
                // With error correction the real end-of-page command is the fourth byte of PPS. A
                // PPS that only closes a block within the page therefore leaves the flag false.
                self->m_morePages = (msg[3] & 0xFE) == T30_MPS;
            }
        } else {
            if (self->m_sending) {
                if (fcf == T30_MPS || fcf == T30_EOP || fcf == T30_EOM) {
                    self->m_morePages = fcf == T30_MPS;
                    self->endPage();
                } else if (fcf == T30_PPS && len >= 4) {
                    const uint8_t last = msg[3] & 0xFE;
                    // Only a true page end stops the progress; a PPS between two blocks of the
                    // same page must not.
                    if (last == T30_MPS || last == T30_EOP || last == T30_EOM) {
                        self->m_morePages = last == T30_MPS;
                        self->endPage();
                    }
                }
            } else if (fcf == T30_CFR) {
                self->m_startPending = true;
            } else if (fcf == T30_MCF && self->m_morePages) {
                self->m_morePages = false;
                self->m_startPending = true;
            }
        }
    }

    FaxLine& m_line;
    const bool m_sending;
    ORBFAX_CALLBACK m_callback;
    void* m_context;
    ORBFAX_STATUS m_status;
    fax_state_t* m_fax = nullptr;
    const std::vector<uint32_t>* m_pageBytes = nullptr;
    long long m_t1Samples = 0;
    DWORD m_minBitRate = 0;
    // The session's clock: all samples moved so far, against which page start, last report and T1
    // are measured.
    long long m_samples = 0;
    long long m_phaseCStart = 0;
    long long m_lastReport = 0;
    bool m_sawPeer = false;
    bool m_inPhaseC = false;
    bool m_reachedPhaseC = false;
    bool m_morePages = false;
    bool m_startPending = false;
    bool m_phaseE = false;
    bool m_quiet = false;  // ended by us: no phase-E line state
    int m_completion = T30_ERR_OK;
    int m_pagesDone = 0;
};

// Reserves FAX%08X.DCX in `folder` (O_EXCL, counting up on a clash).
bool ReserveOutput(const std::string& folder, std::string* path) {
    // Starts at the NtxTime value and adds one per clash: if FAX5F000000.DCX exists,
    // FAX5F000001.DCX is tried, up to 4096 names.
    DWORD n = static_cast<DWORD>(::NtxTime(nullptr));
    for (int tries = 0; tries < 4096; ++tries, ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "FAX%08X.DCX", static_cast<unsigned>(n));
        std::string candidate = folder + name;
        if (candidate.size() >= MAX_PATH) return false;
        // O_EXCL creates and claims the name in one step, so two calls cannot get the same file.
        // The empty file stays in place for the caller to fill or remove.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            *path = candidate;
            return true;
        }
        // Only an existing name is worth another try; other errors would meet the next name too.
        if (errno != EEXIST) return false;
    }
    return false;
}

// The rest of a call whose line was placed (`r` FAXE_OK) or not (`r` the
// failure): the audio mode, the fax session and the DTR drop after it.
// Answers how the call ended.
int RunSession(FaxLine& line, FaxCall& call, int r, const ORBFAX_CONFIG& cfg, const std::string& tiff,
               const std::vector<uint32_t>* pageBytes, const std::string& header) {
    if (r == FAXE_OK) r = EnterAudio(line);
    if (r != FAXE_OK) {
        call.emit(LS_ERROR_OCCURED);
        return r;
    }
    if (!call.prepare(cfg, tiff, pageBytes, header)) {
        call.emit(LS_ERROR_OCCURED);
        // The modem is already in audio mode here, so DTR is dropped as after a session.
        line.PulseDtr(kDtrDropMs);
        return FAXE_INTERNAL;
    }
    r = call.run();
    // Closes the TIFF before the caller reads it and before the private folder is removed.
    call.release();
    line.PulseDtr(kDtrDropMs);
    return r;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
std::string CleanStationId(const char* text, size_t size) {
    // Bounded by size, so a field without a terminating zero is not read past its end.
    size_t n = ::strnlen(text, size);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // One unprintable byte voids the whole id; it is not skipped as in the header line.
        if (!Printable(text[i])) return std::string();
        s += text[i];
    }
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(' ');
    s = s.substr(b, e - b + 1);
    // Cut after trimming, so leading spaces do not use up the 20 characters.
    if (s.size() > 20) s.resize(20);
    return s;
}

void DefaultConfig(ORBFAX_CONFIG* cfg) {
    std::memset(cfg, 0, sizeof *cfg);
    cfg->magic = ORBFAX_CONFIG_MAGIC;
    cfg->version = ORBFAX_CONFIG_VERSION;
    cfg->size = ORBFAX_CONFIG_SIZE;
    cfg->coverFlag = ORBFAX_COVER_NONE;
    cfg->capabilities = ORBFAX_CAP_AUDIO | ORBFAX_CAP_ECM | ORBFAX_CAP_V17;
    cfg->maxBitRate = 14400;
    cfg->minBitRate = 2400;
    cfg->options = ORBFAX_OPT_HEADER_LINE | ORBFAX_OPT_ECM;
    cfg->retriesPerPage = 2;
    cfg->t1Ms = 35000;
}

// Answers a usable copy and leaves the caller's block alone. Out-of-range numbers fall back to
// defaults one by one, while a wrong magic, version or size replaces the whole block.
ORBFAX_CONFIG EffectiveConfig(const ORBFAX_CONFIG& given) {
    ORBFAX_CONFIG cfg;
    const bool valid = given.magic == ORBFAX_CONFIG_MAGIC && given.version == ORBFAX_CONFIG_VERSION &&
                       given.size == ORBFAX_CONFIG_SIZE;
    if (valid) {
        cfg = given;
        if (cfg.maxBitRate < 2400 || cfg.maxBitRate > 14400) cfg.maxBitRate = 14400;
        // Compared with the maximum just corrected, so the order matters: a maximum of 9600 with a
        // minimum of 14400 gives a minimum of 2400.
        if (cfg.minBitRate < 2400 || cfg.minBitRate > cfg.maxBitRate) cfg.minBitRate = 2400;
        if (cfg.t1Ms < 10000 || cfg.t1Ms > 120000) cfg.t1Ms = 35000;
        if (cfg.retriesPerPage > 10) cfg.retriesPerPage = 2;
        cfg.modemId[sizeof cfg.modemId - 1] = 0;
    } else {
        DefaultConfig(&cfg);
    }
    // Cover flag and station id come from the given block even when it is otherwise invalid, since
    // callers write these two into blocks that may be all zero.
    cfg.coverFlag = (given.coverFlag == ORBFAX_COVER_FIRST) ? ORBFAX_COVER_FIRST : ORBFAX_COVER_NONE;
    std::string id = CleanStationId(given.stationId, sizeof given.stationId);
    std::memset(cfg.stationId, 0, sizeof cfg.stationId);
    std::memcpy(cfg.stationId, id.data(), id.size());
    return cfg;
}

int ProbeModem(HANDLE hComm, ORBFAX_CONFIG* out) {
    FaxLine line(hComm);
    if (!line.Setup() || !line.Purge()) return FAXE_COMM;
    auto ask = [&](const char* cmd, std::vector<std::string>* lines) -> int {
        if (!line.Command(cmd)) return FaxLine::kIoError;
        return line.WaitWord({"OK", "ERROR"}, kReplyMs, lines);
    };
    int r = ask("ATZ", nullptr);
    if (r == FaxLine::kIoError) return FAXE_COMM;
    if (r != 0) return FAXE_NOMODEM;
    r = ask("ATE0", nullptr);
    if (r == FaxLine::kIoError) return FAXE_COMM;
    if (r != 0) return FAXE_NOMODEM;
    std::vector<std::string> identity;
    r = ask("ATI3", &identity);
    if (r == FaxLine::kIoError) return FAXE_COMM;
    // An "ERROR" to ATI3 is accepted, as the identity is only informative; silence still means no
    // modem.
    if (r == FaxLine::kTimeout) return FAXE_NOMODEM;
    r = ask("AT#PCM=?", nullptr);
    if (r == FaxLine::kIoError) return FAXE_COMM;
    if (r == FaxLine::kTimeout) return FAXE_NOMODEM;
    // The modem answered but refused the audio query, so it is present without fax ability. The
    // caller's block is written only after this last check.
    if (r != 0) return FAXE_NOFAX;

    DefaultConfig(out);
    out->capabilities = ORBFAX_CAP_AUDIO | ORBFAX_CAP_ECM | ORBFAX_CAP_V17;
    for (const std::string& text : identity) {
        // Takes the first usable line as the identity, up to 59 printable characters, which leaves
        // the zero from DefaultConfig at the end.
        if (text.empty() || text.compare(0, 2, "AT") == 0) continue;  // a late echo
        size_t k = 0;
        for (char c : text)
            if (Printable(c) && k < sizeof out->modemId - 1) out->modemId[k++] = c;
        break;
    }
    return FAXE_OK;
}

int ReceiveFax(HANDLE hComm, ORBFAX_RX_BLOCK* rx) {
    if (!rx) return FAXE_PARAM;
    // The folder: offset 0, else the copy at 280; it must be a directory.
    const char* given = rx->path[0] ? rx->path : rx->folder;
    const size_t len = ::strnlen(given, sizeof rx->path);
    // A length equal to the field's size means that no terminating zero was found.
    if (len == 0 || len >= sizeof rx->path) return FAXE_PARAM;
    std::string folder(given, len);
    if (folder.back() != '/') folder += '/';
    // The file name FAX%08X.DCX takes 15 characters, and 16 with its terminating zero.
    if (!IsDirectory(folder) || folder.size() + 16 >= MAX_PATH) return FAXE_PARAM;
    if (!FaxLine::IsCommHandle(hComm)) return FAXE_COMM;
    const ORBFAX_CONFIG cfg = EffectiveConfig(rx->config);

    FaxLine line(hComm);
    FaxCall call(line, false, rx->callback, rx->context);
    call.emit(LS_INIT);
    PrivateFolder priv;
    if (!priv.create()) {
        call.emit(LS_ERROR_OCCURED);
        return FAXE_INTERNAL;
    }
    // Asked before any command goes to the modem. Without a ring signal, or if the query fails,
    // the call is taken as already connected and ATA is skipped.
    const bool offered = [&] {
        DWORD ms = 0;
        return ::GetCommModemStatus(hComm, &ms) && (ms & MS_RING_ON);
    }();
    if (int a = call.abortedEarly()) return a;
    int r = StartLine(line);
    if (r == FAXE_OK && offered) {
        call.emit(LS_RX_ANSWERCALL);
        if (int a = call.abortedEarly()) return a;
        if (!line.Command("ATA")) r = FAXE_COMM;
        else {
            int w = line.WaitWord({"OK", "CONNECT", "ERROR", "NO CARRIER"}, kReplyMs);
            if (w == FaxLine::kIoError) r = FAXE_COMM;
            else if (w != 0 && w != 1) r = FAXE_NOMODEM;
        }
    }
    const std::string tiff = priv.file("rx.tif");
    r = RunSession(line, call, r, cfg, tiff, nullptr, std::string());
    // A session that ended well but brought no page is still a failure, so FAXE_OK always means at
    // least one page.
    if (call.pagesDone() < 1) return r == FAXE_OK ? FAXE_DISCONNECT : r;
    // At least one page: it is delivered whatever ended the call.
    std::string out;
    if (!ReserveOutput(folder, &out)) return FAXE_FILE;
    ntxdcx::DcxWriter writer;
    std::string why;
    // Each step runs only if the one before it worked, and commit comes last, so an unreadable or
    // empty TIFF never yields a finished DCX. On failure the reserved file is removed below.
    bool ok = writer.open(out) &&
              ReadFaxTiff(tiff, [&](const ntxdcx::Page& p) { return writer.addPage(p); }, &why) &&
              writer.pageCount() > 0 && writer.commit();
    if (!ok) {
        writer.abort();
        ::unlink(out.c_str());
        return FAXE_FILE;
    }
    std::memset(rx->path, 0, sizeof rx->path);
    // ReserveOutput keeps the path below MAX_PATH, so it fits the 260-byte field with a zero after
    // it. The caller's folder is overwritten only on success.
    std::memcpy(rx->path, out.data(), out.size());
    return FAXE_OK;
}

int SendFax(HANDLE hComm, ORBFAX_TX_BLOCK* tx, const std::vector<std::string>& files) {
    if (!tx) return FAXE_PARAM;
    size_t numberLen = 0;
    // Makes sure of a terminating zero inside the field before the number is used as a C string.
    if (::strnlen(tx->number, sizeof tx->number) >= sizeof tx->number) return FAXE_PARAM;
    if (!ValidDialString(tx->number, &numberLen)) return FAXE_PARAM;
    if (files.empty()) return FAXE_PARAM;
    if (!FaxLine::IsCommHandle(hComm)) return FAXE_COMM;
    const ORBFAX_CONFIG cfg = EffectiveConfig(tx->config);

    FaxLine line(hComm);
    FaxCall call(line, true, tx->callback, tx->context);
    call.emit(LS_INIT);
    PrivateFolder priv;
    if (!priv.create()) {
        call.emit(LS_ERROR_OCCURED);
        return FAXE_INTERNAL;
    }
    // Every file is checked and converted before anything is dialled.
    const std::string tiff = priv.file("tx.tif");
    std::vector<uint32_t> pageBytes;
    std::string why;
    if (!BuildSendTiff(files, tiff, &pageBytes, &why)) {
        call.emit(LS_ERROR_OCCURED);
        return FAXE_FILE;
    }
    call.status().pages = static_cast<WORD>(pageBytes.size());

    if (int a = call.abortedEarly()) return a;
    int r = StartLine(line);
    // An empty number skips the dial and sends on the call that is already connected.
    if (r == FAXE_OK && numberLen > 0) {
        call.emit(LS_CALLING_DIALING);
        if (int a = call.abortedEarly()) return a;
        // The trailing ';' returns the modem to command mode after dialling, so that AT#PCM can
        // follow.
        if (!line.Command(std::string("ATD") + tx->number + ";")) r = FAXE_COMM;
        else {
            // The order of the words fixes the codes below: 2 is BUSY, 3 to 5 are the three ways
            // of not being answered, and 6 is ERROR, taken as a number that the modem refuses.
            int w = line.WaitWord({"OK", "CONNECT", "BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "ERROR"},
                                  kDialMs);
            if (w == FaxLine::kIoError) r = FAXE_COMM;
            else if (w == FaxLine::kTimeout) r = FAXE_NOANSWER;
            else if (w == 2) r = FAXE_BUSY;
            else if (w >= 3 && w <= 5) r = FAXE_NOANSWER;
            else if (w == 6) r = FAXE_PARAM;
        }
    }
    std::string header;
    if (cfg.options & ORBFAX_OPT_HEADER_LINE) header = HeaderLine(tx->header);
    return RunSession(line, call, r, cfg, tiff, &pageBytes, header);
}

}  // namespace orbfax
