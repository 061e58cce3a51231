// Address wells: rich-edit controls holding addresses separated by ";".
// A resolved address is a run of underlined, protected characters (its
// display text and, for the suite's own entries, its medium) followed by a
// plain ";", and is backed by the address node of the same number in the
// well's node array. Nodes travel between wells through the clipboard
// format "ORB ADDRESS NODE".
#pragma once

#include <afxcmn.h>
#include <afxcoll.h>
#include <mapix.h>

class CAddrBook;

// One address of a well. Strings and entry-ID bytes are on the library's
// heap and owned by the node.
typedef struct tagADDRESS_NODE {
    LONG nSize;  // record length, set by GetAddrNodeLength
    char* szDisplay;
    LONG nDisplayLen;  // characters in the well: display text and medium suffix
    BOOL bResolved;
    BOOL bOwnType;  // PR_ADDRTYPE "NORVEL"
    SBinary EntryID;
    LONG nMedium;  // ORB_MEDIUM_*
    char* szEmailAddress;
    char* szEmailAddrType;
    char* szFaxNumber;
    char* szVoiceNumber;
    char* szPagerNumber;
    char* szPagerService;
    char* szCompany;
} ADDRESS_NODE;

enum { ORB_MEDIUM_EMAIL = 0, ORB_MEDIUM_FAX = 1, ORB_MEDIUM_PAGER = 2, ORB_MEDIUM_VOICE = 3 };

// The head of a serialised node record; the strings and entry ID follow.
#define ORB_ADDR_RECORD_HEAD 60
#define ORB_ADDR_NODE_FORMAT "ORB ADDRESS NODE"
#define ORB_ADDRTYPE "NORVEL"

// What a well needs of the window that holds it (the compose view): its
// address-book object and its selection-from-user flag, which the well
// clears around every change it makes itself.
class COrbWellHost {
public:
    virtual ~COrbWellHost() {}
    virtual CAddrBook* GetWellAddrBook() = 0;
    virtual BOOL GetSelChangeIsFromUser() = 0;
    virtual void SetSelChangeIsFromUser(BOOL bFromUser) = 0;
};

class COrbRichEditCtrl : public CRichEditCtrl {
public:
    COrbRichEditCtrl();
    ~COrbRichEditCtrl() override;

    void SetHost(COrbWellHost* pHost) { m_pHost = pHost; }
    COrbWellHost* GetHost() const { return m_pHost; }

    // Nodes.
    ADDRESS_NODE* CreateUnresolvedAddrNode(const char* szText);
    ADDRESS_NODE* CreateResolvedAddrNode(SBinary* pEntryID);
    BOOL UpdateResolvedAddrNode(ADDRESS_NODE* pNode, int bTakeMedium);
    static void CleanAddrNode(ADDRESS_NODE* pNode);
    static void FreeAddrNode(ADDRESS_NODE* pNode);

    // The node array.
    int GetAddrNodeCount() const { return (int)m_AddrNodes.GetSize(); }
    ADDRESS_NODE* GetAddrNode(int nIndex) const;
    void AppendAddrNode(ADDRESS_NODE* pNode) { m_AddrNodes.Add(pNode); }
    void InsertAddrNode(int nIndex, ADDRESS_NODE* pNode) { m_AddrNodes.InsertAt(nIndex, pNode); }
    void RemoveAddrNode(int nIndex);
    void CleanAddrNodePtrArray();
    void RemoveAllUnresolvedNodes();
    int AddUnresolvedStrsToAddrNodeArray();

    // Serialisation.
    static LONG GetAddrNodeLength(ADDRESS_NODE* pNode);
    static BOOL CopyAddrNodeToMem(unsigned char* pTo, ADDRESS_NODE* pNode);
    // Builds a node from a record of at most cbAvailable bytes (its own
    // length field bounds it further).
    static BOOL CopyAddrNodeToAddrNode(ADDRESS_NODE* pTo, const unsigned char* pRecord, size_t cbAvailable);

    // Text and selection.
    ADDRESS_NODE* GetSelectedNodePtr(long nStart, long nEnd);
    int CountResolvedSubStr(long nPosition, long* pAfter = NULL);
    BOOL IsCharDelimiter(long nPosition);
    BOOL IsCharUnderlined(long nPosition);
    BOOL IsSelectionUnderlined();
    void ResetSelection(long nStart, long nEnd);
    void DeleteSelection(long nStart, long nEnd);
    void SetOrbSelection(long nStart, long nEnd);
    void ReplaceOrbSelection(const char* szText, int bUndoable);
    void ClearOrbSelection();
    void RepaintSelection(long nStart, long nEnd);

    // Formats.
    void SetOrbDefaultCharFormat(LOGFONT& lf);
    void SetOrbSelectionCharFormat(int bResolved);
    void SetOrbSelectionProtected(int bProtected);
    BOOL IsControlEmpty();

    // The text that shows a resolved node: display text, then the medium for
    // the suite's own entries.
    static CString NodeRunText(ADDRESS_NODE* pNode);
    static const char* MediumSuffix(LONG nMedium);

    static UINT m_cfAddrNode;

    afx_msg void OnEditCopy();
    afx_msg void OnEditCut();
    afx_msg void OnEditPaste();
    afx_msg void OnEditClear();
    afx_msg void OnEditSelectAll();
    afx_msg void OnMediaEmail();
    afx_msg void OnMediaFax();
    afx_msg void OnMediaVoice();
    afx_msg void OnMediaPager();
    afx_msg void OnProperties();
    afx_msg void OnAddToAddrbook();
    afx_msg void OnSendOptions();

    // The context menu of a well: for a resolved address (bResolved) its
    // medium, properties, address-book and send-options commands, then the
    // edit commands. The caller destroys it.
    HMENU BuildContextMenu(BOOL bResolved, ADDRESS_NODE* pNode);

protected:
    afx_msg void OnChange();
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
    DECLARE_MESSAGE_MAP()

private:
    CString Text();
    void SetFromUser(BOOL b);
    // Start and end (exclusive) of the underlined run holding nPosition.
    void RunBounds(long nPosition, long* pStart, long* pEnd);
    // The records of nodes d to e-1 in one global block; NULL when none or on failure.
    HGLOBAL MakeNodeBlock(int d, int e);
    void CopyOrCut(BOOL bCut);
    void SetMedium(LONG nMedium);

    CPtrArray m_AddrNodes;
    COrbWellHost* m_pHost;
};

// Command ids of the wells' context menus.
#define ID_ORB_PROPERTIES 40059
#define ID_ORB_SENDOPTIONS 40060
#define ID_ORB_ADDTOADDRBOOK 40061
#define ID_ORB_MEDIA_EMAIL 40065
#define ID_ORB_MEDIA_FAX 40066
#define ID_ORB_MEDIA_PAGER 40067
#define ID_ORB_MEDIA_VOICE 34060
