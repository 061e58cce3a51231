// The concrete collection classes: arrays, lists and maps of strings,
// pointers, objects and integers, each with its run-time class.
#pragma once

#include "afxtempl.h"

// Thin named classes over the CArray, CList and CMap templates, adding no data or behaviour beyond
// a run-time class. In each template argument pair the first type is what is stored and the second
// is how callers pass it, so string elements are held as CString but given as LPCSTR. Constructors
// are inherited from the template.
class CStringArray : public CArray<CString, LPCSTR> {
    DECLARE_DYNAMIC(CStringArray)
public:
    using CArray::CArray;
};

class CByteArray : public CArray<BYTE, BYTE> {
    DECLARE_DYNAMIC(CByteArray)
public:
    using CArray::CArray;
};

class CWordArray : public CArray<WORD, WORD> {
    DECLARE_DYNAMIC(CWordArray)
public:
    using CArray::CArray;
};

class CDWordArray : public CArray<DWORD, DWORD> {
    DECLARE_DYNAMIC(CDWordArray)
public:
    using CArray::CArray;
};

// A separate class from CDWordArray even where UINT and DWORD have equal width, so a pointer to
// one does not convert to the other.
class CUIntArray : public CArray<UINT, UINT> {
    DECLARE_DYNAMIC(CUIntArray)
public:
    using CArray::CArray;
};

class CPtrArray : public CArray<void*, void*> {
    DECLARE_DYNAMIC(CPtrArray)
public:
    using CArray::CArray;
};

// Elements are raw pointers: destroying one does not delete the CObject it points to.
class CObArray : public CArray<CObject*, CObject*> {
    DECLARE_DYNAMIC(CObArray)
public:
    using CArray::CArray;
};

class CObList : public CList<CObject*, CObject*> {
    DECLARE_DYNAMIC(CObList)
public:
    using CList::CList;
};

class CPtrList : public CList<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    using CList::CList;
};

class CStringList : public CList<CString, LPCSTR> {
    DECLARE_DYNAMIC(CStringList)
public:
    using CList::CList;
};

class CMapStringToOb : public CMap<CString, LPCSTR, CObject*, CObject*> {
    DECLARE_DYNAMIC(CMapStringToOb)
public:
    using CMap::CMap;
};

class CMapStringToPtr : public CMap<CString, LPCSTR, void*, void*> {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    using CMap::CMap;
};

class CMapStringToString : public CMap<CString, LPCSTR, CString, LPCSTR> {
    DECLARE_DYNAMIC(CMapStringToString)
public:
    using CMap::CMap;
};

class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    using CMap::CMap;
};

class CMapPtrToWord : public CMap<void*, void*, WORD, WORD> {
    DECLARE_DYNAMIC(CMapPtrToWord)
public:
    using CMap::CMap;
};

// Keys are 16 bits wide, so a wider value is cut on conversion: 65537 becomes key 1 and collides
// with it.
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
    DECLARE_DYNAMIC(CMapWordToPtr)
public:
    using CMap::CMap;
};

class CMapWordToOb : public CMap<WORD, WORD, CObject*, CObject*> {
    DECLARE_DYNAMIC(CMapWordToOb)
public:
    using CMap::CMap;
};

