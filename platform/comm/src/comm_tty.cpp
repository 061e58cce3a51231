// Comm handles on terminal devices: serial ports through termios, and ptys
// (the telephony client's data handles, and ports mapped to a pty in tests).
#include "comm_object.h"
#include "ntx_files_ext.h"
#include "ntx_modem_port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ntx::comm {

// Turns a COM number or a caller's terminal descriptor into a comm handle. DevicePath picks the
// device for a number, NtxCommOpenDevice opens and locks it, and Wrap puts it in raw non-blocking
// mode before a TtyComm takes it over and HandleInsert publishes it. From then on DCB settings
// pass through TermiosFromDcb into the kernel, while reads, writes and line queries act on the
// descriptor directly. Wrap must succeed before TtyComm owns the descriptor; until then closing it
// is up to the calling function. The path overrides are shared by the whole process under
// gMapLock.
int SetCustomBaud(int fd, unsigned baud);
unsigned GetBaud(int fd);

namespace {

struct SpeedEntry {
    unsigned baud;
    speed_t code;
};
const SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Leaves *code untouched when the rate is not in the table, so the caller must look at the result
// before using it.
bool StandardSpeed(unsigned baud, speed_t* code) {
    for (const auto& s : kSpeeds)
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    return false;
}

// Binary line discipline, keeping the line parameters and flow settings.
void MakeRaw(struct termios& t) {
    // IXON and IXOFF are left out of the mask on purpose: software flow control set earlier
    // survives, and DcbFromTermios reports it. With IGNBRK, BRKINT and PARMRK all clear, a
    // received break reads as a zero byte instead of raising a signal.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXANY | IMAXBEL | INPCK);
    t.c_iflag |= IGNPAR;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    // CLOCAL makes the driver ignore carrier, so a dropped DCD does not hang up the terminal;
    // CREAD turns the receiver on.
    t.c_cflag |= CREAD | CLOCAL;
    // With VMIN and VTIME both zero, read returns at once with whatever has arrived, possibly
    // nothing. Waiting is done in waitActivity instead.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Builds the DCB a new handle starts with from the settings the device already has. It is the
// reverse of TermiosFromDcb for framing and flow control; the rate comes from the descriptor
// through GetBaud, not from t.
DCB DcbFromTermios(int fd, const struct termios& t) {
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = GetBaud(fd);
    // A DCB with rate 0 would describe no usable speed, so an unknown rate is shown as 9600.
    if (d.BaudRate == 0) d.BaudRate = 9600;
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    // PARENB decides whether there is parity at all, CMSPAR makes it a constant bit, and PARODD
    // then picks the variant. PARENB with CMSPAR and PARODD is mark parity; without PARODD it is
    // space parity.
    if (!(t.c_cflag & PARENB))
        d.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // CSTOPB means 1.5 stop bits with five data bits and 2 with the other sizes, so ByteSize has
    // to be set before this line.
    d.StopBits = (t.c_cflag & CSTOPB) ? (d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    d.fBinary = 1;
    d.fParity = (t.c_cflag & PARENB) ? 1 : 0;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    d.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    d.fRtsControl = (t.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.XonChar = 17;
    d.XoffChar = 19;
    d.XonLim = 2048;
    d.XoffLim = 512;
    return d;
}

}  // namespace

// Rewrites only the fields a DCB controls and keeps the rest of *tp, so the caller should fill it
// with tcgetattr first. The baud rate is not handled here; applyState sets it separately.
void TermiosFromDcb(const DCB& d, struct termios* tp) {
    struct termios& t = *tp;
    MakeRaw(t);
    // The old framing bits must go first, since the lines below only set bits: going from 7E1 to
    // 8N1 would otherwise keep PARENB.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (d.ByteSize >= 5 && d.ByteSize <= 8) t.c_cflag |= sizes[d.ByteSize - 5];
    switch (d.Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // One and a half stop bits (with five data bits) is CSTOPB too: the UART
    // sends 1.5 when the word is five bits long.
    if (d.StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    // Linux has one flag for both directions of RTS/CTS, so asking for either one in the DCB turns
    // on both.
    if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF);
    if (d.fOutX) t.c_iflag |= IXON;
    if (d.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = (cc_t)d.XonChar;
    t.c_cc[VSTOP] = (cc_t)d.XoffChar;
}

namespace {

// Owns the descriptor from construction until destruction or release(). The provider, when given,
// answers modem status and line escapes in place of the device. The inherited mutex mu guards
// counts_ and dsrFlow_, which several threads use.
class TtyComm : public CommObject {
public:
    TtyComm(int fd, const NtxCommLineSignalProvider* provider) : fd_(fd) {
        if (provider) {
            // The provider structure is copied, so the caller's struct may go away, but its
            // context must stay valid until the close callback has run.
            provider_ = *provider;
            hasProvider_ = true;
        }
        int bits;
        // Ptys have no modem lines: theirs are synthesised.
        synthetic_ = ::ioctl(fd_, TIOCMGET, &bits) != 0;
        // The counters read here are the baseline for takeLineErrors, so errors from before the
        // handle existed are not reported. Drivers without this ioctl leave haveCounts_ false and
        // line errors are then never reported.
        haveCounts_ = ::ioctl(fd_, TIOCGICOUNT, &counts_) == 0;
    }
    ~TtyComm() override {
        if (fd_ < 0) return;  // never became a handle: the provider stays the caller's
        ::close(fd_);
        if (hasProvider_ && provider_.close) provider_.close(provider_.context);
    }
    // Gives the descriptor back to the caller (a handle that could not be made).
    void release() { fd_ = -1; }
    int fd() const override { return fd_; }

    DWORD applyState(const DCB& d) override {
        struct termios t;
        if (::tcgetattr(fd_, &t) != 0) return Win32ErrorFromErrno(errno);
        // The current framing has to be saved before TermiosFromDcb overwrites it, because a pty
        // gets it back below.
        tcflag_t frame = t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
        TermiosFromDcb(d, &t);
        if (synthetic_) {
            // A pty has no character frame: the kernel keeps it at 8N1 and refuses
            // later requests for another. The DCB still remembers what was asked.
            t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | frame;
        }
        speed_t code;
        bool standard = StandardSpeed(d.BaudRate, &code);
        if (standard) {
            cfsetispeed(&t, code);
            cfsetospeed(&t, code);
        }
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) return errno == EINVAL ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno);
        // A rate outside kSpeeds is set after tcsetattr, as a separate step. If it is refused, the
        // framing and flow control from this DCB are already in force.
        if (!standard && SetCustomBaud(fd_, d.BaudRate) != 0) return ERROR_INVALID_PARAMETER;
        // dsrFlow_ changes only once the device has accepted everything, so a failed call leaves
        // the previous DSR rule in place.
        std::lock_guard<std::mutex> lock(mu);
        dsrFlow_ = d.fOutxDsrFlow;
        return 0;
    }
    // The provider comes first, then made-up lines for ptys, then the real ones. A pty shows CTS
    // and DSR on at all times and carrier until its far end hangs up.
    DWORD modemStatus() override {
        if (hasProvider_ && provider_.modemStatus) return provider_.modemStatus(provider_.context);
        if (synthetic_) return MS_CTS_ON | MS_DSR_ON | (hungUp() ? 0 : MS_RLSD_ON);
        int bits = 0;
        // A failed query reads as every line off, which also holds back output in rawWrite when
        // DSR flow control is on.
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
        DWORD s = 0;
        if (bits & TIOCM_CTS) s |= MS_CTS_ON;
        if (bits & TIOCM_DSR) s |= MS_DSR_ON;
        if (bits & TIOCM_RNG) s |= MS_RING_ON;
        if (bits & TIOCM_CAR) s |= MS_RLSD_ON;
        return s;
    }

    DWORD escape(DWORD f) override {
        if (hasProvider_ && provider_.escape) {
            // XOFF and XON stop and start output on the descriptor itself, so they never go to the
            // provider; every other code does.
            if (f == SETXOFF || f == SETXON) return flow(f);
            return provider_.escape(provider_.context, f) ? 0 : ERROR_NOT_SUPPORTED;
        }
        switch (f) {
        case SETXOFF:
        case SETXON:
            return flow(f);
        case SETBREAK:
        case CLRBREAK:
            // A pty has no line to hold in break: refuse rather than pretend.
            if (synthetic_) return ERROR_NOT_SUPPORTED;
            if (::ioctl(fd_, f == SETBREAK ? TIOCSBRK : TIOCCBRK) != 0) return Win32ErrorFromErrno(errno);
            return 0;
        default: {
            // Codes other than the flow and break ones are taken as DTR or RTS requests. On a pty
            // they succeed without any effect, since there is no line to change.
            int bit = (f == SETDTR || f == CLRDTR) ? TIOCM_DTR : TIOCM_RTS;
            bool set = f == SETDTR || f == SETRTS;
            if (!synthetic_ && ::ioctl(fd_, set ? TIOCMBIS : TIOCMBIC, &bit) != 0) return Win32ErrorFromErrno(errno);
            return 0;
        }
        }
    }

    // Returns 0 when the query fails, which a caller cannot tell from an empty queue.
    DWORD inQueue() override {
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
        return (DWORD)n;
    }
    DWORD outQueue() override {
        int n = 0;
        if (::ioctl(fd_, TIOCOUTQ, &n) != 0 || n < 0) return 0;
        return (DWORD)n;
    }

    // Compares the kernel's running counters with the last snapshot and turns each difference into
    // one CE_ bit. If frame goes from 3 to 5, the call returns CE_FRAME once, and the next call
    // returns nothing for it. Testing for inequality rather than growth keeps this right when a
    // counter wraps.
    DWORD takeLineErrors() override {
        if (!haveCounts_) return 0;
        // The reader thread's wait and the other threads' ClearCommError both
        // come here.
        std::lock_guard<std::mutex> lock(mu);
        struct serial_icounter_struct now;
        if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) return 0;
        DWORD e = 0;
        if (now.frame != counts_.frame) e |= CE_FRAME;
        if (now.overrun != counts_.overrun) e |= CE_OVERRUN;
        if (now.parity != counts_.parity) e |= CE_RXPARITY;
        if (now.brk != counts_.brk) e |= CE_BREAK;
        if (now.buf_overrun != counts_.buf_overrun) e |= CE_RXOVER;
        counts_ = now;
        return e;
    }

    // Returns 0 for nothing to read, an interrupted call or a vanished pty peer, and -1 with *err
    // set only for real failures. Callers use hungUp to tell silence from a lost peer.
    long rawRead(void* buf, DWORD n, DWORD* err) override {
        if (n == 0) return 0;
        ssize_t r = ::read(fd_, buf, n);
        if (r >= 0) return r;
        if (errno == EAGAIN || errno == EINTR) return 0;
        if (errno == EIO) return 0;  // the far end of a pty has gone
        *err = Win32ErrorFromErrno(errno);
        return -1;
    }

    long rawWrite(const void* buf, DWORD n, DWORD* err) override {
        if (n == 0) return 0;
        // The flag is copied so that mu is free again before modemStatus runs, as that may call
        // into the provider.
        bool dsrFlow;
        {
            std::lock_guard<std::mutex> lock(mu);
            dsrFlow = dsrFlow_;
        }
        // Linux has no DSR output flow control: it is kept here.
        if (dsrFlow && !(modemStatus() & MS_DSR_ON)) return 0;
        ssize_t r = ::write(fd_, buf, n);
        if (r >= 0) return r;
        if (errno == EAGAIN || errno == EINTR) return 0;
        *err = Win32ErrorFromErrno(errno);
        return -1;
    }

    // Output is flushed before input, and a failure there leaves the input untouched. Flags other
    // than the two CLEAR ones do nothing here.
    DWORD purge(DWORD flags) override {
        if ((flags & PURGE_TXCLEAR) && ::tcflush(fd_, TCOFLUSH) != 0) return Win32ErrorFromErrno(errno);
        if ((flags & PURGE_RXCLEAR) && ::tcflush(fd_, TCIFLUSH) != 0) return Win32ErrorFromErrno(errno);
        return 0;
    }

    // Sleeps until the wake descriptor fires, input arrives or ms runs out. The caller must look
    // at the state afresh, since the reason is not returned.
    void waitActivity(int ms, bool wantData) override {
        struct pollfd p[2];
        p[0] = {wakeFd, POLLIN, 0};
        int n = 1;
        // Once hung up, the terminal would make every poll return at once with POLLHUP and the
        // waiting loop would spin. Leaving it out keeps the timeout meaningful.
        if (wantData && !hungUp()) {
            p[1] = {fd_, POLLIN, 0};
            n = 2;
        }
        ::poll(p, n, ms);
        uint64_t v;
        // Clears a pending wake-up so the next wait can sleep. This runs after timeouts and data
        // too, so wakeFd must be non-blocking or the read would hang.
        ssize_t r = ::read(wakeFd, &v, sizeof v);
        (void)r;
    }

    // A poll with zero timeout: hang-up and error bits are reported whether asked for or not. If
    // poll itself fails, the device is taken as still there.
    bool hungUp() override {
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    DWORD flow(DWORD f) {
        if (::tcflow(fd_, f == SETXOFF ? TCOOFF : TCOON) != 0) return Win32ErrorFromErrno(errno);
        return 0;
    }

    int fd_;
    bool synthetic_ = false;
    bool hasProvider_ = false;
    NtxCommLineSignalProvider provider_{};
    bool haveCounts_ = false;
    struct serial_icounter_struct counts_{};
    bool dsrFlow_ = false;
};

// Puts the device in binary mode and builds its handle object.
std::shared_ptr<TtyComm> Wrap(int fd, const NtxCommLineSignalProvider* provider, DWORD* err) {
    struct termios t;
    // On this and the next failure no TtyComm exists yet, so the descriptor still belongs to the
    // caller.
    if (::tcgetattr(fd, &t) != 0) {
        *err = errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    MakeRaw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        *err = Win32ErrorFromErrno(errno);
        return nullptr;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // A descriptor passed to NtxCreateCommHandle may be in blocking mode, and rawWrite counts on
    // EAGAIN when the queue is full. The flag belongs to the open file, so duplicates of the
    // descriptor become non-blocking too.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    auto obj = std::make_shared<TtyComm>(fd, provider);
    obj->initState(DcbFromTermios(fd, t));
    return obj;
}

std::mutex gMapLock;
// A function-local static is built on first use, so the map is ready even for calls made during
// static initialisation. Hold gMapLock while using it.
std::map<int, std::string>& Overrides() {
    static std::map<int, std::string> m;
    return m;
}

// Accepts either a modem port name or an absolute path without control characters or "/../" steps.
// The length limit leaves room for the terminator within MAX_PATH.
bool ValidDevicePath(const std::string& p) {
    // A virtual port of the modem emulator: "ntxmodem:NAME".
    const size_t prefix = sizeof ntx::modemport::kDevicePrefix - 1;
    if (p.compare(0, prefix, ntx::modemport::kDevicePrefix) == 0)
        return ntx::modemport::ValidPortName(p.substr(prefix));
    if (p.empty() || p[0] != '/' || p.size() >= MAX_PATH) return false;
    for (unsigned char c : p)
        if (c < 32 || c == 127) return false;
    return p.find("/../") == std::string::npos;
}

// The registry value of port n: 1 found, 0 absent, -1 unusable.
int RegistryPath(int n, std::string* out) {
    HKEY key = nullptr;
    // A key that cannot be opened counts as no setting, so the port falls back to its default
    // device.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NorvelTelvix\\Ports", 0, KEY_READ,
                      &key) != 0)
        return 0;
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", n);
    char buf[MAX_PATH + 1] = {};
    // The buffer is one byte larger than the size given here, because a stored string may lack its
    // terminator and buf[size] is written below. A longer value makes the query fail and gives -1.
    DWORD type = 0, size = MAX_PATH;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, (LPBYTE)buf, &size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return 0;
    if (rc != 0 || type != REG_SZ || size > MAX_PATH) return -1;
    buf[size] = 0;
    *out = buf;
    return ValidDevicePath(*out) ? 1 : -1;
}

// Looks for an override, then a registry value, then the default, so COM1 becomes /dev/ttyS0. An
// unusable registry value fails instead of falling back, which would open a different device than
// the one configured.
bool DevicePath(int n, std::string* out) {
    if (n < 1 || n > 256) return false;
    {
        std::lock_guard<std::mutex> lock(gMapLock);
        auto it = Overrides().find(n);
        if (it != Overrides().end()) {
            *out = it->second;
            return true;
        }
    }
    int r = RegistryPath(n, out);
    if (r < 0) return false;
    if (r == 0) *out = "/dev/ttyS" + std::to_string(n - 1);
    return true;
}

// "\\.\COMn" → n, or 0.
int PortNumber(const char* path) {
    if (!path || std::strncmp(path, "\\\\.\\", 4) != 0) return 0;
    const char* p = path + 4;
    if (::strncasecmp(p, "COM", 3) != 0) return 0;
    p += 3;
    if (*p < '1' || *p > '9') return 0;
    int n = 0;
    for (; *p; ++p) {
        // Checking n before multiplying keeps it from overflowing on long digit strings. "COM256"
        // gives 256; "COM2570" stops at its last digit, with n already 257. Anything after the
        // digits, such as a colon, also gives 0.
        if (*p < '0' || *p > '9' || n > 256) return 0;
        n = n * 10 + (*p - '0');
    }
    return n <= 256 ? n : 0;
}

// Its constructor runs during static initialisation, which makes CreateFile on COM names reach
// NtxCommOpenDevice with no explicit set-up call.
struct Registrar {
    Registrar() {
        NtxRegisterDeviceOpener("\\\\.\\COM", &NtxCommOpenDevice);
    }
} gRegistrar;

}  // namespace
}  // namespace ntx::comm

// A null path removes the override, so the registry or the default applies again. Handles already
// open keep their device.
BOOL NtxCommSetDevicePath(int n, const char* path) {
    using namespace ntx::comm;
    if (n < 1 || n > 256 || (path && !ValidDevicePath(path))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(gMapLock);
    if (path)
        Overrides()[n] = path;
    else
        Overrides().erase(n);
    return TRUE;
}

BOOL NtxCommGetDevicePath(int n, char* buf, DWORD size) {
    std::string p;
    // size must exceed the length to leave room for the terminator: "/dev/ttyS0" has 10 characters
    // and needs 11 bytes.
    if (!ntx::comm::DevicePath(n, &p) || !buf || size <= p.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(buf, p.c_str(), p.size() + 1);
    return TRUE;
}

HANDLE NtxCommOpenDevice(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    using namespace ntx::comm;
    int n = PortNumber(path);
    std::string dev;
    if (n == 0 || !DevicePath(n, &dev)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const size_t prefix = sizeof ntx::modemport::kDevicePrefix - 1;
    if (dev.compare(0, prefix, ntx::modemport::kDevicePrefix) == 0)
        return NtxCommOpenModemPort(dev.c_str() + prefix, access, share, disposition, flags);
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for carrier.
    int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        DWORD err = (errno == ENOENT || errno == ENXIO || errno == ENODEV) ? ERROR_FILE_NOT_FOUND
                    : errno == EBUSY                                      ? ERROR_ACCESS_DENIED
                                                                          : ntx::Win32ErrorFromErrno(errno);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Exclusive opens hold across processes (and against root, which
    // TIOCEXCL would not stop); a shared open still keeps an exclusive one out.
    if (::flock(fd, (share == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    DWORD err = 0;
    auto obj = Wrap(fd, nullptr, &err);
    if (!obj) {
        ::close(fd);
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    obj->overlappedOpen = (flags & FILE_FLAG_OVERLAPPED) != 0;
    // If no handle can be made, dropping obj closes the descriptor, and with it the lock.
    HANDLE h = ntx::HandleInsert(obj);
    return h ? h : INVALID_HANDLE_VALUE;
}

// Takes over the caller's descriptor only on success. On failure it stays open and the provider's
// close is not called, though its terminal mode may already have changed.
HANDLE NtxCreateCommHandle(int fd, const NtxCommLineSignalProvider* provider) {
    using namespace ntx::comm;
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!::isatty(fd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD err = 0;
    auto obj = Wrap(fd, provider, &err);
    if (!obj) {
        SetLastError(err);
        return nullptr;
    }
    obj->overlappedOpen = true;
    HANDLE h = ntx::HandleInsert(obj);
    // Must happen before obj is destroyed at return, or the destructor would close the descriptor
    // and call the provider's close.
    if (!h) obj->release();  // the descriptor stays the caller's
    return h;
}
