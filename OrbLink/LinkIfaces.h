// The six interfaces of the suite, declared once: identity, procedures with
// their numbers and parameters, and the IHostLink callbacks.
//
// Clients: the link library's classes call the stubs of these rows (in a
// namespace of their own, never bound to the managers). Servers expand
//   NTX_RPC_SERVER_IFSPEC(IHostLinkIf, IHOSTLINK_PROCS, HHostLink_rundown)
// in their own code, which binds the managers of the rows' names
// (IHostLink_GetUserProps, ...) in the global namespace by address; tests use
// NTX_RPC_FAKE_IFSPEC with the same rows.
#pragma once

#include "LinkTypes.h"

#include <ntx_rpc_stubs.h>

// Holds the remote interfaces as lists of X(...) rows, each giving the interface, number, name,
// result type and parameter forms of a procedure. The macro passed as X decides what a row
// becomes: LinkCall.h makes client stubs through NTX_RPC_STUBS, and NTXLINK_DECLARE_MANAGERS makes
// function declarations from the same rows. Procedure 0 of each interface takes the binding and
// gives back a context handle, which the later procedures take first. The callbacks of IHostLink
// take the binding instead. Changing a row changes the contract for both sides, so client and
// server must be built from matching rows.
typedef void* HHostLink;
// This and the other handle names are aliases of void*, so the compiler sees a single type: a
// handle of IUserLink passed where one of IAttnLink belongs compiles without a message. No
// function can be overloaded on them, and Ctx<HHostRegLink> is the same type as Ctx<HHostLink>.
// What tells the rows apart is the interface struct in their first column. For the same reason
// MakeContext in LinkCall.h deduces H as void* for each interface, and its cast from void**
// changes nothing. Giving a handle a distinct type would make that cast matter.
typedef void* HHostRegLink;
// Apart from the handle that procedure 0 gives back, no row of IATTNLINK_PROCS has an Out form, so
// a caller learns nothing but the ULONG result. The change calls do not carry the changed values:
// IAttnLink_OnChangeSystemProperties has just the handle, and IAttnLink_OnChangeLineProperties
// adds one string. A receiver that needs the new values has to fetch them separately, for instance
// with procedures 2 and 12 of IHostLink. Sending a value along with the notice would need a
// further parameter form, which changes the signature of stub and manager alike.
typedef void* HAttnLink;
// Procedures 1 to 4 of IUserLink have this handle as their sole parameter, so the call itself
// cannot say which message or job it is about. IUserLink_NotifyMail and IHostRegLink_NotifyMail
// both have number 5 and both take a string and a LONG after the handle, yet they are different
// procedures: the interface struct and the prefix of the name keep them apart. The prefix matters
// where a program declares the managers of several lists, because they share the global namespace
// and would otherwise claim the same name.
typedef void* HUserLink;
// Procedure 2 of IAdminLink, IAdminLink_OnChangeLineProperties, takes two strings, while procedure
// 2 of IAttnLink, whose name has the same ending, takes one. A call copied from one to the other
// with the wrong number of arguments does not compile, because the types come from the row. The
// order of the two strings is not checked in this way: the row says Sz twice and gives no
// parameter names, so swapped arguments compile, and caller and manager have to agree on which
// comes first.
typedef void* HAdminLink;
// In the rows of ICallScreenLink after the first, this handle is parameter 0. That matters to the
// byte blocks, whose template numbers are parameter positions counted from 0. In
// ICallScreenLink_WaveData the handle is 0, the count 1 and the block 2, so the block is written
// Bytes<1>. In the callback IHostLink_FileRead the binding is 0, hFile 1, pb 2, cb 3 and pcbRead
// 4, so Bytes<3, 4> names the buffer's size and the count read. A parameter inserted before a
// count shifts these positions, and the numbers must move with it.
typedef void* HCallScreenLink;

