// Telephony client interface: the line and phone functions, their structures,
// messages, result codes and constants. Programs load it by name as
// "TAPI32.DLL" (GetProcAddress resolves every function below) or link
// ntxtapi directly.
//
// Handles (HLINEAPP, HLINE, HCALL, HPHONEAPP, HPHONE) are 32-bit values of the
// process, never 0 and never reused while it lives. Every structure is DWORD
// fields only, 4-byte aligned, without pointers; variable parts are addressed
// by size/offset pairs counted from the start of the structure.
#pragma once

#include "windows.h"

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// The five handle types are all plain DWORD, so the compiler accepts an HCALL where an HLINE is
// wanted and the mix-up only shows as an invalid-handle result at run time. C++ cannot overload on
// them either.
typedef DWORD HLINEAPP, *LPHLINEAPP;
typedef DWORD HLINE, *LPHLINE;
// A call handle stands for one program's access to a call, not for the call itself. It stays
// allocated after the call has gone idle and is given back through lineDeallocateCall.
typedef DWORD HCALL, *LPHCALL;
typedef DWORD HPHONEAPP, *LPHPHONEAPP;
typedef DWORD HPHONE, *LPHPHONE;

// What hDevice holds depends on dwMessage: a call handle for LINE_CALLSTATE, a line handle for
// LINE_LINEDEVSTATE. dwInstance returns the value passed to lineOpen as dwCallbackInstance, and it
// is DWORD_PTR wide so that a program can pass a pointer to its own object. The parameters share
// that width although most carry 32-bit values.
typedef void(CALLBACK* LINECALLBACK)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                     DWORD_PTR dwParam2, DWORD_PTR dwParam3);
// This is the same function type as LINECALLBACK. Since line and phone messages share one number
// range, a single function can serve both initialize calls and switch on dwMessage alone.
typedef void(CALLBACK* PHONECALLBACK)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2, DWORD_PTR dwParam3);

// The high word is the major and the low word the minor version, so 0x00020000 reads as 2.0 and
// plain numeric comparison orders versions correctly. A value of this form passes through version
// negotiation and then into the dwAPIVersion arguments.
#define TAPI_CURRENT_VERSION 0x00020000

// ---------------------------------------------------------------------------
// Messages
#define LINE_ADDRESSSTATE 0
// The message numbers run from 0 to 26 without a gap or a repeat, and 0 is LINE_ADDRESSSTATE. A
// zero message number therefore cannot serve as a marker for "no message".
#define LINE_CALLINFO 1
// The second parameter must be read according to the first: with LINECALLSTATE_DISCONNECTED in
// dwParam1, dwParam2 is a LINEDISCONNECTMODE value, with LINECALLSTATE_BUSY it is a LINEBUSYMODE
// value.
#define LINE_CALLSTATE 2
#define LINE_CLOSE 3
#define LINE_DEVSPECIFIC 4
#define LINE_DEVSPECIFICFEATURE 5
// The digits themselves do not travel in this message; it reports that a buffer handed over
// earlier has been filled or that gathering ended.
#define LINE_GATHERDIGITS 6
// Ends a lineGenerateDigits request. dwParam1 separates digits that were all sent,
// LINEGENERATETERM_DONE (1), from a request cut short, LINEGENERATETERM_CANCEL (2).
#define LINE_GENERATE 7
#define LINE_LINEDEVSTATE 8
#define LINE_MONITORDIGITS 9
#define LINE_MONITORMEDIA 10
#define LINE_MONITORTONE 11
// Completes an asynchronous line function. dwParam1 repeats the positive request number the
// function returned, and dwParam2 is 0 or a LINEERR code. Programs match replies by that number
// because several requests can be outstanding at once.
#define LINE_REPLY 12
// Tells a program registered through lineRegisterRequestRecipient that an assisted-telephony
// request is waiting; the request itself is fetched with lineGetRequest.
#define LINE_REQUEST 13
#define PHONE_BUTTON 14
#define PHONE_CLOSE 15
#define PHONE_DEVSPECIFIC 16
// The phone counterpart of LINE_REPLY: request number in dwParam1, 0 or a PHONEERR code in
// dwParam2.
#define PHONE_REPLY 17
#define PHONE_STATE 18
// From here on line and phone numbers are interleaved. A range test from PHONE_BUTTON to
// PHONE_STATE (14 to 18) misses PHONE_CREATE (20) and PHONE_REMOVE (26), so code that routes
// messages has to name those two separately.
#define LINE_CREATE 19
#define PHONE_CREATE 20
#define LINE_AGENTSPECIFIC 21
#define LINE_AGENTSTATUS 22
#define LINE_APPNEWCALL 23
#define LINE_PROXYREQUEST 24
#define LINE_REMOVE 25
#define PHONE_REMOVE 26

// ---------------------------------------------------------------------------
// Result codes. NTX_TAPI_LINEERRORS / NTX_TAPI_PHONEERRORS list every
// assigned code as X(name suffix, value), for name tables.
#define NTX_TAPI_LINEERRORS(X)                                                                           \
    X(ALLOCATED, 0x80000001) X(BADDEVICEID, 0x80000002) X(BEARERMODEUNAVAIL, 0x80000003)                 \
    X(CALLUNAVAIL, 0x80000005) X(COMPLETIONOVERRUN, 0x80000006) X(CONFERENCEFULL, 0x80000007)            \
    X(DIALBILLING, 0x80000008) X(DIALDIALTONE, 0x80000009) X(DIALPROMPT, 0x8000000A)                     \
    X(DIALQUIET, 0x8000000B) X(INCOMPATIBLEAPIVERSION, 0x8000000C) X(INCOMPATIBLEEXTVERSION, 0x8000000D) \
    X(INIFILECORRUPT, 0x8000000E) X(INUSE, 0x8000000F) X(INVALADDRESS, 0x80000010)                       \
    X(INVALADDRESSID, 0x80000011) X(INVALADDRESSMODE, 0x80000012) X(INVALADDRESSSTATE, 0x80000013)       \
    X(INVALAPPHANDLE, 0x80000014) X(INVALAPPNAME, 0x80000015) X(INVALBEARERMODE, 0x80000016)             \
    X(INVALCALLCOMPLMODE, 0x80000017) X(INVALCALLHANDLE, 0x80000018) X(INVALCALLPARAMS, 0x80000019)      \
    X(INVALCALLPRIVILEGE, 0x8000001A) X(INVALCALLSELECT, 0x8000001B) X(INVALCALLSTATE, 0x8000001C)       \
    X(INVALCALLSTATELIST, 0x8000001D) X(INVALCARD, 0x8000001E) X(INVALCOMPLETIONID, 0x8000001F)          \
    X(INVALCONFCALLHANDLE, 0x80000020) X(INVALCONSULTCALLHANDLE, 0x80000021)                             \
    X(INVALCOUNTRYCODE, 0x80000022) X(INVALDEVICECLASS, 0x80000023) X(INVALDEVICEHANDLE, 0x80000024)     \
    X(INVALDIALPARAMS, 0x80000025) X(INVALDIGITLIST, 0x80000026) X(INVALDIGITMODE, 0x80000027)           \
    X(INVALDIGITS, 0x80000028) X(INVALEXTVERSION, 0x80000029) X(INVALGROUPID, 0x8000002A)                \
    X(INVALLINEHANDLE, 0x8000002B) X(INVALLINESTATE, 0x8000002C) X(INVALLOCATION, 0x8000002D)            \
    X(INVALMEDIALIST, 0x8000002E) X(INVALMEDIAMODE, 0x8000002F) X(INVALMESSAGEID, 0x80000030)            \
    X(INVALPARAM, 0x80000032) X(INVALPARKID, 0x80000033) X(INVALPARKMODE, 0x80000034)                    \
    X(INVALPOINTER, 0x80000035) X(INVALPRIVSELECT, 0x80000036) X(INVALRATE, 0x80000037)                  \
    X(INVALREQUESTMODE, 0x80000038) X(INVALTERMINALID, 0x80000039) X(INVALTERMINALMODE, 0x8000003A)      \
    X(INVALTIMEOUT, 0x8000003B) X(INVALTONE, 0x8000003C) X(INVALTONELIST, 0x8000003D)                    \
    X(INVALTONEMODE, 0x8000003E) X(INVALTRANSFERMODE, 0x8000003F) X(LINEMAPPERFAILED, 0x80000040)        \
    X(NOCONFERENCE, 0x80000041) X(NODEVICE, 0x80000042) X(NODRIVER, 0x80000043) X(NOMEM, 0x80000044)     \
    X(NOREQUEST, 0x80000045) X(NOTOWNER, 0x80000046) X(NOTREGISTERED, 0x80000047)                        \
    X(OPERATIONFAILED, 0x80000048) X(OPERATIONUNAVAIL, 0x80000049) X(RATEUNAVAIL, 0x8000004A)            \
    X(RESOURCEUNAVAIL, 0x8000004B) X(REQUESTOVERRUN, 0x8000004C) X(STRUCTURETOOSMALL, 0x8000004D)        \
    X(TARGETNOTFOUND, 0x8000004E) X(TARGETSELF, 0x8000004F) X(UNINITIALIZED, 0x80000050)                 \
    X(USERUSERINFOTOOBIG, 0x80000051) X(REINIT, 0x80000052) X(ADDRESSBLOCKED, 0x80000053)                \
    X(BILLINGREJECTED, 0x80000054) X(INVALFEATURE, 0x80000055) X(NOMULTIPLEINSTANCE, 0x80000056)

