// Server state of the process.
#pragma once

#include "internal.h"
#include "ntx_rpc_ext.h"
#include "ntx_rpc_stubs.h"

#include <map>
#include <set>
#include <string>

namespace ntx::rpc {

struct ServerIf;
class SConn;

class SConn : public Conn {
public:
    using Conn::Conn;
    void frame(Frame&& f) override;
    void closed(DWORD why) override;
    void protocolError(const char* what);

    ServerIf* sif = nullptr;
    NtxRpcPeer peer{};
    bool bound = false;  // I/O thread only

    // The connection is served by one pool thread at a time: the one that
    // took its readiness from the server's epoll (one-shot) reads it, runs
    // its calls in arrival order and rearms it.
    uint64_t pollId = 0;
    std::deque<Frame> pending;  // read, not yet run
    bool dead = false;
    bool hasCtx = false;
    uint64_t ctxId = 0;
    void* ctxValue = nullptr;
};

class IfListener : public Listener {
public:
    IfListener(int fd, ServerIf* s) : Listener(fd), sif(s) {}
    void accepted(int fd) override;
    ServerIf* sif;
};

struct ServerIf {
    const InterfaceDef* def = nullptr;
    bool claimed = false;
    bool registered = false;
    RPC_IF_CALLBACK_FN securityCallback = nullptr;
    std::string path;
    int lockFd = -1;
    std::shared_ptr<IfListener> listener;
    int running = 0;
    std::set<std::shared_ptr<SConn>> conns;
};

// The call a pool thread serves; its address is the call's binding handle.
class ServerCall final : public InCall {
public:
    static constexpr uint32_t kMagic = 0x5343414Cu;
    uint32_t magic = kMagic;
    SConn* conn = nullptr;
    uint32_t callId = 0;
    FdList* frameFds = nullptr;
    void* newCtx = nullptr;
    // File strings of this call: received (string pointer -> descriptor or
    // error) and attached to the reply (string pointer -> descriptor).
    struct FileIn {
        int fd;
        DWORD err;
    };
    std::map<const char*, FileIn> files;
    std::map<const char*, int> attached;

    RPC_BINDING_HANDLE handle() override;
    void* contextValue() override;
    void setNewContext(void* value) override;
    void closeFiles();
    ServerCall();
    ~ServerCall();
    ServerCall(const ServerCall&) = delete;
    ServerCall& operator=(const ServerCall&) = delete;
};

// A binding handle that is the handle of a call being served now.
ServerCall* AsServerCall(void* handle);

struct Server {
    Notifier n;  // guards everything but the pool
    std::map<const InterfaceDef*, std::unique_ptr<ServerIf>> ifs;
    bool listening = false;

    // The pool: threads wait in the server's epoll; the one that takes a
    // connection serves it. More are started while none is left waiting.
    std::mutex poolM;
    int ep = -1;
    uint64_t nextPollId = 1;
    std::map<uint64_t, std::shared_ptr<SConn>> polled;
    unsigned threads = 0, idle = 0, minThreads = 1, maxThreads = RPC_C_LISTEN_MAX_CALLS_DEFAULT;

    ServerIf* find(RPC_IF_HANDLE h);
    RPC_STATUS claim(ServerIf* sif);
    void release(ServerIf* sif);
    void add(const std::shared_ptr<SConn>& c);
    void spawnLocked();
    void worker();
    void serve(const std::shared_ptr<SConn>& c);
    void finish(const std::shared_ptr<SConn>& c);
    void handleRequest(const std::shared_ptr<SConn>& c, Frame& f);
};

// In a manager: sends a callback request on the call's connection and reads
// the connection until its answer comes. Raises 1726 when the client goes.
Frame CallBack(ServerCall* call, Header h, Encoder& e);

Server& TheServer();
ServerCall* CurrentServerCall();
bool ValidEndpoint(const std::string& s);

}  // namespace ntx::rpc
