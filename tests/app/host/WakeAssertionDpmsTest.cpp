// The wake assertion and the user's DPMS settings. No X server available to the tests has DPMS
// (Xvfb leaves it out), so this file stands in for the server's DPMS part: while `faking` is set,
// the DPMS extension reads as present and its requests act on `dpms` below instead of reaching the
// server. The definitions here take the place of libxcb-dpms's for the code linked into this
// program; with `faking` clear every call goes on to the real libraries.

#include "app/host/XScreenSaverDisplayWakeAssertion.h"
#include "app/host/XcbScreenSaverControl.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

struct FakeDpms {
    std::atomic<bool> faking{false};
    std::atomic<bool> enabled{true}; // the user's setting, as the server keeps it
    std::atomic<int> settingChanges{0};
};
FakeDpms dpms;

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

const xcb_query_extension_reply_t* xcb_get_extension_data(xcb_connection_t* c, xcb_extension_t* ext) {
    static const xcb_query_extension_reply_t present = [] {
        xcb_query_extension_reply_t reply{};
        reply.present = 1;
        reply.major_opcode = 200;
        return reply;
    }();
    if (dpms.faking && ext == &xcb_dpms_id) {
        return &present;
    }
    return next<decltype(&xcb_get_extension_data)>("xcb_get_extension_data")(c, ext);
}

xcb_dpms_info_cookie_t xcb_dpms_info(xcb_connection_t* c) {
    if (dpms.faking) {
        return {0};
    }
    return next<decltype(&xcb_dpms_info)>("xcb_dpms_info")(c);
}

xcb_dpms_info_reply_t* xcb_dpms_info_reply(xcb_connection_t* c, xcb_dpms_info_cookie_t cookie,
                                           xcb_generic_error_t** e) {
    if (dpms.faking) {
        auto* reply = static_cast<xcb_dpms_info_reply_t*>(std::calloc(1, sizeof(xcb_dpms_info_reply_t)));
        reply->power_level = XCB_DPMS_DPMS_MODE_ON;
        reply->state = dpms.enabled ? 1 : 0;
        return reply;
    }
    return next<decltype(&xcb_dpms_info_reply)>("xcb_dpms_info_reply")(c, cookie, e);
}

// A real request that needs no reply, so that checking the cookie works as for the server's.
xcb_void_cookie_t xcb_dpms_disable_checked(xcb_connection_t* c) {
    if (dpms.faking) {
        dpms.enabled = false;
        ++dpms.settingChanges;
        return xcb_no_operation_checked(c);
    }
    return next<decltype(&xcb_dpms_disable_checked)>("xcb_dpms_disable_checked")(c);
}

xcb_void_cookie_t xcb_dpms_enable_checked(xcb_connection_t* c) {
    if (dpms.faking) {
        dpms.enabled = true;
        ++dpms.settingChanges;
        return xcb_no_operation_checked(c);
    }
    return next<decltype(&xcb_dpms_enable_checked)>("xcb_dpms_enable_checked")(c);
}

xcb_void_cookie_t xcb_dpms_force_level(xcb_connection_t* c, uint16_t power_level) {
    if (dpms.faking) {
        return {0};
    }
    return next<decltype(&xcb_dpms_force_level)>("xcb_dpms_force_level")(c, power_level);
}

} // extern "C"

namespace druvel::host {
namespace {

class WakeAssertionDpmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dpms.enabled = true;
        dpms.settingChanges = 0;
        dpms.faking = true;
    }
    void TearDown() override { dpms.faking = false; }
};

// A host that dies while a phone watches closes its connection without releasing anything: the
// server ends the screen saver's suspension with it, and the user's power saving must be as it was.
TEST_F(WakeAssertionDpmsTest, AHostGoneWithoutReleaseLeavesPowerSavingAsItWas) {
    DRUVEL_REQUIRE_XVFB(server);
    auto control = std::make_shared<XcbScreenSaverControl>(server->display());
    ASSERT_TRUE(control->suspend(true));
    control.reset(); // the connection closes, as at a crash or a kill
    EXPECT_TRUE(dpms.enabled);

    // Held and released in order, and user activity, leave the setting alone as well.
    XScreenSaverDisplayWakeAssertion assertion(std::make_shared<XcbScreenSaverControl>(server->display()));
    assertion.acquire("watching");
    ASSERT_TRUE(assertion.held());
    assertion.declareUserActivity("input");
    assertion.release();
    EXPECT_TRUE(dpms.enabled);
    EXPECT_EQ(dpms.settingChanges, 0);
}

} // namespace
} // namespace druvel::host