// Makes a type that is never filled with data: the rows pass it as a template argument, and its
// static members give the identity at compile time. For IUserLinkIf that makes IUserLinkIf::major
// 2 and IUserLinkIf::minor 0. As static constexpr members are implicitly inline from C++17 on,
// several source files can include this header without defining them twice. The macro parameters
// must not be spelled like the members: a parameter called major would also replace the member's
// own name. The semicolon is part of the macro, so its uses need none.
#define NTX_LINK_IFACE_(Struct, Name, Uuid, Major, Minor)       \
    struct Struct {                                             \
        static constexpr const char* name = Name;               \
        static constexpr const char* uuid = Uuid;               \
        static constexpr unsigned short major = Major, minor = Minor; \
    };

// The first argument is the struct that fills the first column of the rows. The six uuids differ
// only in the last digit of their first group, from 9ef68f11 here to 9ef68f16, so an interface
// added by copying a line needs a uuid of its own, or two interfaces would claim one identity. By
// the usual RPC rule uuid and major version must be equal and the server's minor version not lower
// than the client's: a 5.0 server accepts a 5.0 client, but not a 4.0 or 5.1 one. An incompatible
// change to the rows therefore calls for a new major version.
NTX_LINK_IFACE_(IHostLinkIf, "IHostLink", "9ef68f11-5213-11d0-912d-00805f0e723e", 5, 0)
NTX_LINK_IFACE_(IHostRegLinkIf, "IHostRegLink", "9ef68f12-5213-11d0-912d-00805f0e723e", 3, 0)
NTX_LINK_IFACE_(IAttnLinkIf, "IAttnLink", "9ef68f13-5213-11d0-912d-00805f0e723e", 1, 0)
NTX_LINK_IFACE_(IUserLinkIf, "IUserLink", "9ef68f14-5213-11d0-912d-00805f0e723e", 2, 0)
NTX_LINK_IFACE_(IAdminLinkIf, "IAdminLink", "9ef68f15-5213-11d0-912d-00805f0e723e", 2, 0)
NTX_LINK_IFACE_(ICallScreenLinkIf, "ICallScreenLink", "9ef68f16-5213-11d0-912d-00805f0e723e", 2, 0)

// Shorthands of the rows.
namespace ntxlink::forms {
using namespace ntx::rpc;
// These are plain aliases, so a row means the same with the long form written out. They map onto
// the C++ parameters: row 12 has Sz, Sz, T and OutD after the handle, and CHost::GetAttnLineProps
// takes two const char*, a tagSTagArray* and a tagSDataArray**. Long also serves DWORD and BOOL
// arguments, such as fNotify of CHostReg::NotifyAdmin. The using directive stays inside this
// namespace, which keeps short names such as In and Out away from files that include the header.
// Rows spell the namespace in full because the lists are expanded in different scopes.
template <class H> using C = Ctx<H>;
using Sz = In<String>;
using OutSz = Out<UniqueString>;
using Long = In<Value<LONG>>;
using T = In<Ref<tagSTagArray>>;
using D = In<Ref<tagSDataArray>>;
using OutD = Out<Unique<tagSDataArray>>;
using OutS = Out<Unique<tagSStringArray>>;
using B = In<Ref<tagSBin>>;
using OutB = Out<Unique<tagSBin>>;
using S = In<Ref<tagSStringArray>>;
}  // namespace ntxlink::forms

