// A test of the host as a program: set up, started, and reached through a
// link of the test's own.
#pragma once

#include "host_process.h"
#include "host_test_util.h"

#include <NTXLink.h>
#include <gtest/gtest.h>

#include <functional>

namespace hosttest {

class HostLinkedTest : public ::testing::Test {
protected:
    HostProgram host;
    CHost* link = nullptr;

    void SetUp() override {
        ASSERT_TRUE(host.SetUp());
        ASSERT_TRUE(host.Start()) << host.Events();
        Connect();
    }
    void TearDown() override {
        Disconnect();
        if (host.pid > 0) {
            EXPECT_EQ(0, host.Stop());
        }
    }
    void Connect() {
        link = CHost::Connect();
        ASSERT_NE(nullptr, link);
    }
    // Ends the test's links to the host.
    virtual void Disconnect() {
        if (link) link->Release();
        link = nullptr;
    }
    // The host stopped and started again; `whileStopped` runs in between.
    void Restart(const std::function<void()>& whileStopped = {}) {
        Disconnect();
        ASSERT_EQ(0, host.Stop());
        if (whileStopped) {
            ASSERT_NO_FATAL_FAILURE(whileStopped());
        }
        ASSERT_TRUE(host.Start()) << host.Events();
        Connect();
    }
};

}  // namespace hosttest
