// Property tags and the wire types that carry them across the links.
//
// A tag is 32 bits: the low 16 give the value type, bits 16-23 the property
// number and the high byte the object kind (0 system, 1 user, 2 document,
// 3 message, 4 attendant line and sync entry, 5 job). The whole value names a
// property: the same number with another type is another property.
#pragma once

#include <rpc.h>
#include <ntx_rpc_codec.h>

#include <cstddef>

// Value types (the low 16 bits of a tag).
#define RD_PROP_TYPE(ulTag) ((ULONG)(ulTag) & 0xFFFFUL)
#define RD_TYPE_ERROR 1UL     // replies only: the value could not be read
#define RD_TYPE_LONG 2UL
#define RD_TYPE_BOOL 3UL
#define RD_TYPE_STRING 4UL
#define RD_TYPE_FILETIME 5UL
#define RD_TYPE_BINARY 6UL
#define RD_TYPE_FILE 7UL      // a path on the caller's machine
// The whole tag of a reply element that stands for a value the host could
// not read; its long value is the error (2 when the value does not exist).
#define RD_ERROR RD_TYPE_ERROR

// System properties
#define RD_SYS_EXTENSION_DIGITS        0x00020002UL
#define RD_SYS_RINGS                   0x00030002UL
#define RD_SYS_TOLL_SAVER              0x00040003UL
#define RD_SYS_TOLL_SAVER_RINGS        0x00050002UL
#define RD_SYS_MIN_MESSAGE_SECONDS     0x00060002UL
#define RD_SYS_MAX_MESSAGE_SECONDS     0x00070002UL
#define RD_SYS_KEEP_MESSAGE_DAYS       0x00080002UL
#define RD_SYS_GREETING                0x00090004UL
#define RD_SYS_DND                     0x000A0002UL
#define RD_SYS_FAX_MAILBOX             0x000C0004UL
#define RD_SYS_XMIT_START_TIME         0x000E0002UL
#define RD_SYS_XMIT_END_TIME           0x000F0002UL
#define RD_SYS_RETRY_TIMES             0x00110002UL
#define RD_SYS_RETRY_DELAY             0x00120002UL
#define RD_SYS_VOICE_GREETING_DELAY    0x00150002UL
#define RD_SYS_VOICE_MESSAGE_DELAY     0x00160002UL
#define RD_SYS_VOICE_REPEAT            0x00170003UL
#define RD_SYS_AUTOPRINT               0x00180003UL
#define RD_SYS_PRINTER_NAME            0x00190004UL
#define RD_SYS_PRINTER_DRIVER          0x00200004UL
#define RD_SYS_PROMPTS_SWITCH          0x01060003UL
#define RD_SYS_DIRECTORY               0x01100003UL
#define RD_SYS_DIRECTORY_BY_LETTERS    0x01110003UL
#define RD_SYS_DIRECTORY_BY_NAME       0x01120003UL

// User properties
#define RD_EXTENSION                   0x01020004UL
#define RD_PASSWORD                    0x01030004UL
#define RD_PROFILE                     0x01040004UL
#define RD_DND                         0x01050003UL
#define RD_RECORDED_NAME               0x01080006UL
#define RD_GREETING                    0x01090004UL
#define RD_INFO_STRING_0A              0x010A0004UL
#define RD_DIRECTORY_NAME              0x010B0004UL
#define RD_UN_FLAGS                    0x010D0002UL
#define RD_NOTIFICATION_IS_PENDING     0x010E0003UL
#define RD_UN_LAST_TIME                0x010F0005UL
#define RD_DOCS_PROMPT                 0x01130004UL
#define RD_INFO_STRING_20              0x01200004UL
#define RD_INFO_STRING_21              0x01210004UL
#define RD_CALLBACK_NUMBER             0x01220004UL
#define RD_INFO_STRING_23              0x01230004UL
#define RD_FAX_ID                      0x01240004UL
#define RD_INFO_STRING_25              0x01250004UL
#define RD_COVER_INDEX                 0x01260002UL
#define RD_COVER_PAGE                  0x01270004UL
#define RD_COVER_TEXT_1                0x01280004UL
#define RD_COVER_TEXT_2                0x01290004UL
#define RD_COVER_TEXT_3                0x012A0004UL
#define RD_COVER_TEXT_4                0x012B0004UL
#define RD_COVER_SWITCH_1              0x012C0003UL
#define RD_COVER_SWITCH_2              0x012D0003UL
#define RD_TYPEOF_MAILBOX              0x012E0002UL
#define RD_UN_PAGER_SERVICE            0x01300004UL
#define RD_UN_PAGER_DIAL_NUMBER        0x01310004UL
#define RD_UN_PAGER_PIN                0x01320004UL
#define RD_UN_PAGER_PROTOCOL           0x01330002UL
#define RD_UN_TIME_PERIOD              0x01340002UL
#define RD_UN_OPTIONS                  0x01350002UL