// Phone codes have their own numbering, not the line codes with another prefix: INVALPARAM is
// 0x90000012 here but 0x80000032 in the line list. Both lists have holes (0x9000001E here,
// 0x80000004 and 0x80000031 there), so a name table must look codes up by value instead of
// indexing by the low bits.
#define NTX_TAPI_PHONEERRORS(X)                                                                          \
    X(ALLOCATED, 0x90000001) X(BADDEVICEID, 0x90000002) X(INCOMPATIBLEAPIVERSION, 0x90000003)            \
    X(INCOMPATIBLEEXTVERSION, 0x90000004) X(INIFILECORRUPT, 0x90000005) X(INUSE, 0x90000006)             \
    X(INVALAPPHANDLE, 0x90000007) X(INVALAPPNAME, 0x90000008) X(INVALBUTTONLAMPID, 0x90000009)           \
    X(INVALBUTTONMODE, 0x9000000A) X(INVALBUTTONSTATE, 0x9000000B) X(INVALDATAID, 0x9000000C)            \
    X(INVALDEVICECLASS, 0x9000000D) X(INVALEXTVERSION, 0x9000000E) X(INVALHOOKSWITCHDEV, 0x9000000F)     \
    X(INVALHOOKSWITCHMODE, 0x90000010) X(INVALLAMPMODE, 0x90000011) X(INVALPARAM, 0x90000012)            \
    X(INVALPHONEHANDLE, 0x90000013) X(INVALPHONESTATE, 0x90000014) X(INVALPOINTER, 0x90000015)           \
    X(INVALPRIVILEGE, 0x90000016) X(INVALRINGMODE, 0x90000017) X(NODEVICE, 0x90000018)                   \
    X(NODRIVER, 0x90000019) X(NOMEM, 0x9000001A) X(NOTOWNER, 0x9000001B) X(OPERATIONFAILED, 0x9000001C)  \
    X(OPERATIONUNAVAIL, 0x9000001D) X(RESOURCEUNAVAIL, 0x9000001F) X(REQUESTOVERRUN, 0x90000020)         \
    X(STRUCTURETOOSMALL, 0x90000021) X(UNINITIALIZED, 0x90000022) X(REINIT, 0x90000023)

// The literals are unsigned, and the cast turns them into negative 32-bit LONG values: 0x80000001
// becomes -2147483647. This lets one returned LONG carry three outcomes: negative for an error, 0
// for success, positive for the number of an asynchronous request.
#define NTX_TAPI_DEFINE_LINEERR(name, value) static const LONG LINEERR_##name = (LONG)(value);
// 0x90000001 becomes -1879048191. All phone codes compare greater than all line codes and are
// still below zero, so the same sign test works for both families.
#define NTX_TAPI_DEFINE_PHONEERR(name, value) static const LONG PHONEERR_##name = (LONG)(value);
// Passing the helper as X expands the list into definitions: X(INUSE, 0x8000000F) gives "static
// const LONG LINEERR_INUSE = (LONG)(0x8000000F);". Only the two helpers are undefined afterwards.
// The lists stay defined so that a source file can expand them with its own X, and a code added to
// a list then reaches both the constants and such tables.
NTX_TAPI_LINEERRORS(NTX_TAPI_DEFINE_LINEERR)
NTX_TAPI_PHONEERRORS(NTX_TAPI_DEFINE_PHONEERR)
#undef NTX_TAPI_DEFINE_LINEERR
#undef NTX_TAPI_DEFINE_PHONEERR

// Assisted telephony results.
#define TAPIERR_CONNECTED 0L
#define TAPIERR_DROPPED (-1L)
#define TAPIERR_NOREQUESTRECIPIENT (-2L)
#define TAPIERR_REQUESTQUEUEFULL (-3L)
#define TAPIERR_INVALDESTADDRESS (-4L)
#define TAPIERR_INVALWINDOWHANDLE (-5L)
#define TAPIERR_INVALDEVICECLASS (-6L)
#define TAPIERR_INVALDEVICEID (-7L)
#define TAPIERR_DEVICECLASSUNAVAIL (-8L)
#define TAPIERR_DEVICEIDUNAVAIL (-9L)
#define TAPIERR_DEVICEINUSE (-10L)
#define TAPIERR_DESTBUSY (-11L)
#define TAPIERR_DESTNOANSWER (-12L)
#define TAPIERR_DESTUNAVAIL (-13L)
#define TAPIERR_UNKNOWNWINHANDLE (-14L)
#define TAPIERR_UNKNOWNREQUESTID (-15L)
#define TAPIERR_REQUESTFAILED (-16L)
#define TAPIERR_REQUESTCANCELLED (-17L)
#define TAPIERR_INVALPOINTER (-18L)

// ---------------------------------------------------------------------------
// Line constants
#define LINECALLSTATE_IDLE 0x00000001
#define LINECALLSTATE_OFFERING 0x00000002
#define LINECALLSTATE_ACCEPTED 0x00000004
#define LINECALLSTATE_DIALTONE 0x00000008
#define LINECALLSTATE_DIALING 0x00000010
#define LINECALLSTATE_RINGBACK 0x00000020
#define LINECALLSTATE_BUSY 0x00000040
#define LINECALLSTATE_SPECIALINFO 0x00000080
#define LINECALLSTATE_CONNECTED 0x00000100
#define LINECALLSTATE_PROCEEDING 0x00000200
#define LINECALLSTATE_ONHOLD 0x00000400
#define LINECALLSTATE_CONFERENCED 0x00000800
#define LINECALLSTATE_ONHOLDPENDCONF 0x00001000
#define LINECALLSTATE_ONHOLDPENDTRANSFER 0x00002000
#define LINECALLSTATE_DISCONNECTED 0x00004000
#define LINECALLSTATE_UNKNOWN 0x00008000

#define LINEMEDIAMODE_UNKNOWN 0x00000002
#define LINEMEDIAMODE_INTERACTIVEVOICE 0x00000004
#define LINEMEDIAMODE_AUTOMATEDVOICE 0x00000008
#define LINEMEDIAMODE_DATAMODEM 0x00000010
#define LINEMEDIAMODE_G3FAX 0x00000020
#define LINEMEDIAMODE_TDD 0x00000040
#define LINEMEDIAMODE_G4FAX 0x00000080
#define LINEMEDIAMODE_DIGITALDATA 0x00000100
#define LINEMEDIAMODE_TELETEX 0x00000200
#define LINEMEDIAMODE_VIDEOTEX 0x00000400
#define LINEMEDIAMODE_TELEX 0x00000800
#define LINEMEDIAMODE_MIXED 0x00001000
#define LINEMEDIAMODE_ADSI 0x00002000
#define LINEMEDIAMODE_VOICEVIEW 0x00004000
#define LAST_LINEMEDIAMODE 0x00004000

#define LINEBEARERMODE_VOICE 0x00000001
#define LINEBEARERMODE_SPEECH 0x00000002
#define LINEBEARERMODE_MULTIUSE 0x00000004
#define LINEBEARERMODE_DATA 0x00000008
#define LINEBEARERMODE_ALTSPEECHDATA 0x00000010
#define LINEBEARERMODE_NONCALLSIGNALING 0x00000020
#define LINEBEARERMODE_PASSTHROUGH 0x00000040

#define LINECALLPRIVILEGE_NONE 0x00000001
#define LINECALLPRIVILEGE_MONITOR 0x00000002
#define LINECALLPRIVILEGE_OWNER 0x00000004

#define LINEDISCONNECTMODE_NORMAL 0x00000001
#define LINEDISCONNECTMODE_UNKNOWN 0x00000002
#define LINEDISCONNECTMODE_REJECT 0x00000004
#define LINEDISCONNECTMODE_PICKUP 0x00000008
#define LINEDISCONNECTMODE_FORWARDED 0x00000010
#define LINEDISCONNECTMODE_BUSY 0x00000020
#define LINEDISCONNECTMODE_NOANSWER 0x00000040
#define LINEDISCONNECTMODE_BADADDRESS 0x00000080
#define LINEDISCONNECTMODE_UNREACHABLE 0x00000100
#define LINEDISCONNECTMODE_CONGESTION 0x00000200
#define LINEDISCONNECTMODE_INCOMPATIBLE 0x00000400
#define LINEDISCONNECTMODE_UNAVAIL 0x00000800
#define LINEDISCONNECTMODE_NODIALTONE 0x00001000

#define LINECONNECTEDMODE_ACTIVE 0x00000001
#define LINECONNECTEDMODE_INACTIVE 0x00000002
#define LINEDIALTONEMODE_NORMAL 0x00000001
#define LINEDIALTONEMODE_SPECIAL 0x00000002
#define LINEDIALTONEMODE_INTERNAL 0x00000004
#define LINEDIALTONEMODE_EXTERNAL 0x00000008
#define LINEDIALTONEMODE_UNKNOWN 0x00000010
#define LINEDIALTONEMODE_UNAVAIL 0x00000020
#define LINEBUSYMODE_STATION 0x00000001
#define LINEBUSYMODE_TRUNK 0x00000002
#define LINEBUSYMODE_UNKNOWN 0x00000004
#define LINEBUSYMODE_UNAVAIL 0x00000008

