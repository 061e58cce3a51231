// Shared pieces of the spine's tests: a COM port on a pty, a screen driver
// that records what the terminal shows, the resource library, registry
// values and bounded waits.
#pragma once

#include "Controller.h"
#include "ModaraApp.h"
#include "grid_driver.h"

#include "ntx_comm.h"
#include "winreg.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace spine {

// Polls `pred` until it holds or `ms` of real time pass.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// What the terminal puts on the screen, in order.
class RecordingDriver : public CGridDriver {
public:
    void PutChar(int c) override {
        std::lock_guard<std::mutex> g(m_mu);
        m_text.push_back(static_cast<char>(c));
        CGridDriver::PutChar(c);
    }
    void PutString(const char* s) override {
        std::lock_guard<std::mutex> g(m_mu);
        m_text += s;
        CGridDriver::PutString(s);
    }
    std::string Text() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_text;
    }

private:
    std::mutex m_mu;
    std::string m_text;
};

// A pty whose slave is COM<index + 1>; the test holds the master.
struct PtyPort {
    int master = -1, slave = -1;
    int index = -1;
    char name[128] = {};

    bool Open(int comIndex) {
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        struct termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        index = comIndex;
        return NtxCommSetDevicePath(comIndex + 1, name);
    }
    ~PtyPort() {
        if (index >= 0) NtxCommSetDevicePath(index + 1, nullptr);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    void Send(const std::string& s) const {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(master, s.data() + done, s.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
        }
    }
    // Everything that arrives until `pred` holds for it (or 10 s pass).
    std::string ReceiveUntil(const std::function<bool(const std::string&)>& pred) const {
        std::string got;
        int fl = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, fl | O_NONBLOCK);
        WaitFor([&] {
            char buf[256];
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
            return pred(got);
        });
        fcntl(master, F_SETFL, fl);
        return got;
    }
    struct termios Settings() const {
        struct termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

inline void SetRegText(HKEY root, const char* key, const char* value, const std::string& text, DWORD type = REG_SZ) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)));
    RegCloseKey(k);
}

inline std::string GetRegText(HKEY root, const char* key, const char* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char buf[1024] = {};
    DWORD type = 0, size = sizeof buf - 1;
    LONG rc = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

// A fresh folder under the test's machine root.
inline std::string MakeFolder(const std::string& name) {
    const char* root = std::getenv("NTX_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/" + name;
    mkdir(path.c_str(), 0755);
    return path;
}

// The install folder the controller and the application read.
inline std::string UseInstallFolder() {
    std::string f = MakeFolder("install");
    SetRegText(HKEY_LOCAL_MACHINE, "SOFTWARE\\NorvelTelvix", "Path", f);
    return f;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data program's texts, as the program loads them.
inline void LoadDataResources() {
    static HINSTANCE h = LoadLibrary("NTXDRes.dll");
    ASSERT_NE(h, nullptr);
    AfxSetResourceHandle(h);
}

}  // namespace spine
