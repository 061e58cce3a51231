// The host server's application object.
#pragma once

#include "ServiceApp.h"

class COrbHostApp : public CServiceApp {
    DECLARE_DYNAMIC(COrbHostApp)

public:
    COrbHostApp();

    DWORD OnStart() override;
    DWORD OnTimer() override;
    DWORD OnStop() override;
};

extern COrbHostApp theApp;