// User document properties
#define RD_DOC_NAME                    0x02010004UL
#define RD_DOC_INFO                    0x02020004UL
#define RD_DOC_FILE_TIME               0x02030005UL
#define RD_DOC_FILE                    0x02040007UL
#define RD_DOC_CODE                    0x02050002UL

// Message properties
#define RD_MEDIA_TYPE                  0x03010002UL
#define RD_SUBMIT_TIME                 0x03020005UL
#define RD_MSG_STRING_03               0x03030004UL
#define RD_SENDER_NAME                 0x03040004UL
#define RD_CALLER_ID                   0x03050004UL
#define RD_CALLER_NAME                 0x03060004UL
#define RD_MSG_SECONDS                 0x03070002UL
#define RD_MSG_SWITCH_08               0x03080003UL
#define RD_MSG_SWITCH_0B               0x030B0003UL
#define RD_MSG_BINARY_0D               0x030D0006UL
#define RD_WAVE_FILE                   0x030E0007UL
#define RD_BODY                        0x030F0006UL
#define RD_DATA_FILE                   0x03100007UL
#define RD_MSG_FILE_11                 0x03110007UL
#define RD_RECIPIENT                   0x03120004UL
#define RD_MAPI_ENTRYID                0x03130006UL

// Attendant line properties
#define RD_LINE_NAME                   0x04010004UL
#define RD_LINE_ACTIVE                 0x04020003UL
#define RD_LINE_FAX_CONFIG             0x04030006UL
#define RD_LINE_CAPS                   0x04040002UL
#define RD_LINE_DEV_CAPS               0x04050002UL
#define RD_LINE_RINGS                  0x04060002UL

// Sync entry properties
#define RD_SYNC_ENTRYID                0x04010006UL
#define RD_SYNC_OPERATION              0x04020002UL
#define RD_SYNC_STATUS                 0x04030002UL
#define RD_SYNC_USER                   0x04040004UL
#define RD_SYNC_MSG                    0x04050004UL

// Job properties
#define RD_JOB_RECIPIENT               0x05010004UL
#define RD_JOB_RECIPIENT_NAME          0x05020004UL
#define RD_JOB_RETRY_TIMES             0x05030002UL
#define RD_JOB_RETRY_WAS               0x05040002UL
#define RD_JOB_TIME_SUBMIT             0x05050005UL
#define RD_JOB_TIME_SCHEDULED          0x05060005UL
#define RD_JOB_RETRY_DELAY             0x05070002UL
#define RD_JOB_DELIVERED               0x05080003UL
#define RD_JOB_ERROR                   0x050A0002UL
#define RD_JOB_MEDIA_TYPE              0x050B0002UL
#define RD_JOB_ITEM_TYPE               0x050C0002UL
#define RD_JOB_ITEM_IDS                0x050D0004UL
#define RD_JOB_PAGER_PIN               0x050E0004UL
#define RD_JOB_PAGER_PROTOCOL          0x050F0002UL

// A job also carries RD_SENDER_NAME for the user told of its delivery.

// ---------------------------------------------------------------------------
// Wire types. The layouts are this machine's; every size is taken with
// sizeof/offsetof.

// A counted byte block; lpb may be NULL when cb is 0.
typedef struct tagSBin {
    ULONG cb;
    BYTE* lpb;
} SBin;

// One property value; the arm is chosen by the tag's type.
typedef struct tagSData {
    ULONG ulTag;
    union {
        LONG l;            // types 1 (an error code) and 2
        BOOL b;            // type 3
        char* sz;          // type 4
        FILETIME ft;       // type 5
        tagSBin bin;       // type 6
        char* szFileName;  // type 7
    } value;
} SData;

// The tags asked for, in the order the values are wanted.
typedef struct tagSTagArray {
    ULONG cElements;
    ULONG aulTags[1];
} STagArray;

