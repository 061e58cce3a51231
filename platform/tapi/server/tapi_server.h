// The telephony server: owns every line, phone and call of the machine and
// serves the client library (tapi.sock), the wave streams (audio.sock) and
// the switch controls (control.sock) from one event-loop thread.
#pragma once

#include <memory>
#include <string>

namespace ntx::tapi {

// <run folder>/tapi: sockets, lock and pid file of the server.
std::string TapiRunDir();

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Takes the single-instance lock, reads the switch configuration and binds
    // the sockets. false with the reason (another server holds the lock, a
    // configuration value is invalid, a socket cannot be bound).
    bool start(std::string* error);
    // Serves until stop(); then ends every call and removes the sockets.
    void run();
    // Thread-safe and async-signal-safe.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ntx::tapi
