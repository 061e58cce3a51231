// Run-time classes, dynamic creation and the exception macros.
#include <afx.h>

#include <gtest/gtest.h>

#include <new>

namespace {

// Builds a small class tree to exercise run-time class records, creation by class or name, and the
// MFC exception macros. CAnimal, CDog and CPuppy form one line of descent and CStone a separate
// branch, with DECLARE macros that grant growing abilities: type checks, then creation, then
// serialization. The matching IMPLEMENT macros define the records that RUNTIME_CLASS refers to.
// The exception tests count destructor calls in g_deleted to follow who owns a thrown object.
class CAnimal : public CObject {
    DECLARE_DYNAMIC(CAnimal)
public:
    virtual ~CAnimal() = default;
};

class CDog : public CAnimal {
    DECLARE_DYNCREATE(CDog)
public:
    // A value of 4 after CreateObject shows that the constructor really ran.
    int m_legs = 4;
};

class CPuppy : public CDog {
    DECLARE_SERIAL(CPuppy)
};

class CStone : public CObject {
    DECLARE_DYNCREATE(CStone)
};

}  // namespace

// These stand outside the unnamed namespace but still reach its classes, since its names are
// visible in the enclosing scope. Each kind must match the DECLARE macro in its class, and the
// second argument links the base that IsKindOf follows.
IMPLEMENT_DYNAMIC(CAnimal, CObject)
IMPLEMENT_DYNCREATE(CDog, CAnimal)
IMPLEMENT_SERIAL(CPuppy, CDog, 1)
IMPLEMENT_DYNCREATE(CStone, CObject)

namespace {

TEST(RuntimeClass, IsKindOfWalksEveryBase) {
    CPuppy puppy;
    CStone stone;
    struct Case {
        const CObject* obj;
        CRuntimeClass* cls;
        bool want;
    } cases[] = {
        {&puppy, RUNTIME_CLASS(CPuppy), true},  {&puppy, RUNTIME_CLASS(CDog), true},
        {&puppy, RUNTIME_CLASS(CAnimal), true}, {&puppy, RUNTIME_CLASS(CObject), true},
        {&puppy, RUNTIME_CLASS(CStone), false}, {&stone, RUNTIME_CLASS(CAnimal), false},
        {&stone, RUNTIME_CLASS(CObject), true},
    };
    // IsKindOf answers a BOOL, so it is compared with FALSE before it meets the bool in the table.
    for (const auto& c : cases)
        EXPECT_EQ(c.obj->IsKindOf(c.cls) != FALSE, c.want) << c.obj->GetRuntimeClass()->m_lpszClassName << " / "
                                                             << c.cls->m_lpszClassName;
    EXPECT_STREQ(puppy.GetRuntimeClass()->m_lpszClassName, "CPuppy");
    EXPECT_EQ(RUNTIME_CLASS(CPuppy)->m_pBaseClass, RUNTIME_CLASS(CDog));
    // CPuppy was declared serial, with schema 1; CStone is creatable but has no schema.
    EXPECT_TRUE(puppy.IsSerializable());
    EXPECT_FALSE(stone.IsSerializable());

    CStringArray strings;
    EXPECT_TRUE(strings.IsKindOf(RUNTIME_CLASS(CStringArray)));
    EXPECT_FALSE(strings.IsKindOf(RUNTIME_CLASS(CObList)));
}

TEST(RuntimeClass, CreateObject) {
    // CreateObject hands over a new heap object as a CObject pointer, and the caller has to delete
    // it.
    CObject* dog = RUNTIME_CLASS(CDog)->CreateObject();
    ASSERT_NE(dog, nullptr);
    EXPECT_TRUE(dog->IsKindOf(RUNTIME_CLASS(CDog)));
    EXPECT_EQ(static_cast<CDog*>(dog)->m_legs, 4);
    delete dog;

    EXPECT_EQ(RUNTIME_CLASS(CAnimal)->CreateObject(), nullptr);  // not creatable
    EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);

    EXPECT_EQ(CRuntimeClass::FromName("CPuppy"), RUNTIME_CLASS(CPuppy));
    // Name lookup is case-sensitive, and a null name finds nothing.
    EXPECT_EQ(CRuntimeClass::FromName("cpuppy"), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName(nullptr), nullptr);
    CObject* byName = CRuntimeClass::CreateObject("CStone");
    ASSERT_NE(byName, nullptr);
    EXPECT_TRUE(byName->IsKindOf(RUNTIME_CLASS(CStone)));
    delete byName;
}

// Counts deletions so the tests can see who released an exception.
int g_deleted = 0;
class CCountedException : public CException {
public:
    ~CCountedException() override { ++g_deleted; }
};

TEST(ExceptionMacros, CatchDeletesUnlessRethrown) {
    g_deleted = 0;
    int which = 0;
    // The exception derives straight from CException, so the first handler does not match and the
    // second sets which to 2. Leaving through END_CATCH deletes the object.
    TRY {
        throw new CCountedException;
    }
    CATCH(CNotSupportedException, e) {
        which = 1;
    }
    AND_CATCH(CException, e) {
        which = 2;
    }
    END_CATCH
    EXPECT_EQ(which, 2);
    EXPECT_EQ(g_deleted, 1);

    CException* outer = nullptr;
    try {
        TRY {
            throw new CCountedException;
        }
        CATCH_ALL(e) {
            // Passes the same pointer on to the enclosing handler, so this block must not delete
            // it.
            THROW_LAST();
        }
        END_CATCH_ALL
    } catch (CException* e) {
        outer = e;
    }
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(g_deleted, 1);  // the rethrown exception is still alive
    // A plain C++ catch does no cleanup, so the handler that ends up with the pointer deletes it
    // itself.
    outer->Delete();
    EXPECT_EQ(g_deleted, 2);
}

TEST(ExceptionMacros, MemoryExceptionCatchesBadAlloc) {
    bool caught = false;
    TRY {
        AfxThrowMemoryException();
    }
    CATCH(CMemoryException, e) {
        caught = e->IsKindOf(RUNTIME_CLASS(CMemoryException));
        char text[64];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        EXPECT_STREQ(text, "Out of memory.");
    }
    END_CATCH
    EXPECT_TRUE(caught);

    caught = false;
    // A standard bad_alloc must reach the CMemoryException handler too, so code written with the
    // macros also sees failures of operator new.
    TRY {
        throw std::bad_alloc();
    }
    CATCH(CMemoryException, e) {
        caught = true;
    }
    END_CATCH
    EXPECT_TRUE(caught);
}

TEST(ExceptionMacros, ErrorMessagesAreBounded) {
    // FALSE turns off self-deletion, as the object lives on the stack.
    CNotSupportedException e(FALSE);
    char small[8];
    UINT help = 99;
    EXPECT_TRUE(e.GetErrorMessage(small, sizeof small, &help));
    EXPECT_EQ(help, 0u);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(small, "An unsu");
    CUserException u(FALSE);
    // With no message to give, the call answers FALSE and still empties the buffer, which held "An
    // unsu" before.
    EXPECT_FALSE(u.GetErrorMessage(small, sizeof small));
    EXPECT_STREQ(small, "");
}

}  // namespace
