// Bytes per second that the ANSI and VT100 terminals interpret on a mixed
// text-and-escape stream, beside libvterm (screen layer) fed the same stream.
// The terminals read from a memory link so that the numbers are the
// interpreters' and the grid's, not the serial layer's.
#include "grid_driver.h"
#include "terminal.h"
#include "vt100.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#if NTX_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

// A link that serves bytes from a buffer.
class MemoryLink : public CSerialLink {
public:
    // Keeps the pointer without copying, so the string must outlive the reads. Load must come
    // before Left or ReadChar, which both dereference it, and calling it again replays the stream
    // from the start.
    void Load(const std::string* data) {
        data_ = data;
        pos_ = 0;
    }
    size_t Left() const { return data_->size() - pos_; }

    // The base class naps for a millisecond here when no hook is set, which would swamp the times
    // being measured.
    int Idle() override { return 0; }
    int RefreshModemStatus() override { return 0; }
    int Init() override { return 0; }
    int OpenDevice() override { return 0; }
    int Close() override { return 0; }
    // Reports every unread byte as waiting, even when that is far more than the queue size of 4096
    // given beside it.
    int GetQueueStatus(QueueStatus* q, int) override {
        *q = QueueStatus{1, (int)Left(), 4096, 1, 0, 4096, 0};
        return 0;
    }
    int SetQueueSizes(int, int, int) override { return 0; }
    int SetFlowControl(int, int) override { return 0; }
    int GetFlowControl(int* in, int* out) override {
        *in = *out = 0;
        return 0;
    }
    int SetBreak(int) override { return 0; }
    int LineControl(int, int) override { return 0; }
    int SetPort(int, char, int, int) override { return 0; }
    int GetPort(int* b, char* p, int* d, int* s) override {
        *b = 9600;
        *p = 'N';
        *d = 8;
        *s = 1;
        return 0;
    }
    int GetLineStatus(LineStatus* s) override {
        *s = LineStatus{};
        return 0;
    }
    int WriteChar(int) override { return 0; }
    int WriteString(const char* t) override { return (int)std::strlen(t); }
    // Output is dropped but reported as fully written, so an answer from a terminal can never meet
    // a full queue.
    int WriteBuffer(const char*, int n) override { return n; }
    int TransmitImmediate(int) override { return 0; }
    // The cast keeps bytes from 0x80 up positive, apart from the error code that marks the end of
    // the stream.
    int ReadChar() override { return pos_ < data_->size() ? (unsigned char)(*data_)[pos_++] : COMM_E_NOCHAR; }
    // Only ReadChar serves data. A terminal that read in blocks would get nothing, and the loop in
    // RunTerminal would not end.
    int ReadBuffer(char*, int) override { return 0; }
    int Purge(int, int) override { return 0; }
    int Dump(DumpCallback) override { return 0; }

private:
    const std::string* data_ = nullptr;
    size_t pos_ = 0;
};

// About 64 KB of what a host sends: text lines, colour changes, cursor
// addressing, line erases and scrolling.
const std::string& Stream() {
    // Built once from a fixed seed, so all the benchmarks interpret the same bytes.
    static std::string s = [] {
        std::string out;
        const char* words[] = {"status", "ready", "transfer", "mailbox", "line", "queue", "OK", "page"};
        unsigned seed = 12345;
        // The comma first steps the generator, then returns bits 16 to 30 of the new seed, since
        // the low bits of such a generator repeat after short periods.
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        // The size is tested between whole lines, so the stream ends a little past 65536 and never
        // inside an escape sequence.
        while (out.size() < 65536) {
            // Values 4 and 5 add no escape, so about a third of the lines are plain text.
            switch (next() % 6) {
            // Six words take at least 18 columns, so a line begun near column 70 runs over the
            // right edge of the 80-column grid.
            case 0: out += "\x1b[" + std::to_string(1 + next() % 24) + ";" + std::to_string(1 + next() % 70) + "H"; break;
            case 1: out += "\x1b[" + std::to_string(30 + next() % 8) + ";" + std::to_string(40 + next() % 8) + "m"; break;
            case 2: out += "\x1b[K"; break;
            case 3: out += "\x1b[0m"; break;
            default: break;
            }
            for (int w = 0; w < 6; ++w) {
                out += words[next() % 8];
                out += ' ';
            }
            out += "\r\n";
        }
        return out;
    }();
    return s;
}

// The terminal and its grid live through all iterations and only the link is rewound, so each pass
// starts from the screen the last one left.
template <class T>
void RunTerminal(benchmark::State& state) {
    const std::string& data = Stream();
    MemoryLink link;
    CGridDriver grid(24, 80);
    T term(&grid, &link, 255);
    for (auto _ : state) {
        link.Load(&data);
        while (link.Left() > 0) term.ReadChar(0);
        // Reading a cell gives the work a visible result that the compiler has to keep.
        benchmark::DoNotOptimize(grid.Char(1, 1));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void BM_AnsiTerminal(benchmark::State& state) { RunTerminal<CAnsiTerminal>(state); }
void BM_Vt100Terminal(benchmark::State& state) { RunTerminal<CVt100Terminal>(state); }
BENCHMARK(BM_AnsiTerminal);
BENCHMARK(BM_Vt100Terminal);

#if NTX_HAVE_VTERM
void BM_Libvterm(benchmark::State& state) {
    const std::string& data = Stream();
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        // The library gets the whole stream in one call, while the terminals above fetch each byte
        // through a virtual ReadChar; that cost is part of their figures.
        vterm_input_write(vt, data.data(), data.size());
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        benchmark::DoNotOptimize(cell.chars[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    vterm_free(vt);
}
BENCHMARK(BM_Libvterm);
#endif

}  // namespace

BENCHMARK_MAIN();