#define LINECALLORIGIN_OUTBOUND 0x00000001
#define LINECALLORIGIN_INTERNAL 0x00000002
#define LINECALLORIGIN_EXTERNAL 0x00000004
#define LINECALLORIGIN_UNKNOWN 0x00000010
#define LINECALLORIGIN_UNAVAIL 0x00000020
#define LINECALLORIGIN_CONFERENCE 0x00000040
#define LINECALLORIGIN_INBOUND 0x00000080

#define LINECALLREASON_DIRECT 0x00000001
#define LINECALLREASON_UNKNOWN 0x00000100
#define LINECALLREASON_UNAVAIL 0x00000200

#define LINECALLPARTYID_BLOCKED 0x00000001
#define LINECALLPARTYID_OUTOFAREA 0x00000002
#define LINECALLPARTYID_NAME 0x00000004
#define LINECALLPARTYID_ADDRESS 0x00000008
#define LINECALLPARTYID_PARTIAL 0x00000010
#define LINECALLPARTYID_UNKNOWN 0x00000020
#define LINECALLPARTYID_UNAVAIL 0x00000040

#define LINEDEVSTATE_OTHER 0x00000001
#define LINEDEVSTATE_RINGING 0x00000002
#define LINEDEVSTATE_CONNECTED 0x00000004
#define LINEDEVSTATE_DISCONNECTED 0x00000008
#define LINEDEVSTATE_MSGWAITON 0x00000010
#define LINEDEVSTATE_MSGWAITOFF 0x00000020
#define LINEDEVSTATE_INSERVICE 0x00000040
#define LINEDEVSTATE_OUTOFSERVICE 0x00000080
#define LINEDEVSTATE_MAINTENANCE 0x00000100
#define LINEDEVSTATE_OPEN 0x00000200
#define LINEDEVSTATE_CLOSE 0x00000400
#define LINEDEVSTATE_NUMCALLS 0x00000800
#define LINEDEVSTATE_NUMCOMPLETIONS 0x00001000
#define LINEDEVSTATE_TERMINALS 0x00002000
#define LINEDEVSTATE_ROAMMODE 0x00004000
#define LINEDEVSTATE_BATTERY 0x00008000
#define LINEDEVSTATE_SIGNAL 0x00010000
#define LINEDEVSTATE_DEVSPECIFIC 0x00020000
#define LINEDEVSTATE_REINIT 0x00040000
#define LINEDEVSTATE_LOCK 0x00080000
#define LINEDEVSTATE_CAPSCHANGE 0x00100000
#define LINEDEVSTATE_CONFIGCHANGE 0x00200000
#define LINEDEVSTATE_TRANSLATECHANGE 0x00400000
#define LINEDEVSTATE_COMPLCANCEL 0x00800000
#define LINEDEVSTATE_REMOVED 0x01000000

#define LINEDEVSTATUSFLAGS_CONNECTED 0x00000001
#define LINEDEVSTATUSFLAGS_MSGWAIT 0x00000002
#define LINEDEVSTATUSFLAGS_INSERVICE 0x00000004
#define LINEDEVSTATUSFLAGS_LOCKED 0x00000008

#define LINEADDRESSSTATE_OTHER 0x00000001
#define LINEADDRESSSTATE_DEVSPECIFIC 0x00000002
#define LINEADDRESSSTATE_INUSEZERO 0x00000004
#define LINEADDRESSSTATE_INUSEONE 0x00000008
#define LINEADDRESSSTATE_INUSEMANY 0x00000010
#define LINEADDRESSSTATE_NUMCALLS 0x00000020
#define LINEADDRESSSTATE_FORWARD 0x00000040
#define LINEADDRESSSTATE_TERMINALS 0x00000080
#define LINEADDRESSSTATE_CAPSCHANGE 0x00000100

#define LINECALLINFOSTATE_OTHER 0x00000001
#define LINECALLINFOSTATE_DEVSPECIFIC 0x00000002
#define LINECALLINFOSTATE_BEARERMODE 0x00000004
#define LINECALLINFOSTATE_RATE 0x00000008
#define LINECALLINFOSTATE_MEDIAMODE 0x00000010
#define LINECALLINFOSTATE_APPSPECIFIC 0x00000020
#define LINECALLINFOSTATE_CALLID 0x00000040
#define LINECALLINFOSTATE_RELATEDCALLID 0x00000080
#define LINECALLINFOSTATE_ORIGIN 0x00000100
#define LINECALLINFOSTATE_REASON 0x00000200
#define LINECALLINFOSTATE_COMPLETIONID 0x00000400
#define LINECALLINFOSTATE_NUMOWNERINCR 0x00000800
#define LINECALLINFOSTATE_NUMOWNERDECR 0x00001000
#define LINECALLINFOSTATE_NUMMONITORS 0x00002000
#define LINECALLINFOSTATE_TRUNK 0x00004000
#define LINECALLINFOSTATE_CALLERID 0x00008000
#define LINECALLINFOSTATE_CALLEDID 0x00010000
#define LINECALLINFOSTATE_CONNECTEDID 0x00020000
#define LINECALLINFOSTATE_REDIRECTIONID 0x00040000
#define LINECALLINFOSTATE_REDIRECTINGID 0x00080000
#define LINECALLINFOSTATE_DISPLAY 0x00100000
#define LINECALLINFOSTATE_USERUSERINFO 0x00200000
#define LINECALLINFOSTATE_HIGHLEVELCOMP 0x00400000
#define LINECALLINFOSTATE_LOWLEVELCOMP 0x00800000
#define LINECALLINFOSTATE_CHARGINGINFO 0x01000000
#define LINECALLINFOSTATE_TERMINAL 0x02000000
#define LINECALLINFOSTATE_DIALPARAMS 0x04000000
#define LINECALLINFOSTATE_MONITORMODES 0x08000000

#define LINECALLFEATURE_ACCEPT 0x00000001
#define LINECALLFEATURE_ADDTOCONF 0x00000002
#define LINECALLFEATURE_ANSWER 0x00000004
#define LINECALLFEATURE_BLINDTRANSFER 0x00000008
#define LINECALLFEATURE_COMPLETECALL 0x00000010
#define LINECALLFEATURE_COMPLETETRANSF 0x00000020
#define LINECALLFEATURE_DIAL 0x00000040
#define LINECALLFEATURE_DROP 0x00000080
#define LINECALLFEATURE_GATHERDIGITS 0x00000100
#define LINECALLFEATURE_GENERATEDIGITS 0x00000200
#define LINECALLFEATURE_GENERATETONE 0x00000400
#define LINECALLFEATURE_HOLD 0x00000800
#define LINECALLFEATURE_MONITORDIGITS 0x00001000
#define LINECALLFEATURE_MONITORMEDIA 0x00002000
#define LINECALLFEATURE_MONITORTONES 0x00004000
#define LINECALLFEATURE_PARK 0x00008000
#define LINECALLFEATURE_PREPAREADDCONF 0x00010000
#define LINECALLFEATURE_REDIRECT 0x00020000
#define LINECALLFEATURE_REMOVEFROMCONF 0x00040000
#define LINECALLFEATURE_SECURECALL 0x00080000
#define LINECALLFEATURE_SENDUSERUSER 0x00100000
#define LINECALLFEATURE_SETCALLPARAMS 0x00200000
#define LINECALLFEATURE_SETMEDIACONTROL 0x00400000
#define LINECALLFEATURE_SETTERMINAL 0x00800000
#define LINECALLFEATURE_SETUPCONF 0x01000000
#define LINECALLFEATURE_SETUPTRANSFER 0x02000000
#define LINECALLFEATURE_SWAPHOLD 0x04000000
#define LINECALLFEATURE_UNHOLD 0x08000000
#define LINECALLFEATURE_RELEASEUSERUSERINFO 0x10000000

#define LINEDIGITMODE_PULSE 0x00000001
#define LINEDIGITMODE_DTMF 0x00000002
#define LINEDIGITMODE_DTMFEND 0x00000004

#define LINECALLSELECT_LINE 0x00000001
#define LINECALLSELECT_ADDRESS 0x00000002
#define LINECALLSELECT_CALL 0x00000004

#define LINEGENERATETERM_DONE 0x00000001
#define LINEGENERATETERM_CANCEL 0x00000002

#define LINEDEVCAPFLAGS_CROSSADDRCONF 0x00000001
#define LINEDEVCAPFLAGS_HIGHLEVCOMP 0x00000002
#define LINEDEVCAPFLAGS_LOWLEVCOMP 0x00000004
#define LINEDEVCAPFLAGS_MEDIACONTROL 0x00000008
#define LINEDEVCAPFLAGS_MULTIPLEADDR 0x00000010
#define LINEDEVCAPFLAGS_CLOSEDROP 0x00000020
#define LINEDEVCAPFLAGS_DIALBILLING 0x00000040
#define LINEDEVCAPFLAGS_DIALQUIET 0x00000080
#define LINEDEVCAPFLAGS_DIALDIALTONE 0x00000100

#define LINEFEATURE_DEVSPECIFIC 0x00000001
#define LINEFEATURE_DEVSPECIFICFEAT 0x00000002
#define LINEFEATURE_FORWARD 0x00000004
#define LINEFEATURE_MAKECALL 0x00000008
#define LINEFEATURE_SETMEDIACONTROL 0x00000010
#define LINEFEATURE_SETTERMINAL 0x00000020

