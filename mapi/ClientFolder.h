// CClientFolder (one opened folder of a CClientStore with its contents and
// hierarchy tables) and CClientMessage (one message: its kind, body,
// attachments and read state).
#pragma once

#include "OrbSession.h"

#include <afxcmn.h>

class CAttachInfo;

// The message columns: the contents table's and a message's header properties.
enum {
    MSG_COL_INSTANCE_KEY,
    MSG_COL_ENTRYID,
    MSG_COL_MESSAGE_CLASS,
    MSG_COL_SENT_REPRESENTING_NAME,
    MSG_COL_SUBJECT,
    MSG_COL_DELIVERY_TIME,
    MSG_COL_SUBMIT_TIME,
    MSG_COL_MESSAGE_FLAGS,
    MSG_COL_IMPORTANCE,
    MSG_COL_DISPLAY_TO,
    MSG_COL_DISPLAY_CC,
    MSG_COL_MESSAGE_SIZE,
    MSG_COL_COUNT
};
extern const SPropTagArray* const g_pOrbMessageColumns;

class CClientFolder {
public:
    CClientFolder(CClientStore* pStore, SBinary* pEntryID);
    ~CClientFolder();
    CClientFolder(const CClientFolder&) = delete;
    CClientFolder& operator=(const CClientFolder&) = delete;

    BOOL IsValid() const { return m_bValid; }
    ULONG GetSubFolderCount() const { return m_bValid ? m_ulSubFolders : 0; }
    ULONG GetMessageCount() const { return m_bValid ? m_ulMessages : 0; }
    BOOL GetMAPIFolderObj(IMAPIFolder** ppFolder);
    BOOL GetOneSubFolder(int nIndex, SRowSet** ppRow);
    BOOL SetMsgTableSort(ULONG ulPropTag, ULONG ulOrder);
    BOOL SetMsgTableFilter(SRestriction* pRestriction);
    BOOL GetMessages(int nFirst, int nCount, SRowSet** ppRows);
    void FreeRowSet(SRowSet** ppRows);
    int FindRow(SRestriction* pRestriction);
    int GetNewMsgCount(int bFirst, int bSecond, int bThird);

    // Members, in this order.
    BOOL m_bValid;
    CClientStore* m_pStore;
    IMAPIFolder* m_pFolder;
    IMAPITable* m_pContents;
    IMAPITable* m_pHierarchy;
    ULONG m_ulSubFolders;
    ULONG m_ulMessages;
};

// Message kinds (GetMessageType).
enum {
    ORB_MSG_UNKNOWN = 0,
    ORB_MSG_FAX = 1,
    ORB_MSG_VOICE = 2,
    ORB_MSG_PAGER = 3,
    ORB_MSG_LOG = 4,
    ORB_MSG_NOTE = 5,
    ORB_MSG_NDR = 6,
    ORB_MSG_DR = 7,
    ORB_MSG_PHONE = 8,
};

class CClientMessage {
public:
    CClientMessage();
    CClientMessage(CClientStore* pStore, SBinary* pEntryID);
    CClientMessage(CClientStore* pStore, IMessage* pMessage);
    explicit CClientMessage(IMessage* pMessage);
    ~CClientMessage();
    CClientMessage(const CClientMessage&) = delete;
    CClientMessage& operator=(const CClientMessage&) = delete;

    IMessage* GetMAPIMessage() const { return m_pMessage; }
    int GetMessageType();
    BOOL IsNew();
    BOOL SetViewed();
    BOOL DeleteMessageObj();
    int IsAnyAttachment();
    CAttachInfo* GetAttachment(int nIndex);
    BOOL SetAttachmentToList(CListCtrl* pList);
    BOOL SetMsgBodyToRTFControl(CRichEditCtrl* pEdit, CFont* pFont);
    BOOL StreamOutMessageBody(CString& strPath);
    HRESULT GetHeaderInfo(ULONG* pcValues, SPropValue** ppProps);
    HRESULT GetProps(SPropTagArray* pTags, ULONG ulFlags, ULONG* pcValues, SPropValue** ppProps);
    BOOL GetRecipientAdrlist(ADRLIST** ppList);

    // Members, in this order.
    CClientStore* m_pStore;
    IMessage* m_pMessage;

private:
    // The body stream: rich text when the message has it (*pbRtf TRUE), else
    // plain text. NULL on failure.
    IStream* OpenBodyStream(BOOL* pbRtf);
};
