#include "modem_core.h"

#include <cstdint>

namespace ntx::modem {

struct ModemCore::Impl {
    IModemPort& port;
    IModemNetwork& network;
    ModemOptions options;
};

ModemCore::ModemCore(IModemPort& port, IModemNetwork& network, ModemOptions options)
    : d(new Impl{port, network, options}) {}
ModemCore::~ModemCore() { delete d; }
void ModemCore::Reset(uint64_t) {}
size_t ModemCore::FromDte(const uint8_t*, size_t size, uint64_t) { return size; }
void ModemCore::SetDtr(bool, uint64_t) {}
void ModemCore::Tick(uint64_t) {}
uint64_t ModemCore::NextWake() const { return UINT64_MAX; }
void ModemCore::DialEnded(DialOutcome, uint64_t) {}
void ModemCore::Offered(bool, uint64_t) {}
void ModemCore::Ring(uint64_t) {}
void ModemCore::FarEndHungUp(uint64_t) {}
size_t ModemCore::FromFarEnd(const uint8_t*, size_t size, uint64_t) { return size; }
bool ModemCore::Dcd() const { return false; }
bool ModemCore::Ri() const { return false; }
bool ModemCore::Online() const { return false; }
bool ModemCore::HasLeg() const { return false; }
uint32_t ModemCore::Rate() const { return 115200; }

}  // namespace ntx::modem
