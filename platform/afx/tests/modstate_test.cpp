// Module state of a shared library: its own state, switched to for a scope
// and left again.
#include <afx.h>

#include <gtest/gtest.h>

AFX_MODULE_STATE* ModLibState();
HINSTANCE ModLibSetAndRead(HINSTANCE h, HINSTANCE* inside);

namespace {

TEST(ModuleState, EachSharedLibraryHasItsOwn) {
    AFX_MODULE_STATE* lib = ModLibState();
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(lib, AfxGetStaticModuleState());
    EXPECT_NE(lib, AfxGetAppModuleState());
    EXPECT_TRUE(lib->m_bDLL);
    EXPECT_FALSE(AfxGetStaticModuleState()->m_bDLL);

    HINSTANCE before = AfxGetResourceHandle();
    HINSTANCE inside = NULL;
    HINSTANCE libRes = reinterpret_cast<HINSTANCE>(0x4440);
    EXPECT_EQ(ModLibSetAndRead(libRes, &inside), before);  // the caller's state is back
    EXPECT_EQ(inside, libRes);
    EXPECT_EQ(lib->m_hCurrentResourceHandle, libRes);
    EXPECT_EQ(AfxGetResourceHandle(), before);
    {
        AFX_MANAGE_STATE(lib);
        EXPECT_EQ(AfxGetResourceHandle(), libRes);
        // The library's handle comes first in the chain while its state is current.
        EXPECT_EQ(AfxResourceChain().front(), libRes);
    }
}

}  // namespace
