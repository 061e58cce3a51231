/*
 * Puts C entry points in front of the fax engine: arguments are checked, byte pointers are cast to
 * their blocks, and exceptions caught around the engine calls become FAXE_INTERNAL, because none
 * may cross into a C caller.
 */
#include "orbfax.h"

#include "src/fax_engine.h"
#include "src/fax_line.h"

#include <afx.h>

#include <new>
#include <string>
#include <vector>

ORBFAX_API int TapiGetFaxModemConfiguration(HANDLE hComm, LPVOID* ppCfg, DWORD* pcb) {
    if (!ppCfg || !pcb) return FAXE_PARAM;
    if (!orbfax::FaxLine::IsCommHandle(hComm)) return FAXE_COMM;
    // The block lives until this thread's next call.
    static thread_local ORBFAX_CONFIG block;
    // Probed into a local first, so a failed probe leaves the block from an earlier call as it
    // was.
    ORBFAX_CONFIG probed;
    int r = FAXE_INTERNAL;
    try {
        r = orbfax::ProbeModem(hComm, &probed);
    } catch (...) {
        return FAXE_INTERNAL;
    }
    if (r != FAXE_OK) return r;
    block = probed;
    *ppCfg = &block;
    *pcb = ORBFAX_CONFIG_SIZE;
    return FAXE_OK;
}

ORBFAX_API int TapiReceiveFax(HANDLE hComm, BYTE* rx) {
    try {
        return orbfax::ReceiveFax(hComm, reinterpret_cast<ORBFAX_RX_BLOCK*>(rx));
    } catch (...) {
        return FAXE_INTERNAL;
    }
}

ORBFAX_API int TapiSendFaxMultiFiles(HANDLE hComm, BYTE* tx, CStringArray* files) {
    if (!tx || !files) return FAXE_PARAM;
    try {
        std::vector<std::string> paths;
        for (INT_PTR i = 0; i < files->GetSize(); ++i) {
            CString path = files->GetAt(i);
            // One unusable path rejects the whole list; 259 characters is the longest accepted.
            if (path.GetLength() == 0 || path.GetLength() >= MAX_PATH) return FAXE_PARAM;
            paths.emplace_back(static_cast<LPCSTR>(path));
        }
        return orbfax::SendFax(hComm, reinterpret_cast<ORBFAX_TX_BLOCK*>(tx), paths);
    } catch (...) {
        return FAXE_INTERNAL;
    }
}