// IHostLink 5.0. Numbers 8 and 9 are not used: nothing is declared there, so
// a call of either answers RPC_S_PROCNUM_OUT_OF_RANGE and 10 keeps its number.
#define IHOSTLINK_PROCS(X)                                                                                  \
    X(IHostLinkIf, 0, IHostLink_IHostLink, void, ntx::rpc::Binding, ntx::rpc::CtxOut<HHostLink>)            \
    X(IHostLinkIf, 1, IHostLink_Ping, ULONG, ntxlink::forms::C<HHostLink>)                                  \
    X(IHostLinkIf, 2, IHostLink_GetSystemProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::T,     \
      ntxlink::forms::OutD)                                                                                 \
    X(IHostLinkIf, 3, IHostLink_SetSystemProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::D)     \
    X(IHostLinkIf, 4, IHostLink_GetSystemPrompts, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::OutS) \
    X(IHostLinkIf, 5, IHostLink_GetSystemPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,   \
      ntxlink::forms::OutB)                                                                                 \
    X(IHostLinkIf, 6, IHostLink_SetSystemPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,   \
      ntxlink::forms::B)                                                                                    \
    X(IHostLinkIf, 7, IHostLink_DeleteSystemPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz) \
    X(IHostLinkIf, 10, IHostLink_GetAttns, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::OutS)       \
    X(IHostLinkIf, 11, IHostLink_GetAttnLines, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,     \
      ntxlink::forms::OutS)                                                                                 \
    X(IHostLinkIf, 12, IHostLink_GetAttnLineProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz, \
      ntxlink::forms::Sz, ntxlink::forms::T, ntxlink::forms::OutD)                                          \
    X(IHostLinkIf, 13, IHostLink_SetAttnLineProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz, \
      ntxlink::forms::Sz, ntxlink::forms::D)                                                                \
    X(IHostLinkIf, 14, IHostLink_AttnUninstall, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz)    \
    X(IHostLinkIf, 15, IHostLink_GetUsers, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::D,          \
      ntxlink::forms::OutS)                                                                                 \
    X(IHostLinkIf, 16, IHostLink_AddUser, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz)          \
    X(IHostLinkIf, 17, IHostLink_DeleteUser, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz)       \
    X(IHostLinkIf, 18, IHostLink_GetUserProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,     \
      ntxlink::forms::T, ntxlink::forms::OutD)                                                              \
    X(IHostLinkIf, 19, IHostLink_SetUserProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,     \
      ntxlink::forms::D)                                                                                    \
    X(IHostLinkIf, 20, IHostLink_GetUserPrompts, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,   \
      ntxlink::forms::OutS)                                                                                 \
    X(IHostLinkIf, 21, IHostLink_GetUserPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::Sz, ntxlink::forms::OutB)                                                             \
    X(IHostLinkIf, 22, IHostLink_SetUserPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::Sz, ntxlink::forms::B)                                                                \
    X(IHostLinkIf, 23, IHostLink_DeleteUserPrompt, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz, \
      ntxlink::forms::Sz)                                                                                   \
    X(IHostLinkIf, 24, IHostLink_CreateUserDoc, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::OutSz)                                                                                \
    X(IHostLinkIf, 25, IHostLink_GetUserDocs, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,      \
      ntxlink::forms::D, ntxlink::forms::OutS)                                                              \
    X(IHostLinkIf, 26, IHostLink_GetUserDocProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,  \
      ntxlink::forms::Sz, ntxlink::forms::T, ntxlink::forms::OutD)                                          \
    X(IHostLinkIf, 27, IHostLink_SetUserDocProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,  \
      ntxlink::forms::Sz, ntxlink::forms::D)                                                                \
    X(IHostLinkIf, 28, IHostLink_DeleteUserDoc, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::Sz)                                                                                   \
    X(IHostLinkIf, 29, IHostLink_CreateMessage, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::OutSz) \
    X(IHostLinkIf, 30, IHostLink_SubmitMessage, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::Sz)                                                                                   \
    X(IHostLinkIf, 31, IHostLink_DeleteMessage, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::Sz)                                                                                   \
    X(IHostLinkIf, 32, IHostLink_GetMessages, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,      \
      ntxlink::forms::Long, ntxlink::forms::D, ntxlink::forms::OutS)                                        \
    X(IHostLinkIf, 33, IHostLink_GetMessageProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,  \
      ntxlink::forms::T, ntxlink::forms::OutD)                                                              \
    X(IHostLinkIf, 34, IHostLink_SetMessageProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,  \
      ntxlink::forms::D)                                                                                    \
    X(IHostLinkIf, 35, IHostLink_GetMessageStatus, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz, \
      ntxlink::forms::Sz, ntx::rpc::Out<ntx::rpc::Value<LONG>>)                                             \
    X(IHostLinkIf, 36, IHostLink_SetMessageStatus, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz, \
      ntxlink::forms::Sz, ntxlink::forms::Long)                                                             \
    X(IHostLinkIf, 37, IHostLink_CreateJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,        \
      ntxlink::forms::OutSz)                                                                                \
    X(IHostLinkIf, 38, IHostLink_SpoolJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz)         \
    X(IHostLinkIf, 39, IHostLink_DeleteJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz)        \
    X(IHostLinkIf, 40, IHostLink_QueryJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,         \
      ntxlink::forms::Long, ntxlink::forms::OutSz)                                                          \
    X(IHostLinkIf, 41, IHostLink_GetJobProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,      \
      ntxlink::forms::T, ntxlink::forms::OutD)                                                              \
    X(IHostLinkIf, 42, IHostLink_SetJobProps, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,      \
      ntxlink::forms::D)                                                                                    \
    X(IHostLinkIf, 43, IHostLink_GetJobMessage, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,    \
      ntxlink::forms::OutSz)                                                                                \
    X(IHostLinkIf, 44, IHostLink_ReleaseJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,       \
      ntxlink::forms::Long)                                                                                 \
    X(IHostLinkIf, 45, IHostLink_FindJob, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,          \
      ntxlink::forms::Sz, ntxlink::forms::OutSz)                                                            \
    X(IHostLinkIf, 46, IHostLink_GetJobsDelivery, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::S,   \
      ntxlink::forms::OutB)                                                                                 \
    X(IHostLinkIf, 47, IHostLink_AttnQuery, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,        \
      ntxlink::forms::OutSz, ntxlink::forms::OutSz)                                                         \
    X(IHostLinkIf, 48, IHostLink_UserQuery, ULONG, ntxlink::forms::C<HHostLink>, ntxlink::forms::Sz,        \
      ntxlink::forms::OutSz, ntxlink::forms::OutSz, ntxlink::forms::OutSz)

