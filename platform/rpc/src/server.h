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

// The callback in flight on a connection (at most one: a connection's calls
// run one at a time).
struct CallbackSlot {
    Notifier n;
    bool active = false;
    bool broken = false;
    uint32_t callId = 0;
    std::deque<Frame> inbox;
};

class SConn : public Conn {
public:
    using Conn::Conn;
    void frame(Frame&& f) override;
    void closed(DWORD why) override;
    void protocolError(const char* what);

    ServerIf* sif = nullptr;
    NtxRpcPeer peer{};
    bool bound = false;  // I/O thread only

    std::mutex sm;  // the strand
    std::deque<Frame> pending;
    bool scheduled = false;
    bool dead = false;
    bool rundownDue = false;
    bool hasCtx = false;
    uint64_t ctxId = 0;
    void* ctxValue = nullptr;

    CallbackSlot cb;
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

    std::mutex poolM;
    std::condition_variable poolCv;
    std::deque<std::shared_ptr<SConn>> ready;
    unsigned threads = 0, idle = 0, minThreads = 1, maxThreads = RPC_C_LISTEN_MAX_CALLS_DEFAULT;

    ServerIf* find(RPC_IF_HANDLE h);
    RPC_STATUS claim(ServerIf* sif);
    void release(ServerIf* sif);
    void schedule(const std::shared_ptr<SConn>& c);
    void worker();
    void runOne(const std::shared_ptr<SConn>& c);
    void handleRequest(const std::shared_ptr<SConn>& c, Frame& f);
};

Server& TheServer();
ServerCall* CurrentServerCall();
bool ValidEndpoint(const std::string& s);

}  // namespace ntx::rpc
