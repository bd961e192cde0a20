// The library's entry points refuse what no manager call could serve,
// before touching the daemon.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "wlancore/wifid_api.h"

namespace {

TEST(EntryPoints, CodesOutsideTheTablesAndRefusedInput) {
    const struct {
        bool get;
        int code;
        const char *text;
        ujoWifiHal_error_t status;
    } cases[] = {
        {true, WIFID_GET_UNSUPPORTED, nullptr, WIFID_INVALID},
        {true, 18, nullptr, WIFID_OK},
        {true, 1000, nullptr, WIFID_OK},
        {true, -1, nullptr, WIFID_INVALID},
        {true, WIFID_GET_TOKEN_ID, "ssid=", WIFID_INVALID},
        {true, WIFID_GET_TOKEN_ID, "key_mngmt=NONE\x19password=secret", WIFID_INVALID},
        {false, 116, nullptr, WIFID_INVALID},
        {false, 122, nullptr, WIFID_INVALID},
        {false, 123, nullptr, WIFID_INVALID},
        {false, 148, nullptr, WIFID_INVALID},
        {false, -5, nullptr, WIFID_INVALID},
        {false, WIFID_SET_CONNECT, "ssid=", WIFID_INVALID},
        {false, WIFID_SET_CONNECT, nullptr, WIFID_INVALID},
        {false, WIFID_SET_CONNECT, "\x19\x19", WIFID_INVALID},
        {false, WIFID_SET_PROFILE_CREATE, "ssid=\x19", WIFID_INVALID},
        {false, WIFID_SET_PROFILE_UPDATE, "password=x", WIFID_INVALID},
        {false, WIFID_SET_PROFILE_DELETE, "", WIFID_INVALID},
        {false, WIFID_SET_ZQS_ADD, "", WIFID_INVALID},
        {false, WIFID_SET_ZQS_REMOVE, nullptr, WIFID_INVALID},
        // Empty settings are no request at all.
        {false, WIFID_SET_COUNTRY_CODE, "", WIFID_OK},
        {false, WIFID_SET_LPM_DUTY_CYCLE, nullptr, WIFID_OK},
        {false, WIFID_SET_POWER_SAVE_MODE, "", WIFID_OK},
    };
    for (const auto &c : cases) {
        char buf[64] = {};
        if (c.text) snprintf(buf, sizeof buf, "%s", c.text);
        char *out = nullptr;
        size_t outLen = 0;
        const ujoWifiHal_error_t status =
            c.get ? wifidGet(c.code, c.text ? buf : nullptr, sizeof buf, &out, &outLen) : wifidSet(c.code, c.text);
        EXPECT_EQ(status, c.status) << (c.get ? "get " : "set ") << c.code << " " << (c.text ? c.text : "(null)");
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(buf[sizeof buf - 1], '\0');
    }
}

TEST(EntryPoints, OutputsThatCannotBeWritten) {
    EXPECT_EQ(wifidGet(WIFID_GET_RSSI, nullptr, 0, nullptr, nullptr), WIFID_ERROR);
    EXPECT_EQ(wifidGet(WIFID_GET_OTHER_ANT_RSSI, nullptr, 0, nullptr, nullptr), WIFID_ERROR);
    EXPECT_EQ(wifidGet(WIFID_GET_SPEED, nullptr, 0, nullptr, nullptr), WIFID_ERROR);
    EXPECT_EQ(wifidGet(WIFID_GET_ZQS_CANDIDATES, nullptr, 0, nullptr, nullptr), WIFID_INVALID);
    char *out = nullptr;
    EXPECT_EQ(wifidGet(WIFID_GET_ZQS_CANDIDATES, nullptr, 0, &out, nullptr), WIFID_INVALID);
    // Freeing nothing is fine; a buffer of the library's is freed.
    EXPECT_EQ(wifidFreeBuf(0, nullptr), WIFID_OK);
    EXPECT_EQ(wifidFreeBuf(0, static_cast<char *>(calloc(4, 1))), WIFID_OK);
}

}  // namespace