// The callbacks of IHostLink: the host calls them during one of its own
// procedures, and they run in the calling client.
#define IHOSTLINK_CALLBACKS(X)                                                                              \
    X(IHostLinkIf, 0, IHostLink_FileOpen, ULONG, ntx::rpc::Binding, ntxlink::forms::Sz,                     \
      ntx::rpc::Out<ntx::rpc::Value<ULONG>>)                                                                \
    X(IHostLinkIf, 1, IHostLink_FileCreate, ULONG, ntx::rpc::Binding, ntxlink::forms::OutSz,                \
      ntx::rpc::Out<ntx::rpc::Value<ULONG>>)                                                                \
    X(IHostLinkIf, 2, IHostLink_FileRead, ULONG, ntx::rpc::Binding, ntx::rpc::In<ntx::rpc::Value<ULONG>>,   \
      ntx::rpc::Out<ntx::rpc::Bytes<3, 4>>, ntx::rpc::In<ntx::rpc::Value<ULONG>>,                           \
      ntx::rpc::Out<ntx::rpc::Value<ULONG>>)                                                                \
    X(IHostLinkIf, 3, IHostLink_FileWrite, ULONG, ntx::rpc::Binding, ntx::rpc::In<ntx::rpc::Value<ULONG>>,  \
      ntx::rpc::In<ntx::rpc::Bytes<3>>, ntx::rpc::In<ntx::rpc::Value<ULONG>>,                               \
      ntx::rpc::Out<ntx::rpc::Value<ULONG>>)                                                                \
    X(IHostLinkIf, 4, IHostLink_FileClose, ULONG, ntx::rpc::Binding, ntx::rpc::In<ntx::rpc::Value<ULONG>>)