#define LINEADDRFEATURE_FORWARD 0x00000001
#define LINEADDRFEATURE_MAKECALL 0x00000002
#define LINEADDRFEATURE_PICKUP 0x00000004
#define LINEADDRFEATURE_SETMEDIACONTROL 0x00000008
#define LINEADDRFEATURE_SETTERMINAL 0x00000010
#define LINEADDRFEATURE_SETUPCONF 0x00000020
#define LINEADDRFEATURE_UNCOMPLETECALL 0x00000040
#define LINEADDRFEATURE_UNPARK 0x00000080

#define LINEADDRCAPFLAGS_FWDNUMRINGS 0x00000001
#define LINEADDRCAPFLAGS_PICKUPGROUPID 0x00000002
#define LINEADDRCAPFLAGS_SECURE 0x00000004
#define LINEADDRCAPFLAGS_BLOCKIDDEFAULT 0x00000008
#define LINEADDRCAPFLAGS_BLOCKIDOVERRIDE 0x00000010
#define LINEADDRCAPFLAGS_DIALED 0x00000020
#define LINEADDRCAPFLAGS_ORIGOFFHOOK 0x00000040
#define LINEADDRCAPFLAGS_DESTOFFHOOK 0x00000080
#define LINEADDRCAPFLAGS_PARTIALDIAL 0x00010000

#define LINEADDRESSSHARING_PRIVATE 0x00000001
#define LINEADDRESSSHARING_BRIDGEDEXCL 0x00000002
#define LINEADDRESSSHARING_BRIDGEDNEW 0x00000004
#define LINEADDRESSSHARING_BRIDGEDSHARED 0x00000008
#define LINEADDRESSSHARING_MONITORED 0x00000010

#define LINEADDRESSMODE_ADDRESSID 0x00000001
#define LINEADDRESSMODE_DIALABLEADDR 0x00000002

#define LINECALLPARAMFLAGS_SECURE 0x00000001
#define LINECALLPARAMFLAGS_IDLE 0x00000002
#define LINECALLPARAMFLAGS_BLOCKID 0x00000004
#define LINECALLPARAMFLAGS_ORIGOFFHOOK 0x00000008
#define LINECALLPARAMFLAGS_DESTOFFHOOK 0x00000010

#define LINEANSWERMODE_NONE 0x00000001
#define LINEANSWERMODE_DROP 0x00000002
#define LINEANSWERMODE_HOLD 0x00000004

#define LINEREQUESTMODE_MAKECALL 0x00000001
#define LINEREQUESTMODE_MEDIACALL 0x00000002
#define LINEREQUESTMODE_DROP 0x00000004

#define LINETRANSLATEOPTION_CARDOVERRIDE 0x00000001
#define LINETRANSLATEOPTION_CANCELCALLWAITING 0x00000002
#define LINETRANSLATEOPTION_FORCELOCAL 0x00000004
#define LINETRANSLATEOPTION_FORCELD 0x00000008

#define LINETRANSFERMODE_TRANSFER 0x00000001
#define LINETRANSFERMODE_CONFERENCE 0x00000002
#define LINEPARKMODE_DIRECTED 0x00000001
#define LINEPARKMODE_NONDIRECTED 0x00000002

#define LINEMAPPER 0xFFFFFFFF

#define STRINGFORMAT_ASCII 0x00000001
#define STRINGFORMAT_DBCS 0x00000002
#define STRINGFORMAT_UNICODE 0x00000003
#define STRINGFORMAT_BINARY 0x00000004

// ---------------------------------------------------------------------------
// Phone constants
#define PHONEPRIVILEGE_MONITOR 0x00000001
#define PHONEPRIVILEGE_OWNER 0x00000002

#define PHONESTATE_OTHER 0x00000001
#define PHONESTATE_CONNECTED 0x00000002
#define PHONESTATE_DISCONNECTED 0x00000004
#define PHONESTATE_OWNER 0x00000008
#define PHONESTATE_MONITORS 0x00000010
#define PHONESTATE_DISPLAY 0x00000020
#define PHONESTATE_LAMP 0x00000040
#define PHONESTATE_RINGMODE 0x00000080
#define PHONESTATE_RINGVOLUME 0x00000100
#define PHONESTATE_HANDSETHOOKSWITCH 0x00000200
#define PHONESTATE_HANDSETVOLUME 0x00000400
#define PHONESTATE_HANDSETGAIN 0x00000800
#define PHONESTATE_SPEAKERHOOKSWITCH 0x00001000
#define PHONESTATE_SPEAKERVOLUME 0x00002000
#define PHONESTATE_SPEAKERGAIN 0x00004000
#define PHONESTATE_HEADSETHOOKSWITCH 0x00008000
#define PHONESTATE_HEADSETVOLUME 0x00010000
#define PHONESTATE_HEADSETGAIN 0x00020000
#define PHONESTATE_SUSPEND 0x00040000
#define PHONESTATE_RESUME 0x00080000
#define PHONESTATE_DEVSPECIFIC 0x00100000
#define PHONESTATE_REINIT 0x00200000
#define PHONESTATE_CAPSCHANGE 0x00400000
#define PHONESTATE_REMOVED 0x00800000

#define PHONEHOOKSWITCHDEV_HANDSET 0x00000001
#define PHONEHOOKSWITCHDEV_SPEAKER 0x00000002
#define PHONEHOOKSWITCHDEV_HEADSET 0x00000004

#define PHONEHOOKSWITCHMODE_ONHOOK 0x00000001
#define PHONEHOOKSWITCHMODE_MIC 0x00000002
#define PHONEHOOKSWITCHMODE_SPEAKER 0x00000004
#define PHONEHOOKSWITCHMODE_MICSPEAKER 0x00000008
#define PHONEHOOKSWITCHMODE_UNKNOWN 0x00000010

#define PHONESTATUSFLAGS_CONNECTED 0x00000001
#define PHONESTATUSFLAGS_SUSPENDED 0x00000002

// ---------------------------------------------------------------------------
// Structures
typedef struct linedialparams_tag {
    // The times in this structure are milliseconds. This one is the length of the pause that a
    // comma in a dial string stands for.
    DWORD dwDialPause;
    // The gap between two dialed digits, not a rate: a larger number dials more slowly.
    DWORD dwDialSpeed;
    DWORD dwDigitDuration;
    // An upper limit on waiting for dial tone where the dial string asks for it with a W; it does
    // not switch the waiting on by itself.
    DWORD dwWaitForDialtone;
} LINEDIALPARAMS, *LPLINEDIALPARAMS;

// The four words form one 128-bit identifier and have to be compared together. All four being 0
// means that the device offers no extensions.
typedef struct lineextensionid_tag {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
} LINEEXTENSIONID, *LPLINEEXTENSIONID;

// It has the same four words as LINEEXTENSIONID but is a separate type, so unlike the handles the
// two cannot be swapped without a compiler error.
typedef struct phoneextensionid_tag {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
} PHONEEXTENSIONID, *LPPHONEEXTENSIONID;

// This shows the protocol shared by the variable-size results. The caller sets dwTotalSize first;
// the function fills what fits and reports dwNeededSize. Take a 4-byte device number stored right
// behind the 24-byte fixed part: with dwTotalSize 24 the result says 28 needed, and a second call
// with a 28-byte buffer gets the data at offset 24.
typedef struct varstring_tag {
    // Set by the caller before the call and the only bound on what may be written. A value larger
    // than the real buffer lets the function write past its end.
    DWORD dwTotalSize;
    // Compare this with dwTotalSize even when the function returned 0: too small a variable part
    // is reported here and not as an error. LINEERR_STRUCTURETOOSMALL is for a buffer that cannot
    // hold even the fixed part.
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    // Decides how the bytes may be read. With STRINGFORMAT_BINARY they can contain zeros or be a
    // number, so string functions must not be used on them.
    DWORD dwStringFormat;
    DWORD dwStringSize;
    // Counted from the first byte of the VARSTRING, so the data is at (char*)p + dwStringOffset.
    // Adding the offset to a typed pointer would scale it by 24.
    DWORD dwStringOffset;
} VARSTRING, *LPVARSTRING;

