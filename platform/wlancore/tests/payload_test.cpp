/*
 * Checks the parsing of network payloads and scan options, the two ways of handing text back to a
 * caller, and the Singleton template. Payload cases join "name=value" fields with kFieldSeparator,
 * parse them and compare members of the resulting NetworkItem. The singleton tests can run only
 * once per process, because destroying an instance is final; static counters and flags outlive the
 * objects and let a repeated run skip itself.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Payload.h"
#include "wlancore/Exception.h"
#include "wlancore/Singleton.h"

namespace wlan {
namespace {

// Joins the parts with the separator. An empty part in the middle leaves two separators in a row
// and an empty last part leaves a trailing one, which the field rules below make use of.
std::string fields(std::initializer_list<const char *> parts) {
    std::string text;
    for (const char *part : parts) {
        if (!text.empty()) text += kFieldSeparator;
        text += part;
    }
    return text;
}

TEST(NetworkPayload, PreSharedKeyProfile) {
    const std::string text = fields({"ssid=Home Net", "password=secret pass", "key_mngmt=WPA-PSK"});
    const NetworkItem item = parseNetworkPayload(text.c_str());
    EXPECT_EQ(item.ssid, "Home Net");
    EXPECT_EQ(item.psk, "secret pass");
    // The payload has no such field: the parser sets it when it meets one that implies security.
    EXPECT_EQ(item.secured, "yes");
    EXPECT_EQ(item.smethod, "WPA-PSK");
}

TEST(NetworkPayload, FieldRules) {
    struct Case {
        std::string payload;
        // A pointer to member lets each row name the member it checks, read below as
        // item.*c.field.
        std::string NetworkItem::*field;
        const char *expected;
        const char *secured;
    };
    // The last column shows which fields mark a network as secured: keys, passwords, identity, EAP
    // method and token do, while ssid, priority, hidden and dns2 leave it empty.
    const Case cases[] = {
        // A WEP key after the key management overrides it.
        {fields({"ssid=w", "key_mngmt=WPA-PSK", "wep_key2=abcde"}), &NetworkItem::smethod, "NONE", "yes"},
        {fields({"ssid=w", "wep_key2=abcde"}), &NetworkItem::wep_key2, "abcde", "yes"},
        // A field without '=' is its own value.
        {"ssid", &NetworkItem::ssid, "ssid", ""},
        // Everything after the first '=' is the value.
        {fields({"ssid=a=b=c"}), &NetworkItem::ssid, "a=b=c", ""},
        // A later field wins; empty fields and a trailing separator are ignored.
        {fields({"ssid=one", "", "ssid=two", ""}), &NetworkItem::ssid, "two", ""},
        // Keys are exact: the supplicant's own spelling is unknown here.
        {fields({"ssid=x", "key_mgmt=WPA-PSK"}), &NetworkItem::smethod, "", ""},
        {fields({"ssid=x", "SSID=y"}), &NetworkItem::ssid, "x", ""},
        {fields({"ssid=x", "identity=me"}), &NetworkItem::identity, "me", "yes"},
        {fields({"ssid=x", "eap=PEAP"}), &NetworkItem::eapmethod, "PEAP", "yes"},
        {fields({"ssid=x", "token=17"}), &NetworkItem::token, "17", "yes"},
        {fields({"ssid=x", "priv_key=keystore://k"}), &NetworkItem::priv_key, "keystore://k", "yes"},
        {fields({"ssid=x", "sae_password=pw"}), &NetworkItem::sae_password, "pw", "yes"},
        {fields({"ssid=x", "priority=5"}), &NetworkItem::priority, "5", ""},
        {fields({"ssid=x", "hidden=1"}), &NetworkItem::hidden, "1", ""},
        {fields({"ssid=x", "dns2=9.9.9.9"}), &NetworkItem::dns2, "9.9.9.9", ""},
        // Only the separator splits: commas and newlines are SSID text.
        {"ssid=a,b\nc", &NetworkItem::ssid, "a,b\nc", ""},
        {"ssid=", &NetworkItem::ssid, "", ""},
    };
    for (const Case &c : cases) {
        const NetworkItem item = parseNetworkPayload(c.payload.c_str());
        EXPECT_EQ(item.*c.field, c.expected) << c.payload;
        EXPECT_EQ(item.secured, c.secured) << c.payload;
    }
}

TEST(NetworkPayload, NullIsAnEmptyRecord) {
    const NetworkItem item = parseNetworkPayload(nullptr);
    EXPECT_TRUE(item.ssid.empty());
    EXPECT_TRUE(item.secured.empty());
}

TEST(NetworkPayload, AVeryLongPayloadIsReadWhole) {
    const std::string ssid(100000, 's');
    // The password follows the long name, so it is found only if nothing before it was cut off.
    const std::string text = "ssid=" + ssid + kFieldSeparator + "password=p";
    const NetworkItem item = parseNetworkPayload(text.c_str());
    EXPECT_EQ(item.ssid, ssid);
    EXPECT_EQ(item.psk, "p");
}

TEST(ScanOptions, MaxEssidLimit) {
    const struct {
        const char *options;
        long limit;
    } cases[] = {
        {nullptr, -1},
        {"", -1},
        {"max_essid=3", 3},
        {"foo=1,max_essid=7,bar", 7},
        {"max_essid=0", 0},
        {"max_essid=-1", -1},
        {"max_essid=2,max_essid=5", 5},
        {"other=x", -1},
    };
    for (const auto &c : cases) {
        // Streaming a null char pointer is not allowed, hence the substitute text.
        EXPECT_EQ(scanLimit(c.options), c.limit) << (c.options ? c.options : "(null)");
    }
    // The whole value has to be a number in range: "3x" is not read as 3, and a huge value is not
    // clipped. A bare "max_essid" throws, although an unknown bare word such as "bar" is accepted.
    for (const char *bad :
         {"max_essid=three", "max_essid=", "max_essid", "max_essid=3x", "max_essid=99999999999999999999999"}) {
        EXPECT_THROW(scanLimit(bad), Exception) << bad;
    }
}

TEST(ScanOptions, LimitCutsOnlyWhenSmallerThanTheList) {
    const struct {
        long limit;
        size_t size, kept;
    } cases[] = {{3, 10, 3}, {0, 10, 10}, {-1, 10, 10}, {-5, 10, 10}, {10, 10, 10}, {50, 10, 10}, {1, 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(limitedCount(c.limit, c.size), c.kept) << c.limit << "/" << c.size;
}

TEST(OutputBuffers, NewBufferHoldsTheTextAndAnEmptyTextAllocatesNothing) {
    char *out = nullptr;
    size_t outLen = 0;
    ASSERT_EQ(copyOutText("ssid=a\n", &out, &outLen), 0);
    ASSERT_NE(out, nullptr);
    // The length includes the terminator: seven characters and one more. The caller owns the
    // buffer and releases it with free().
    EXPECT_EQ(outLen, 8u);
    EXPECT_STREQ(out, "ssid=a\n");
    free(out);

    // For an empty text the length is 1 but the pointer is left as it was, so a caller must set it
    // beforehand to know whether there is anything to free.
    char sentinel = 0;
    out = &sentinel;
    ASSERT_EQ(copyOutText("", &out, &outLen), 0);
    EXPECT_EQ(outLen, 1u);
    EXPECT_EQ(out, &sentinel);
}

TEST(OutputBuffers, CallersBufferIsTruncatedAndTerminated) {
    char buf[6];
    // The filler would show up in the comparison if the terminator were missing. Six bytes hold
    // five characters and the terminator, hence "00:11".
    memset(buf, 'x', sizeof buf);
    copyIntoBuffer("00:11:22:33:44:55", buf, sizeof buf);
    EXPECT_STREQ(buf, "00:11");
    copyIntoBuffer("ab", buf, sizeof buf);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'q';
    // With size 0 not even a terminator may be written, so the marker 'q' has to survive.
    copyIntoBuffer("ab", buf, 0);
    EXPECT_EQ(buf[0], 'q');
}

// Each test uses its own type: a destroyed singleton never comes back.
struct Counted {
    explicit Counted(std::string name) : name(std::move(name)) { ++made; }
    ~Counted() { ++gone; }
    std::string name;
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> gone{0};
};

TEST(Singleton, CreatedOnceEvenUnderRacingCallersAndNeverAgainAfterDestruction) {
    if (Counted::made > 0) GTEST_SKIP() << "a destroyed singleton never returns in this process (repeated run)";
    std::vector<std::thread> callers;
    std::vector<Counted *> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, and the vector is never resized, so no lock is
        // needed. The results are read after the joins.
        callers.emplace_back([&seen, i] { seen[i] = &Singleton<Counted>::instance("wlan0"); });
    }
    for (std::thread &caller : callers) caller.join();
    for (Counted *object : seen) EXPECT_EQ(object, seen[0]);
    // A caller that loses the race must not build a spare object, even one it throws away.
    EXPECT_EQ(Counted::made.load(), 1);
    EXPECT_EQ(seen[0]->name, "wlan0");

    EXPECT_TRUE(Singleton<Counted>::destroy());
    EXPECT_EQ(Counted::gone.load(), 1);
    EXPECT_FALSE(Singleton<Counted>::destroy());
    try {
        Singleton<Counted>::instance("wlan0");
        FAIL() << "re-created";
    } catch (const InternalException &error) {
        EXPECT_STREQ(error.what(), "Singleton accessed after destruction");
    }
    // The refused call must not have constructed anything before it threw.
    EXPECT_EQ(Counted::made.load(), 1);
}

struct AsksForItselfOnDestruction {
    // Runs inside destroy(), so instance() would hang here if it waited for a lock that destroy()
    // still holds. The exception has to be caught, because one that leaves a destructor ends the
    // program.
    ~AsksForItselfOnDestruction() {
        try {
            Singleton<AsksForItselfOnDestruction>::instance();
        } catch (const InternalException &) {
            refused = true;
        }
    }
    static inline bool refused = false;
};

TEST(Singleton, ADestructorAskingForItselfIsRefusedNotDeadlocked) {
    if (AsksForItselfOnDestruction::refused) GTEST_SKIP() << "a destroyed singleton never returns in this process";
    Singleton<AsksForItselfOnDestruction>::instance();
    EXPECT_TRUE(Singleton<AsksForItselfOnDestruction>::destroy());
    EXPECT_TRUE(AsksForItselfOnDestruction::refused);
}

}  // namespace
}  // namespace wlan