// IHostRegLink 3.0.
#define IHOSTREGLINK_PROCS(X)                                                                               \
    X(IHostRegLinkIf, 0, IHostRegLink_IHostRegLink, void, ntx::rpc::Binding, ntx::rpc::CtxOut<HHostRegLink>) \
    X(IHostRegLinkIf, 1, IHostRegLink_RegisterAttn, ULONG, ntxlink::forms::C<HHostRegLink>,                 \
      ntxlink::forms::Sz, ntxlink::forms::Sz, ntxlink::forms::Sz)                                           \
    X(IHostRegLinkIf, 2, IHostRegLink_RegisterUser, ULONG, ntxlink::forms::C<HHostRegLink>,                 \
      ntxlink::forms::Sz, ntxlink::forms::Sz, ntxlink::forms::Sz)                                           \
    X(IHostRegLinkIf, 3, IHostRegLink_NotifyAdmin, ULONG, ntxlink::forms::C<HHostRegLink>, ntxlink::forms::Long) \
    X(IHostRegLinkIf, 4, IHostRegLink_NotifyCalls, ULONG, ntxlink::forms::C<HHostRegLink>,                  \
      ntxlink::forms::Sz, ntxlink::forms::Long)                                                             \
    X(IHostRegLinkIf, 5, IHostRegLink_NotifyMail, ULONG, ntxlink::forms::C<HHostRegLink>,                   \
      ntxlink::forms::Sz, ntxlink::forms::Long)

// IAttnLink 1.0.
#define IATTNLINK_PROCS(X)                                                                                  \
    X(IAttnLinkIf, 0, IAttnLink_IAttnLink, void, ntx::rpc::Binding, ntx::rpc::CtxOut<HAttnLink>)            \
    X(IAttnLinkIf, 1, IAttnLink_OnChangeSystemProperties, ULONG, ntxlink::forms::C<HAttnLink>)              \
    X(IAttnLinkIf, 2, IAttnLink_OnChangeLineProperties, ULONG, ntxlink::forms::C<HAttnLink>, ntxlink::forms::Sz) \
    X(IAttnLinkIf, 3, IAttnLink_OnSpoolerQueueReady, ULONG, ntxlink::forms::C<HAttnLink>)                   \
    X(IAttnLinkIf, 4, IAttnLink_SetUserReply, ULONG, ntxlink::forms::C<HAttnLink>, ntxlink::forms::Sz,      \
      ntxlink::forms::Long, ntxlink::forms::Sz)

// IUserLink 2.0.
#define IUSERLINK_PROCS(X)                                                                                  \
    X(IUserLinkIf, 0, IUserLink_IUserLink, void, ntx::rpc::Binding, ntx::rpc::CtxOut<HUserLink>)            \
    X(IUserLinkIf, 1, IUserLink_OnChangeProperties, ULONG, ntxlink::forms::C<HUserLink>)                    \
    X(IUserLinkIf, 2, IUserLink_OnNewMail, ULONG, ntxlink::forms::C<HUserLink>)                             \
    X(IUserLinkIf, 3, IUserLink_OnChangeMessages, ULONG, ntxlink::forms::C<HUserLink>)                      \
    X(IUserLinkIf, 4, IUserLink_OnJobsDelivered, ULONG, ntxlink::forms::C<HUserLink>)                       \
    X(IUserLinkIf, 5, IUserLink_NotifyMail, ULONG, ntxlink::forms::C<HUserLink>, ntxlink::forms::Sz,        \
      ntxlink::forms::Long)                                                                                 \
    X(IUserLinkIf, 6, IUserLink_FaxMessages, ULONG, ntxlink::forms::C<HUserLink>, ntxlink::forms::Sz,       \
      ntxlink::forms::Sz)                                                                                   \
    X(IUserLinkIf, 7, IUserLink_Logoff, ULONG, ntxlink::forms::C<HUserLink>, ntxlink::forms::Sz,            \
      ntxlink::forms::Sz, ntxlink::forms::Long)