// The first three fields follow the dwTotalSize, dwNeededSize, dwUsedSize protocol. Because the
// variable parts are found through offsets and not pointers, the whole block can be copied or sent
// elsewhere with its contents still addressable.
typedef struct linedevcaps_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwSwitchInfoSize;
    DWORD dwSwitchInfoOffset;
    // Identifies the line across sessions. The device numbers that the functions take are
    // positions from 0 up to the count given at initialization and may shift when lines are added,
    // so stored settings belong under this value.
    DWORD dwPermanentLineID;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwAddressModes;
    // Valid address numbers on the line run from 0 to this count minus 1.
    DWORD dwNumAddresses;
    DWORD dwBearerModes;
    DWORD dwMaxRate;
    // A mask of LINEMEDIAMODE bits. A program checks it before asking lineOpen for a mode, since
    // asking for one the line lacks is an error.
    DWORD dwMediaModes;
    DWORD dwGenerateToneModes;
    DWORD dwGenerateToneMaxNumFreq;
    DWORD dwGenerateDigitModes;
    DWORD dwMonitorToneMaxNumFreq;
    DWORD dwMonitorToneMaxNumEntries;
    DWORD dwMonitorDigitModes;
    DWORD dwGatherDigitsMinTimeout;
    DWORD dwGatherDigitsMaxTimeout;
    DWORD dwMedCtlDigitMaxListSize;
    DWORD dwMedCtlMediaMaxListSize;
    DWORD dwMedCtlToneMaxListSize;
    DWORD dwMedCtlCallStateMaxListSize;
    DWORD dwDevCapFlags;
    DWORD dwMaxNumActiveCalls;
    DWORD dwAnswerMode;
    DWORD dwRingModes;
    DWORD dwLineStates;
    DWORD dwUUIAcceptSize;
    DWORD dwUUIAnswerSize;
    DWORD dwUUIMakeCallSize;
    DWORD dwUUIDropSize;
    DWORD dwUUISendUserUserInfoSize;
    DWORD dwUUICallInfoSize;
    // The three dial parameter blocks are embedded by value at offsets 156, 172 and 188. Growing
    // LINEDIALPARAMS by one DWORD would move dwNumTerminals from 204 to 216 and shift the fields
    // after it, which the offset checks at the end catch.
    LINEDIALPARAMS MinDialParams;
    LINEDIALPARAMS MaxDialParams;
    LINEDIALPARAMS DefaultDialParams;
    DWORD dwNumTerminals;
    DWORD dwTerminalCapsSize;
    DWORD dwTerminalCapsOffset;
    DWORD dwTerminalTextEntrySize;
    DWORD dwTerminalTextSize;
    DWORD dwTerminalTextOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    // Lists what the line supports at all. The field of the same name in LINEDEVSTATUS tells which
    // of these can be invoked at the moment.
    DWORD dwLineFeatures;
    DWORD dwSettableDevStatus;
    // The names are stored one after another, each closed by a zero byte, with one more zero byte
    // ending the list. Reading the area as a single string yields just the first class.
    DWORD dwDeviceClassesSize;
    DWORD dwDeviceClassesOffset;
} LINEDEVCAPS, *LPLINEDEVCAPS;

// A snapshot of the moment of the call. Counts and features can change right afterwards, so a
// later operation can still fail and its result has to be checked.
typedef struct linedevstatus_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwNumOpens;
    DWORD dwOpenMediaModes;
    // The three call counts do not overlap: a call on hold is counted in one of the next two
    // fields and not here.
    DWORD dwNumActiveCalls;
    DWORD dwNumOnHoldCalls;
    DWORD dwNumOnHoldPendCalls;
    DWORD dwLineFeatures;
    DWORD dwNumCallCompletions;
    DWORD dwRingMode;
    DWORD dwSignalLevel;
    DWORD dwBatteryLevel;
    DWORD dwRoamMode;
    // These bits are not the LINEDEVSTATE bits despite the similar names: in-service is 0x04 here
    // and 0x40 there, connected is 0x01 here and 0x04 there.
    DWORD dwDevStatusFlags;
    DWORD dwTerminalModesSize;
    DWORD dwTerminalModesOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwAvailableMediaModes;
    DWORD dwAppInfoSize;
    DWORD dwAppInfoOffset;
} LINEDEVSTATUS, *LPLINEDEVSTATUS;

// Describes one address of a line, so the block differs with the address number as well as with
// the device. Many fields are masks or limits that hold for the address in general, while
// LINEADDRESSSTATUS has the current figures.
typedef struct lineaddresscaps_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwLineDeviceID;
    DWORD dwAddressSize;
    DWORD dwAddressOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwAddressSharing;
    DWORD dwAddressStates;
    DWORD dwCallInfoStates;
    DWORD dwCallerIDFlags;
    DWORD dwCalledIDFlags;
    DWORD dwConnectedIDFlags;
    // The redirection party is the one a call was sent on to; the redirecting party in the next
    // field is the one that sent it on. The same pair appears in LINECALLINFO.
    DWORD dwRedirectionIDFlags;
    DWORD dwRedirectingIDFlags;
    DWORD dwCallStates;
    DWORD dwDialToneModes;
    DWORD dwBusyModes;
    DWORD dwSpecialInfo;
    DWORD dwDisconnectModes;
    DWORD dwMaxNumActiveCalls;
    DWORD dwMaxNumOnHoldCalls;
    DWORD dwMaxNumOnHoldPendingCalls;
    DWORD dwMaxNumConference;
    DWORD dwMaxNumTransConf;
    DWORD dwAddrCapFlags;
    // The LINECALLFEATURE bits a call on this address can have in some state. For a particular
    // call, dwCallFeatures in LINECALLSTATUS says what its present state allows.
    DWORD dwCallFeatures;
    DWORD dwRemoveFromConfCaps;
    DWORD dwRemoveFromConfState;
    DWORD dwTransferModes;
    DWORD dwParkModes;
    DWORD dwForwardModes;
    DWORD dwMaxForwardEntries;
    DWORD dwMaxSpecificEntries;
    DWORD dwMinFwdNumRings;
    DWORD dwMaxFwdNumRings;
    DWORD dwMaxCallCompletions;
    DWORD dwCallCompletionConds;
    DWORD dwCallCompletionModes;
    DWORD dwNumCompletionMessages;
    DWORD dwCompletionMsgTextEntrySize;
    DWORD dwCompletionMsgTextSize;
    DWORD dwCompletionMsgTextOffset;
    // Takes LINEADDRFEATURE bits, not LINEFEATURE bits. Making a call is 0x02 here but 0x08 in the
    // line mask, and testing with the wrong one reads a different feature without a compiler
    // warning.
    DWORD dwAddressFeatures;
    DWORD dwPredictiveAutoTransferStates;
    DWORD dwNumCallTreatments;
    DWORD dwCallTreatmentListSize;
    DWORD dwCallTreatmentListOffset;
    DWORD dwDeviceClassesSize;
    DWORD dwDeviceClassesOffset;
    DWORD dwMaxCallDataSize;
    DWORD dwCallFeatures2;
    DWORD dwMaxNoAnswerTimeout;
    DWORD dwConnectedModes;
    DWORD dwOfferingModes;
    DWORD dwAvailableMediaModes;
} LINEADDRESSCAPS, *LPLINEADDRESSCAPS;

// It is obtained through an open line handle, unlike LINEADDRESSCAPS, which needs only the
// application handle and the device number.
typedef struct lineaddressstatus_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwNumInUse;
    DWORD dwNumActiveCalls;
    DWORD dwNumOnHoldCalls;
    DWORD dwNumOnHoldPendCalls;
    DWORD dwAddressFeatures;
    DWORD dwNumRingsNoAnswer;
    DWORD dwForwardNumEntries;
    DWORD dwForwardSize;
    DWORD dwForwardOffset;
    DWORD dwTerminalModesSize;
    DWORD dwTerminalModesOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
} LINEADDRESSSTATUS, *LPLINEADDRESSSTATUS;

// An input block, so it has no needed or used size: the program fills it and the functions read
// it. dwTotalSize must cover the 176 fixed bytes and the strings behind them. A 10-byte comment
// placed right after the fixed part needs dwTotalSize 186, dwCommentSize 10 and dwCommentOffset
// 176.
typedef struct linecallparams_tag {
    // The block should be zeroed before this is set. Leftover bytes in the size and offset pairs
    // would otherwise be taken as descriptions of optional parts.
    DWORD dwTotalSize;
    DWORD dwBearerMode;
    DWORD dwMinRate;
    DWORD dwMaxRate;
    DWORD dwMediaMode;
    DWORD dwCallParamFlags;
    // Selects how the originating address is named: with LINEADDRESSMODE_ADDRESSID the number in
    // dwAddressID counts, with LINEADDRESSMODE_DIALABLEADDR the string at dwOrigAddressOffset.
    DWORD dwAddressMode;
    DWORD dwAddressID;
    // Embedded at offset 32 and 16 bytes long, which puts dwOrigAddressSize at 48. A member left
    // at 0 asks for the default of the device.
    LINEDIALPARAMS DialParams;
    DWORD dwOrigAddressSize;
    DWORD dwOrigAddressOffset;
    DWORD dwDisplayableAddressSize;
    DWORD dwDisplayableAddressOffset;
    DWORD dwCalledPartySize;
    DWORD dwCalledPartyOffset;
    DWORD dwCommentSize;
    DWORD dwCommentOffset;
    DWORD dwUserUserInfoSize;
    DWORD dwUserUserInfoOffset;
    DWORD dwHighLevelCompSize;
    DWORD dwHighLevelCompOffset;
    DWORD dwLowLevelCompSize;
    DWORD dwLowLevelCompOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwPredictiveAutoTransferStates;
    DWORD dwTargetAddressSize;
    DWORD dwTargetAddressOffset;
    DWORD dwSendingFlowspecSize;
    DWORD dwSendingFlowspecOffset;
    DWORD dwReceivingFlowspecSize;
    DWORD dwReceivingFlowspecOffset;
    DWORD dwDeviceClassSize;
    DWORD dwDeviceClassOffset;
    DWORD dwDeviceConfigSize;
    DWORD dwDeviceConfigOffset;
    DWORD dwCallDataSize;
    DWORD dwCallDataOffset;
    DWORD dwNoAnswerTimeout;
    DWORD dwCallingPartyIDSize;
    DWORD dwCallingPartyIDOffset;
} LINECALLPARAMS, *LPLINECALLPARAMS;

