// Transfer tests against real peer programs: a pty for our side and one for
// the peer, joined by a bridge thread that may corrupt bytes now and then,
// the peer started in a folder of its own and stopped within a time limit.
#pragma once

#include "comlink.h"
#include "linkchan.h"
#include "ntx_comm.h"
#include "xfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace peer {

inline bool Installed(const char* path) { return access(path, X_OK) == 0; }

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), (std::streamsize)data.size());
}

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(rng() & 0xFF);
    return s;
}

inline std::string TextLines(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "Line " + std::to_string(i) + " of the text file\r\n";
    return s;
}

// A temporary folder, removed with the object.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/ntxxferXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline void MakeRaw(int fd) {
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Two ptys joined master to master. `corruptEvery` > 0 flips one bit of
// every so many bytes going in the chosen direction (to the peer, or from it).
struct Bridge {
    int ourMaster = -1, ourSlave = -1, peerMaster = -1, peerSlave = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    size_t corruptToPeer = 0, corruptFromPeer = 0;
    std::atomic<size_t> corrupted{0};
    // When set, a copy of everything going each way is written there (to see
    // what a pairing puts on the line).
    std::atomic<int> teeToPeer{-1}, teeFromPeer{-1};

    bool Open() {
        if (openpty(&ourMaster, &ourSlave, nullptr, nullptr, nullptr) != 0) return false;
        if (openpty(&peerMaster, &peerSlave, nullptr, nullptr, nullptr) != 0) return false;
        MakeRaw(ourSlave);
        MakeRaw(peerSlave);
        MakeRaw(ourMaster);
        MakeRaw(peerMaster);
        fcntl(ourMaster, F_SETFL, fcntl(ourMaster, F_GETFL) | O_NONBLOCK);
        fcntl(peerMaster, F_SETFL, fcntl(peerMaster, F_GETFL) | O_NONBLOCK);
        thread = std::thread([this] { Run(); });
        return true;
    }

    // Bytes on their way one direction: appended at the back, written from
    // the front (the written part is dropped only now and then, so that a
    // full queue costs no copying per write).
    struct Queue {
        std::vector<char> bytes;
        size_t head = 0;
        size_t size() const { return bytes.size() - head; }
        void Take(const char* p, size_t n, size_t every, size_t* count, std::atomic<size_t>* corrupted) {
            for (size_t i = 0; i < n; ++i) {
                char c = p[i];
                if (every && ++*count % every == 0) {
                    c ^= 0x10;
                    ++*corrupted;
                }
                bytes.push_back(c);
            }
        }
        void Give(int fd) {
            if (size() == 0) return;
            ssize_t n = write(fd, bytes.data() + head, size());
            if (n > 0) head += (size_t)n;
            if (head == bytes.size()) {
                bytes.clear();
                head = 0;
            } else if (head >= 65536) {
                bytes.erase(bytes.begin(), bytes.begin() + (std::ptrdiff_t)head);
                head = 0;
            }
        }
    };

    void Run() {
        Queue toPeer, fromPeer;
        size_t countTo = 0, countFrom = 0;
        char buf[16384];
        while (!stop) {
            struct pollfd p[2] = {{ourMaster, POLLIN, 0}, {peerMaster, POLLIN, 0}};
            if (toPeer.size() > 0) p[1].events |= POLLOUT;
            if (fromPeer.size() > 0) p[0].events |= POLLOUT;
            if (poll(p, 2, 20) <= 0) continue;
            if ((p[0].revents & (POLLIN | POLLHUP)) && toPeer.size() < 65536) {
                ssize_t n = read(ourMaster, buf, sizeof buf);
                if (n > 0) toPeer.Take(buf, (size_t)n, corruptToPeer, &countTo, &corrupted);
                if (n > 0 && teeToPeer >= 0 && write(teeToPeer, buf, (size_t)n) < 0) teeToPeer = -1;
            }
            if ((p[1].revents & (POLLIN | POLLHUP)) && fromPeer.size() < 65536) {
                ssize_t n = read(peerMaster, buf, sizeof buf);
                if (n > 0) fromPeer.Take(buf, (size_t)n, corruptFromPeer, &countFrom, &corrupted);
                if (n > 0 && teeFromPeer >= 0 && write(teeFromPeer, buf, (size_t)n) < 0) teeFromPeer = -1;
            }
            toPeer.Give(peerMaster);
            fromPeer.Give(ourMaster);
        }
    }

    ~Bridge() {
        stop = true;
        if (thread.joinable()) thread.join();
        for (int fd : {ourMaster, ourSlave, peerMaster, peerSlave})
            if (fd >= 0) close(fd);
    }
};

// A peer program on the bridge's far pty, in `cwd`, as the session leader of
// that terminal, with the shim of peer_shim.c loaded; stopped when the object
// goes.
struct Process {
    pid_t pid = -1;
    int status = -1;

    bool Start(int tty, const std::string& cwd, const std::vector<std::string>& args, const std::string& log) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The environment is made before the fork: the child only calls
        // what is safe after a fork in a program with threads.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
#ifdef NTX_PEER_SHIM
        // The peer's last bytes are not thrown away at its end (peer_shim.c).
        env.emplace_back(std::string("LD_PRELOAD=") + NTX_PEER_SHIM);
#endif
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setsid();
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, 0);
            dup2(tty, 1);
            int e = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (e >= 0) dup2(e, 2);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }
    // The exit status within `seconds`, else the program is killed (-1).
    // The end is seen when it happens (a process descriptor to poll; where
    // the kernel has none, every 10 ms), so the timings of the benchmark
    // are not rounded up to the next look.
    int Wait(int seconds) {
        if (pid <= 0) return status;
        int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
        auto reaped = [&] {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) != pid) return false;
            pid = -1;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        bool done = reaped();
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (pidfd >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now());
                struct pollfd p {pidfd, POLLIN, 0};
                poll(&p, 1, (int)std::max<long long>(1, left.count()));
            } else {
                usleep(10000);
            }
            done = reaped();
        }
        if (pidfd >= 0) close(pidfd);
        if (done) return status;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        status = -1;
        return status;
    }
    ~Process() { Wait(0); }
};

// Status that keeps every message, for the checks and for a failure's story.
struct RecordingStatus : CTransferStatus {
    std::vector<std::string> messages;
    void Message(const char* text) override {
        messages.emplace_back(text);
        if (getenv("NTX_XFER_TRACE")) fprintf(stderr, "%8lu %s\n", (unsigned long)GetTickCount(), text);
    }
    bool Saw(const std::string& prefix) const {
        for (auto& m : messages)
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string Tail(size_t n = 25) const {
        std::string s;
        for (size_t i = messages.size() > n ? messages.size() - n : 0; i < messages.size(); ++i)
            s += messages[i] + "\n";
        return s;
    }
};

// Our end of the bridge as a link and channel.
struct OurSide {
    HANDLE handle = nullptr;
    CWin32HandlePort* link = nullptr;
    CLinkChannel* channel = nullptr;
    bool Open(int slave) {
        handle = NtxCreateCommHandle(dup(slave), nullptr);
        if (!handle) return false;
        link = new CWin32HandlePort(handle, 32768, 32768, 0);
        if (link->GetStatus() != 0) return false;
        channel = new CLinkChannel(link);
        return true;
    }
    ~OurSide() {
        delete channel;
        delete link;
        if (handle) CloseHandle(handle);
    }
};

}  // namespace peer
