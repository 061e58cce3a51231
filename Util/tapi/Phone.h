// A phone device: handset, speaker and headset next to a line.
#pragma once

#include "TapiDevice.h"

// An object can be opened again after it was closed; the device ID stays and only the handle
// changes.
class CPhone : public CTapiDevice {
    DECLARE_DYNCREATE(CPhone)
public:
    CPhone();
    ~CPhone() override;

    void OnMessage(DWORD hDevice, DWORD dwMsg, DWORD dwParam1, DWORD dwParam2, DWORD dwParam3) override;
    virtual void OnState(DWORD dwPhoneState, DWORD dwParam2);
    virtual void OnButton(DWORD dwButtonLampID, DWORD dwButtonMode, DWORD dwButtonState);
    // Reached both from Close and from a PHONE_CLOSE message, so an override must suit either.
    virtual void OnClose();

    LONG Open(DWORD dwPrivilege);
    LONG Close();
    LONG ConfigDialog();
    CVarString* GetID(const char* szDeviceClass);
    CPhoneCaps* GetDevCaps();
    CPhoneStatus* GetStatus();
    LONG DevSpecific(LPVOID pParams, DWORD dwSize);
    LONG GetHookSwitch(DWORD* pdwHookSwitchDevs);
    LONG SetHookSwitch(DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode);
    LONG GetVolume(DWORD dwHookSwitchDev, DWORD* pdwVolume);
    LONG SetVolume(DWORD dwHookSwitchDev, DWORD dwVolume);
    LONG GetGain(DWORD dwHookSwitchDev, DWORD* pdwGain);
    LONG SetGain(DWORD dwHookSwitchDev, DWORD dwGain);

    PHONEEXTENSIONID m_ExtensionID;
    // 0 while the phone is not open; Close then returns 0 at once.
    HPHONE m_hPhone;
    // Set by a successful Open and left unchanged on closing.
    DWORD m_dwPrivilege;
};