// A property list: the values of a Set, the reply of a Get, a filter.
typedef struct tagSDataArray {
    ULONG cElements;
    tagSData adata[1];
} SDataArray;

// A list of names or ids.
typedef struct tagSStringArray {
    ULONG cElements;
    char* asz[1];
} SStringArray;

// Bytes of a wire structure with room for n elements (at least one).
inline size_t SizeOfTagArray(ULONG n) {
    return offsetof(tagSTagArray, aulTags) + sizeof(ULONG) * (n ? n : 1);
}
inline size_t SizeOfDataArray(ULONG n) {
    return offsetof(tagSDataArray, adata) + sizeof(tagSData) * (n ? n : 1);
}
inline size_t SizeOfStringArray(ULONG n) {
    return offsetof(tagSStringArray, asz) + sizeof(char*) * (n ? n : 1);
}

// ---------------------------------------------------------------------------
// How the run time marshals them.
namespace ntx::rpc {

// u32 cb, u8 present, cb bytes. Bytes behind a count must be there.
template <>
struct Codec<tagSBin> {
    static void enc(Encoder& e, const tagSBin& b) {
        if (b.cb > 0 && !b.lpb) Raise(RPC_X_NULL_REF_POINTER);
        e.u32(b.cb);
        e.u8(b.lpb ? 1 : 0);
        if (b.lpb) e.raw(b.lpb, b.cb);
    }
    static void dec(Decoder& d, tagSBin& b) {
        b.cb = d.u32();
        uint8_t present = d.u8();
        if (present > 1 || (b.cb > 0 && !present)) Raise(RPC_X_BAD_STUB_DATA);
        const uint8_t* p = d.raw(b.cb);
        b.lpb = nullptr;
        if (b.cb) {
            b.lpb = static_cast<BYTE*>(WireAlloc(b.cb));
            std::memcpy(b.lpb, p, b.cb);
        }
    }
    static constexpr size_t minBytes = 5;
};

// The tag, then the arm of its type (the low 16 bits read as a signed short).
// No default arm: any other type is RPC_S_INVALID_TAG on either side.
template <>
struct Codec<tagSData> {
    static SHORT arm(ULONG tag) { return static_cast<SHORT>(tag & 0xFFFF); }
    static void enc(Encoder& e, const tagSData& x) {
        switch (arm(x.ulTag)) {
        case 1:
        case 2: e.u32(x.ulTag); e.u32(static_cast<uint32_t>(x.value.l)); break;
        case 3: e.u32(x.ulTag); e.u32(static_cast<uint32_t>(x.value.b)); break;
        case 4: e.u32(x.ulTag); e.uniqueString(x.value.sz); break;
        case 5: e.u32(x.ulTag); Codec<FILETIME>::enc(e, x.value.ft); break;
        case 6: e.u32(x.ulTag); Codec<tagSBin>::enc(e, x.value.bin); break;
        case 7: e.u32(x.ulTag); e.fileString(x.value.szFileName); break;
        default: BadTag();
        }
    }
    static void dec(Decoder& d, tagSData& x) {
        x.ulTag = d.u32();
        switch (arm(x.ulTag)) {
        case 1:
        case 2: x.value.l = static_cast<LONG>(d.u32()); break;
        case 3: x.value.b = static_cast<BOOL>(d.u32()); break;
        case 4: x.value.sz = d.uniqueString(); break;
        case 5: Codec<FILETIME>::dec(d, x.value.ft); break;
        case 6: Codec<tagSBin>::dec(d, x.value.bin); break;
        case 7: x.value.szFileName = d.fileString(); break;
        default: BadTag();
        }
    }
};

template <>
struct Codec<tagSTagArray>
    : ConformantCodec<tagSTagArray, ULONG, offsetof(tagSTagArray, cElements), offsetof(tagSTagArray, aulTags), 4> {};

template <>
struct Codec<tagSDataArray> : ConformantCodec<tagSDataArray, tagSData, offsetof(tagSDataArray, cElements),
                                              offsetof(tagSDataArray, adata), 5> {};

template <>
struct Codec<tagSStringArray> : ConformantCodec<tagSStringArray, char*, offsetof(tagSStringArray, cElements),
                                                offsetof(tagSStringArray, asz), 1> {};

}  // namespace ntx::rpc