// Holds the facts about a call that stay fairly stable: its line, media mode, parties and
// descriptive texts. The changing state is kept apart in LINECALLSTATUS. LINE_CALLINFO announces a
// change through LINECALLINFOSTATE bits, after which the program reads this block again.
typedef struct linecallinfo_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    HLINE hLine;
    DWORD dwLineDeviceID;
    DWORD dwAddressID;
    DWORD dwBearerMode;
    DWORD dwRate;
    DWORD dwMediaMode;
    DWORD dwAppSpecific;
    DWORD dwCallID;
    DWORD dwRelatedCallID;
    DWORD dwCallParamFlags;
    // A mask of the states that may be reported for this call, not the state it is in; that one is
    // dwCallState in LINECALLSTATUS.
    DWORD dwCallStates;
    DWORD dwMonitorDigitModes;
    DWORD dwMonitorMediaModes;
    LINEDIALPARAMS DialParams;
    DWORD dwOrigin;
    DWORD dwReason;
    DWORD dwCompletionID;
    // Counts how many programs hold owner handles to the call. A program that sees 1 here and is
    // an owner itself carries the sole responsibility for ending the call.
    DWORD dwNumOwners;
    DWORD dwNumMonitors;
    DWORD dwCountryCode;
    DWORD dwTrunk;
    // Five party groups of five DWORDs start here: flags, then size and offset of the number, then
    // of the name. At 20 bytes per group they span offsets 108 to 207, so dwAppNameSize follows at
    // 208. Test the flags before using a pair: 0x0C means number and name are both present,
    // LINECALLPARTYID_BLOCKED means the identity was withheld.
    DWORD dwCallerIDFlags;
    DWORD dwCallerIDSize;
    DWORD dwCallerIDOffset;
    DWORD dwCallerIDNameSize;
    DWORD dwCallerIDNameOffset;
    DWORD dwCalledIDFlags;
    DWORD dwCalledIDSize;
    DWORD dwCalledIDOffset;
    DWORD dwCalledIDNameSize;
    DWORD dwCalledIDNameOffset;
    DWORD dwConnectedIDFlags;
    DWORD dwConnectedIDSize;
    DWORD dwConnectedIDOffset;
    DWORD dwConnectedIDNameSize;
    DWORD dwConnectedIDNameOffset;
    DWORD dwRedirectionIDFlags;
    DWORD dwRedirectionIDSize;
    DWORD dwRedirectionIDOffset;
    DWORD dwRedirectionIDNameSize;
    DWORD dwRedirectionIDNameOffset;
    DWORD dwRedirectingIDFlags;
    DWORD dwRedirectingIDSize;
    DWORD dwRedirectingIDOffset;
    DWORD dwRedirectingIDNameSize;
    DWORD dwRedirectingIDNameOffset;
    DWORD dwAppNameSize;
    DWORD dwAppNameOffset;
    DWORD dwDisplayableAddressSize;
    DWORD dwDisplayableAddressOffset;
    DWORD dwCalledPartySize;
    DWORD dwCalledPartyOffset;
    DWORD dwCommentSize;
    DWORD dwCommentOffset;
    DWORD dwDisplaySize;
    DWORD dwDisplayOffset;
    DWORD dwUserUserInfoSize;
    DWORD dwUserUserInfoOffset;
    DWORD dwHighLevelCompSize;
    DWORD dwHighLevelCompOffset;
    DWORD dwLowLevelCompSize;
    DWORD dwLowLevelCompOffset;
    DWORD dwChargingInfoSize;
    DWORD dwChargingInfoOffset;
    DWORD dwTerminalModesSize;
    DWORD dwTerminalModesOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwCallTreatment;
    DWORD dwCallDataSize;
    DWORD dwCallDataOffset;
    DWORD dwSendingFlowspecSize;
    DWORD dwSendingFlowspecOffset;
    DWORD dwReceivingFlowspecSize;
    DWORD dwReceivingFlowspecOffset;
} LINECALLINFO, *LPLINECALLINFO;

// The variable part is an array of HCALL values. Three calls give dwCallsNumEntries 3 and
// dwCallsSize 12; with the array right behind the 24-byte fixed part, dwNeededSize is 36.
typedef struct linecalllist_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    // Zero entries is a normal result, in which case there is no array to read at dwCallsOffset.
    DWORD dwCallsNumEntries;
    DWORD dwCallsSize;
    DWORD dwCallsOffset;
} LINECALLLIST, *LPLINECALLLIST;

typedef struct linecallstatus_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwCallState;
    // Has no meaning without dwCallState. The value 1 is LINEDISCONNECTMODE_NORMAL for a
    // disconnected call, LINEBUSYMODE_STATION for a busy one and LINECONNECTEDMODE_ACTIVE for a
    // connected one.
    DWORD dwCallStateMode;
    // Uses the LINECALLPRIVILEGE values, in which monitor is 2 and owner is 4. The phone values
    // are numbered differently: 2 is PHONEPRIVILEGE_OWNER.
    DWORD dwCallPrivilege;
    DWORD dwCallFeatures;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwCallFeatures2;
    // Eight 16-bit words, 16 bytes in all, behind ten DWORDs; 40 + 16 gives the 56 bytes checked
    // below.
    SYSTEMTIME tStateEntryTime;
} LINECALLSTATUS, *LPLINECALLSTATUS;

typedef struct linetranslateoutput_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    // The dialable string is the one to hand to lineMakeCall. The displayable string is meant for
    // people and can leave out or mask digits, so it must not be dialed.
    DWORD dwDialableStringSize;
    DWORD dwDialableStringOffset;
    DWORD dwDisplayableStringSize;
    DWORD dwDisplayableStringOffset;
    DWORD dwCurrentCountry;
    DWORD dwDestCountry;
    DWORD dwTranslateResults;
} LINETRANSLATEOUTPUT, *LPLINETRANSLATEOUTPUT;

// The locations form an array of 68-byte LINELOCATIONENTRY records. With the list right after the
// 44 fixed bytes, the first entry is at 44 and the second at 112.
typedef struct linetranslatecaps_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwNumLocations;
    DWORD dwLocationListSize;
    DWORD dwLocationListOffset;
    // Matches dwPermanentLocationID of one of the entries. It is not a position in the list, so
    // the current location is found by searching.
    DWORD dwCurrentLocationID;
    DWORD dwNumCards;
    DWORD dwCardListSize;
    DWORD dwCardListOffset;
    DWORD dwCurrentPreferredCardID;
} LINETRANSLATECAPS, *LPLINETRANSLATECAPS;

// An entry carries no size field of its own. Its string offsets are counted from the start of the
// enclosing LINETRANSLATECAPS, so an entry copied out alone loses access to its strings.
typedef struct linelocationentry_tag {
    DWORD dwPermanentLocationID;
    DWORD dwLocationNameSize;
    DWORD dwLocationNameOffset;
    // The dialing code, which several countries can share, as with code 1 in North America.
    // dwCountryID further down tells such countries apart.
    DWORD dwCountryCode;
    DWORD dwCityCodeSize;
    DWORD dwCityCodeOffset;
    DWORD dwPreferredCardID;
    DWORD dwLocalAccessCodeSize;
    DWORD dwLocalAccessCodeOffset;
    DWORD dwLongDistanceAccessCodeSize;
    DWORD dwLongDistanceAccessCodeOffset;
    DWORD dwTollPrefixListSize;
    DWORD dwTollPrefixListOffset;
    DWORD dwCountryID;
    DWORD dwOptions;
    DWORD dwCancelCallWaitingSize;
    DWORD dwCancelCallWaitingOffset;
} LINELOCATIONENTRY, *LPLINELOCATIONENTRY;

// The one structure here made of fixed character arrays, without sizes or offsets. The arrays
// include the closing zero, which leaves room for 79, 39, 39 and 79 characters. Their order
// follows the arguments of tapiRequestMakeCall.
typedef struct linereqmakecall_tag {
    char szDestAddress[80];
    char szAppName[40];
    char szCalledParty[40];
    char szComment[80];
} LINEREQMAKECALL, *LPLINEREQMAKECALL;

typedef struct phonecaps_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwPhoneInfoSize;
    DWORD dwPhoneInfoOffset;
    DWORD dwPermanentPhoneID;
    DWORD dwPhoneNameSize;
    DWORD dwPhoneNameOffset;
    DWORD dwStringFormat;
    DWORD dwPhoneStates;
    // One PHONEHOOKSWITCHDEV bit per device present. The three mode fields that follow apply to
    // handset, speaker and headset in turn, and one belonging to an absent device has nothing to
    // describe.
    DWORD dwHookSwitchDevs;
    DWORD dwHandsetHookSwitchModes;
    DWORD dwSpeakerHookSwitchModes;
    DWORD dwHeadsetHookSwitchModes;
    DWORD dwVolumeFlags;
    DWORD dwGainFlags;
    DWORD dwDisplayNumRows;
    DWORD dwDisplayNumColumns;
    DWORD dwNumRingModes;
    // The number of entries in the button mode, button function and lamp mode arrays, which hold
    // one DWORD per entry: with 12 buttons, an array takes 48 bytes.
    DWORD dwNumButtonLamps;
    DWORD dwButtonModesSize;
    DWORD dwButtonModesOffset;
    DWORD dwButtonFunctionsSize;
    DWORD dwButtonFunctionsOffset;
    DWORD dwLampModesSize;
    DWORD dwLampModesOffset;
    DWORD dwNumSetData;
    DWORD dwSetDataSize;
    DWORD dwSetDataOffset;
    DWORD dwNumGetData;
    DWORD dwGetDataSize;
    DWORD dwGetDataOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwDeviceClassesSize;
    DWORD dwDeviceClassesOffset;
    DWORD dwPhoneFeatures;
    // Being able to set a hook switch mode and being able to notice it are separate abilities.
    // These three masks tell what phoneSetHookSwitch may request, the next three what the phone
    // can detect and report.
    DWORD dwSettableHandsetHookSwitchModes;
    DWORD dwSettableSpeakerHookSwitchModes;
    DWORD dwSettableHeadsetHookSwitchModes;
    DWORD dwMonitoredHandsetHookSwitchModes;
    DWORD dwMonitoredSpeakerHookSwitchModes;
    DWORD dwMonitoredHeadsetHookSwitchModes;
} PHONECAPS, *LPPHONECAPS;