// IAdminLink 2.0 (held by the phone program, never registered).
#define IADMINLINK_PROCS(X)                                                                                 \
    X(IAdminLinkIf, 0, IAdminLink_IAdminLink, void, ntx::rpc::Binding, ntx::rpc::CtxOut<HAdminLink>)        \
    X(IAdminLinkIf, 1, IAdminLink_OnAttn, ULONG, ntxlink::forms::C<HAdminLink>, ntxlink::forms::Sz)         \
    X(IAdminLinkIf, 2, IAdminLink_OnChangeLineProperties, ULONG, ntxlink::forms::C<HAdminLink>,             \
      ntxlink::forms::Sz, ntxlink::forms::Sz)                                                               \
    X(IAdminLinkIf, 3, IAdminLink_OnUser, ULONG, ntxlink::forms::C<HAdminLink>, ntxlink::forms::Sz)

// ICallScreenLink 2.0. The byte blocks' count is the parameter before them.
#define ICALLSCREENLINK_PROCS(X)                                                                            \
    X(ICallScreenLinkIf, 0, ICallScreenLink_ICallScreenLink, void, ntx::rpc::Binding,                       \
      ntx::rpc::CtxOut<HCallScreenLink>)                                                                    \
    X(ICallScreenLinkIf, 1, ICallScreenLink_BeginNotification, ULONG, ntxlink::forms::C<HCallScreenLink>,   \
      ntxlink::forms::Sz, ntxlink::forms::Sz, ntxlink::forms::Long)                                         \
    X(ICallScreenLinkIf, 2, ICallScreenLink_EndNotification, ULONG, ntxlink::forms::C<HCallScreenLink>)     \
    X(ICallScreenLinkIf, 3, ICallScreenLink_SetUserName, ULONG, ntxlink::forms::C<HCallScreenLink>,         \
      ntxlink::forms::Sz)                                                                                   \
    X(ICallScreenLinkIf, 4, ICallScreenLink_SetCallerID, ULONG, ntxlink::forms::C<HCallScreenLink>,         \
      ntxlink::forms::Sz, ntxlink::forms::Sz)                                                               \
    X(ICallScreenLinkIf, 5, ICallScreenLink_SetCallerWaveName, ULONG, ntxlink::forms::C<HCallScreenLink>,   \
      ntx::rpc::In<ntx::rpc::Value<ULONG>>, ntx::rpc::In<ntx::rpc::Bytes<1>>)                               \
    X(ICallScreenLinkIf, 6, ICallScreenLink_WaveData, ULONG, ntxlink::forms::C<HCallScreenLink>,            \
      ntx::rpc::In<ntx::rpc::Value<ULONG>>, ntx::rpc::In<ntx::rpc::Bytes<1>>)                               \
    X(ICallScreenLinkIf, 7, ICallScreenLink_SetCallState, ULONG, ntxlink::forms::C<HCallScreenLink>,        \
      ntxlink::forms::Long, ntxlink::forms::Long)

// Declares, at global scope, the managers of a row list with the exact types
// the server table binds (NTXLINK_DECLARE_MANAGERS(IHOSTLINK_PROCS) in the
// host); the serving program defines them.
#define NTXLINK_MANAGER_DECL_(Iface, Num, Name, Ret, ...) ::ntx::rpc::Proc<Iface, Num, Ret, __VA_ARGS__>::Fn Name;
// Hands the declaring macro to the list as its X. The row of IHostLink_Ping becomes
// Proc<IHostLinkIf, 1, ULONG, Ctx<HHostLink>>::Fn IHostLink_Ping; and so declares a function. A
// definition with other parameter types is a separate overload, and the declared function then
// stays undefined at link time. The parameter forms have to be taken as a variable list and put
// back whole: the preprocessor ignores angle brackets, so it splits Bytes<3, 4> at the comma into
// two arguments, and only __VA_ARGS__ joins them again. A macro that picks out single forms by
// position would go wrong there.
#define NTXLINK_DECLARE_MANAGERS(LIST) LIST(NTXLINK_MANAGER_DECL_)