typedef struct phonestatus_tag {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwStatusFlags;
    DWORD dwNumOwners;
    DWORD dwNumMonitors;
    DWORD dwRingMode;
    // Volumes and gains run from 0 (silent) to 0xFFFF (full). They are DWORDs, but larger values
    // fall outside the scale.
    DWORD dwRingVolume;
    // A single PHONEHOOKSWITCHMODE value. Microphone and speaker both on is its own value, 0x08,
    // not 0x02 and 0x04 combined, so compare for equality with each mode.
    DWORD dwHandsetHookSwitchMode;
    DWORD dwHandsetVolume;
    DWORD dwHandsetGain;
    DWORD dwSpeakerHookSwitchMode;
    DWORD dwSpeakerVolume;
    DWORD dwSpeakerGain;
    DWORD dwHeadsetHookSwitchMode;
    DWORD dwHeadsetVolume;
    DWORD dwHeadsetGain;
    DWORD dwDisplaySize;
    DWORD dwDisplayOffset;
    DWORD dwLampModesSize;
    DWORD dwLampModesOffset;
    DWORD dwOwnerNameSize;
    DWORD dwOwnerNameOffset;
    DWORD dwDevSpecificSize;
    DWORD dwDevSpecificOffset;
    DWORD dwPhoneFeatures;
} PHONESTATUS, *LPPHONESTATUS;

// ---------------------------------------------------------------------------
// Functions
LONG WINAPI lineInitialize(LPHLINEAPP lphLineApp, HINSTANCE hInstance, LINECALLBACK lpfnCallback,
                           LPCSTR lpszAppName, LPDWORD lpdwNumDevs);
// Pairs with lineInitialize. The lines and calls obtained through this application handle go with
// it, so their handles must not be used afterwards.
LONG WINAPI lineShutdown(HLINEAPP hLineApp);
// Comes before the functions that take dwAPIVersion for a device. The caller gives the lowest and
// highest version it can work with, and the agreed one is stored in *lpdwAPIVersion. If the ranges
// do not meet, the result is LINEERR_INCOMPATIBLEAPIVERSION. Devices are negotiated one by one, as
// the answer can differ.
LONG WINAPI lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                                    DWORD dwAPIHighVersion, LPDWORD lpdwAPIVersion,
                                    LPLINEEXTENSIONID lpExtensionID);
// Typical use is two calls: first with dwTotalSize set to the 252 fixed bytes, then with a buffer
// of dwNeededSize bytes. The texts may have grown in between, so a loop is more robust than a
// fixed pair of calls.
LONG WINAPI lineGetDevCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                           LPLINEDEVCAPS lpLineDevCaps);
// dwPrivileges decides whether new calls are handed to the program as owner or as monitor;
// dwMediaModes matters for owners and limits which calls they are given. With LINEMAPPER as device
// number, lpCallParams describes the line wanted; otherwise it can be left out.
LONG WINAPI lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, LPHLINE lphLine, DWORD dwAPIVersion,
                     DWORD dwExtVersion, DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes,
                     const LINECALLPARAMS* lpCallParams);
LONG WINAPI lineClose(HLINE hLine);
// The two masks replace the earlier selection, so a program that wants one more event has to pass
// the old bits as well. Call state messages are not governed by them.
LONG WINAPI lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates);
LONG WINAPI lineGetLineDevStatus(HLINE hLine, LPLINEDEVSTATUS lpLineDevStatus);
LONG WINAPI lineGetAddressCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                               DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps);
// Works on an open line, while lineGetAddressCaps above can be asked before opening one.
LONG WINAPI lineGetAddressStatus(HLINE hLine, DWORD dwAddressID, LPLINEADDRESSSTATUS lpAddressStatus);
// Returns handles to calls for which the program has none yet, so repeating it does not list the
// same calls again. With LINECALLSELECT_LINE, dwAddressID plays no part; with
// LINECALLSELECT_ADDRESS it narrows the search. The handles received have to be released with
// lineDeallocateCall.
LONG WINAPI lineGetNewCalls(HLINE hLine, DWORD dwAddressID, DWORD dwSelect, LPLINECALLLIST lpCallList);
LONG WINAPI lineGetNumRings(HLINE hLine, DWORD dwAddressID, LPDWORD lpdwNumRings);
LONG WINAPI lineSetNumRings(HLINE hLine, DWORD dwAddressID, DWORD dwNumRings);
// dwSelect tells which of hLine, dwAddressID and hCall is looked at. For a wave device class the
// answer is a binary device number at dwStringOffset, not text.
LONG WINAPI lineGetID(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, LPVARSTRING lpDeviceID,
                      LPCSTR lpszDeviceClass);
// Returns at once with a positive request number; the outcome follows in LINE_REPLY. *lphCall is
// usable only after a reply with 0 in dwParam2, so the variable it points to has to live until
// then. A local that goes out of scope first would be written to after its end.
LONG WINAPI lineMakeCall(HLINE hLine, LPHCALL lphCall, LPCSTR lpszDestAddress, DWORD dwCountryCode,
                         const LINECALLPARAMS* lpCallParams);
// Sends further digits on a call that already exists, for numbers dialed in pieces after
// lineMakeCall.
LONG WINAPI lineDial(HCALL hCall, LPCSTR lpszDestAddress, DWORD dwCountryCode);
// The user information is a counted block of dwSize bytes and need not end in zero, although its
// type looks like a string. Like lineMakeCall it completes through LINE_REPLY.
LONG WINAPI lineAnswer(HCALL hCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
// Ends the call but not the handle. The call moves to LINECALLSTATE_IDLE, after which
// lineDeallocateCall releases the handle.
LONG WINAPI lineDrop(HCALL hCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
// Releases the handle without hanging up. A sole owner is refused while the call is not idle,
// since nobody would be left to end it, so the usual order is lineDrop, wait for idle, then this.
LONG WINAPI lineDeallocateCall(HCALL hCall);
// With a file name the call goes to that program and dwMediaMode is ignored; with NULL the media
// mode picks the receiver. The giver keeps its own handle and still has to deallocate it.
LONG WINAPI lineHandoff(HCALL hCall, LPCSTR lpszFileName, DWORD dwMediaMode);
LONG WINAPI lineSetCallPrivilege(HCALL hCall, DWORD dwCallPrivilege);
LONG WINAPI lineSetMediaMode(HCALL hCall, DWORD dwMediaModes);
LONG WINAPI lineSetCallParams(HCALL hCall, DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate,
                              const LINEDIALPARAMS* lpDialParams);
// Starts reporting through LINE_MONITORDIGITS and goes on until changed; a mode of 0 turns it off.
LONG WINAPI lineMonitorDigits(HCALL hCall, DWORD dwDigitModes);
LONG WINAPI lineMonitorMedia(HCALL hCall, DWORD dwMediaModes);
// Success means that sending has begun; the end comes as LINE_GENERATE. A new request on the same
// call cancels one in progress, and NULL digits cancel without starting another. Wait for
// LINEGENERATETERM_DONE before queuing more digits.
LONG WINAPI lineGenerateDigits(HCALL hCall, DWORD dwDigitMode, LPCSTR lpszDigits, DWORD dwDuration);
LONG WINAPI lineGetCallInfo(HCALL hCall, LPLINECALLINFO lpCallInfo);
LONG WINAPI lineGetCallStatus(HCALL hCall, LPLINECALLSTATUS lpCallStatus);
// Turns an address as a user writes it into the two strings of LINETRANSLATEOUTPUT, applying the
// prefixes of the current location. It only computes text and places no call.
LONG WINAPI lineTranslateAddress(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion,
                                 LPCSTR lpszAddressIn, DWORD dwCard, DWORD dwTranslateOptions,
                                 LPLINETRANSLATEOUTPUT lpTranslateOutput);
LONG WINAPI lineGetTranslateCaps(HLINEAPP hLineApp, DWORD dwAPIVersion, LPLINETRANSLATECAPS lpTranslateCaps);
LONG WINAPI lineConfigDialog(DWORD dwDeviceID, HWND hwndOwner, LPCSTR lpszDeviceClass);
LONG WINAPI lineTranslateDialog(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, HWND hwndOwner,
                                LPCSTR lpszAddressIn);
LONG WINAPI lineGetIcon(DWORD dwDeviceID, LPCSTR lpszDeviceClass, HICON* lphIcon);
LONG WINAPI lineDevSpecific(HLINE hLine, DWORD dwAddressID, HCALL hCall, LPVOID lpParams, DWORD dwSize);
// bEnable is nonzero to register and 0 to withdraw. A program that stops serving requests should
// withdraw, otherwise it remains a candidate for them.
LONG WINAPI lineRegisterRequestRecipient(HLINEAPP hLineApp, DWORD dwRegistrationInstance, DWORD dwRequestMode,
                                         DWORD bEnable);
// The type behind lpRequestBuffer depends on dwRequestMode. For LINEREQUESTMODE_MAKECALL it has to
// be a LINEREQMAKECALL, 240 bytes, and no size is passed that could reveal a smaller buffer. Call
// it repeatedly until LINEERR_NOREQUEST, because one LINE_REQUEST can stand for several waiting
// requests.
LONG WINAPI lineGetRequest(HLINEAPP hLineApp, DWORD dwRequestMode, LPVOID lpRequestBuffer);
// Needs no initialization and no handle. It answers with the small TAPIERR numbers, not LINEERR
// codes: -2 means that no program is registered to take the request. A result of 0 says the
// request was accepted, not that the other party answered.
LONG WINAPI tapiRequestMakeCall(LPCSTR lpszDestAddress, LPCSTR lpszAppName, LPCSTR lpszCalledParty,
                                LPCSTR lpszComment);

LONG WINAPI phoneInitialize(LPHPHONEAPP lphPhoneApp, HINSTANCE hInstance, PHONECALLBACK lpfnCallback,
                            LPCSTR lpszAppName, LPDWORD lpdwNumDevs);
LONG WINAPI phoneShutdown(HPHONEAPP hPhoneApp);
LONG WINAPI phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                                     DWORD dwAPIHighVersion, LPDWORD lpdwAPIVersion,
                                     LPPHONEEXTENSIONID lpExtensionID);
LONG WINAPI phoneGetDevCaps(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                            LPPHONECAPS lpPhoneCaps);
// dwPrivilege takes PHONEPRIVILEGE values. An owner may change hook switch, volume and gain, while
// a monitor only watches and gets PHONEERR_NOTOWNER when it tries.
LONG WINAPI phoneOpen(HPHONEAPP hPhoneApp, DWORD dwDeviceID, LPHPHONE lphPhone, DWORD dwAPIVersion,
                      DWORD dwExtVersion, DWORD_PTR dwCallbackInstance, DWORD dwPrivilege);
LONG WINAPI phoneClose(HPHONE hPhone);
LONG WINAPI phoneSetStatusMessages(HPHONE hPhone, DWORD dwPhoneStates, DWORD dwButtonModes,
                                   DWORD dwButtonStates);
LONG WINAPI phoneGetStatus(HPHONE hPhone, LPPHONESTATUS lpPhoneStatus);
LONG WINAPI phoneGetID(HPHONE hPhone, LPVARSTRING lpDeviceID, LPCSTR lpszDeviceClass);
// The answer is a mask of the devices that are off hook: 0x03 means handset and speaker both are,
// and 0 means that all are on hook.
LONG WINAPI phoneGetHookSwitch(HPHONE hPhone, LPDWORD lpdwHookSwitchDevs);
// dwHookSwitchDevs may combine several devices, but they all receive the one mode given. The
// change is confirmed by PHONE_REPLY, so reading the state right after the call can still show the
// old one.
LONG WINAPI phoneSetHookSwitch(HPHONE hPhone, DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode);
LONG WINAPI phoneGetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, LPDWORD lpdwVolume);
// dwHookSwitchDev names a single device here, unlike the mask in phoneSetHookSwitch.
LONG WINAPI phoneSetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwVolume);
LONG WINAPI phoneGetGain(HPHONE hPhone, DWORD dwHookSwitchDev, LPDWORD lpdwGain);
LONG WINAPI phoneSetGain(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwGain);
LONG WINAPI phoneConfigDialog(DWORD dwDeviceID, HWND hwndOwner, LPCSTR lpszDeviceClass);
LONG WINAPI phoneDevSpecific(HPHONE hPhone, LPVOID lpParams, DWORD dwSize);

// Declared for programs that name their types, but not provided: the library
// does not export them, so GetProcAddress answers NULL for each.
LONG WINAPI lineAccept(HCALL hCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
// A direct call to one of these compiles but finds no symbol in ntxtapi when linking. Their use is
// to give the pointer type for a GetProcAddress result, which has to be tested for NULL before it
// is called.
LONG WINAPI lineAddToConference(HCALL hConfCall, HCALL hConsultCall);
LONG WINAPI lineBlindTransfer(HCALL hCall, LPCSTR lpszDestAddress, DWORD dwCountryCode);
LONG WINAPI lineCompleteTransfer(HCALL hCall, HCALL hConsultCall, LPHCALL lphConfCall, DWORD dwTransferMode);
LONG WINAPI lineGetConfRelatedCalls(HCALL hCall, LPLINECALLLIST lpCallList);
LONG WINAPI lineHold(HCALL hCall);
LONG WINAPI lineUnhold(HCALL hCall);
LONG WINAPI linePark(HCALL hCall, DWORD dwParkMode, LPCSTR lpszDirAddress, LPVARSTRING lpNonDirAddress);
LONG WINAPI linePrepareAddToConference(HCALL hConfCall, LPHCALL lphConsultCall, const LINECALLPARAMS* lpCallParams);
LONG WINAPI lineRedirect(HCALL hCall, LPCSTR lpszDestAddress, DWORD dwCountryCode);
LONG WINAPI lineRemoveFromConference(HCALL hCall);
LONG WINAPI lineSecureCall(HCALL hCall);
LONG WINAPI lineSendUserUserInfo(HCALL hCall, LPCSTR lpsUserUserInfo, DWORD dwSize);
LONG WINAPI lineSetupConference(HCALL hCall, HLINE hLine, LPHCALL lphConfCall, LPHCALL lphConsultCall,
                                DWORD dwNumParties, const LINECALLPARAMS* lpCallParams);
LONG WINAPI lineSetupTransfer(HCALL hCall, LPHCALL lphConsultCall, const LINECALLPARAMS* lpCallParams);
LONG WINAPI lineSwapHold(HCALL hActiveCall, HCALL hHeldCall);
LONG WINAPI lineGatherDigits(HCALL hCall, DWORD dwDigitModes, LPSTR lpsDigits, DWORD dwNumDigits,
                             LPCSTR lpszTerminationDigits, DWORD dwFirstDigitTimeout, DWORD dwInterDigitTimeout);

#ifdef __cplusplus
}
#endif

// Layout checks: the fixed parts have the published sizes and every field
// sits where programs read it.
static_assert(sizeof(VARSTRING) == 24);
// 51 single DWORDs make 204 bytes and the three embedded LINEDIALPARAMS add 48.
static_assert(sizeof(LINEDEVCAPS) == 252);
static_assert(offsetof(LINEDEVCAPS, dwPermanentLineID) == 28);
static_assert(offsetof(LINEDEVCAPS, dwDevCapFlags) == 112);
// This field lies behind the embedded dial parameters, so its check also guards their size, which
// the two offsets above cannot do.
static_assert(offsetof(LINEDEVCAPS, dwLineFeatures) == 236);
// The last field: 248 + 4 is the full size, which shows that there is no padding at the end.
static_assert(offsetof(LINEDEVCAPS, dwDeviceClassesOffset) == 248);
static_assert(sizeof(LINEDEVSTATUS) == 88);
static_assert(offsetof(LINEDEVSTATUS, dwDevStatusFlags) == 56);
static_assert(sizeof(LINEADDRESSCAPS) == 228);
static_assert(offsetof(LINEADDRESSCAPS, dwAddrCapFlags) == 104);
static_assert(offsetof(LINEADDRESSCAPS, dwAddressFeatures) == 176);
static_assert(sizeof(LINEADDRESSSTATUS) == 64);
static_assert(sizeof(LINECALLPARAMS) == 176);
static_assert(offsetof(LINECALLPARAMS, dwOrigAddressSize) == 48);
static_assert(offsetof(LINECALLPARAMS, dwDevSpecificOffset) == 108);
static_assert(sizeof(LINECALLINFO) == 324);
static_assert(offsetof(LINECALLINFO, dwCallerIDFlags) == 108);
// Together with the check above it fixes the party groups: 108 + 5 * 20 = 208. A field missing
// from one group would show up here.
static_assert(offsetof(LINECALLINFO, dwAppNameSize) == 208);
static_assert(offsetof(LINECALLINFO, dwDevSpecificOffset) == 292);
static_assert(sizeof(LINECALLLIST) == 24);
static_assert(sizeof(LINECALLSTATUS) == 56);
static_assert(sizeof(LINETRANSLATEOUTPUT) == 40);
static_assert(sizeof(LINETRANSLATECAPS) == 44);
// The size is also the step between entries in the location list, so a change would misplace every
// entry after the first for programs built with the published layout.
static_assert(sizeof(LINELOCATIONENTRY) == 68);
static_assert(sizeof(LINEREQMAKECALL) == 240);
static_assert(sizeof(PHONECAPS) == 180);
static_assert(offsetof(PHONECAPS, dwDevSpecificOffset) == 140);
static_assert(sizeof(PHONESTATUS) == 104);
