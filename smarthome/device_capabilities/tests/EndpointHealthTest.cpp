// The endpoint-health values: constructors on the library's clock seam,
// merges and whether they are changes, equality, and the stored text forms.
#include <gtest/gtest.h>

#include <sstream>

#include "traitkit/CapClock.h"
#include "traitkit/EndpointHealth.h"

namespace smarthome {
namespace {

using Connectivity = EndpointHealth::Connectivity;
using Battery = EndpointHealth::BatteryState;
using CV = EndpointHealth::ConnectivityValue;
using MT = EndpointHealth::MonitorType;
using BV = EndpointHealth::BatteryStateValue;

CapTimePoint at(int64_t micros) {
    return CapTimePoint(std::chrono::microseconds(micros));
}

class EndpointHealthTest : public ::testing::Test {
protected:
    void SetUp() override {
        CapClock::setNowForTesting([this] { return now_; });
    }
    void TearDown() override { CapClock::setNowForTesting(nullptr); }

    Connectivity sample(CV value, MT type, int64_t micros) {
        Connectivity result;
        result.value = value;
        result.monitorType = type;
        result.lastChangeTimestamp = at(micros);
        return result;
    }

    CapTimePoint now_ = at(1700000000123456);
};

TEST_F(EndpointHealthTest, ConstructorsAndTheirDefaults) {
    const Connectivity none;
    EXPECT_EQ(none.value, CV::UNREACHABLE);
    EXPECT_EQ(none.monitorType, MT::NONE);
    EXPECT_EQ(none.lastChangeTimestamp, now_);
    EXPECT_EQ(none.lastContact, at(0));
    EXPECT_EQ(Connectivity(true, true, CV::OK).monitorType, MT::POLL);
    EXPECT_EQ(Connectivity(true, false, CV::OK).monitorType, MT::POLL);
    EXPECT_EQ(Connectivity(false, true, CV::OK).monitorType, MT::HEARTBEAT);
    EXPECT_EQ(Connectivity(false, false, CV::OK).monitorType, MT::NONE);
    EXPECT_EQ(Connectivity(false, false, CV::OK).value, CV::OK);

    EXPECT_EQ(Battery().value, BV::OK);
    EXPECT_EQ(Battery(BV::LOW).lastChangeTimestamp, now_);
    const EndpointHealth health;
    EXPECT_EQ(health.connectivity.value, CV::UNREACHABLE);
    EXPECT_EQ(health.batteryState.value, BV::OK);
    const EndpointHealth full(false, true, CV::OK, BV::LOW);
    EXPECT_EQ(full.connectivity.monitorType, MT::HEARTBEAT);
    EXPECT_EQ(full.batteryState.value, BV::LOW);
}

TEST_F(EndpointHealthTest, ConnectivityMerges) {
    struct Case {
        const char* name;
        CV heldValue;
        MT heldType;
        int64_t heldContact;
        CV sampleValue;
        MT sampleType;
        int64_t sampleTime;
        bool changed;
        int64_t contactAfter;
    };
    const Case cases[] = {
        {"unmonitored, new contact", CV::OK, MT::NONE, 100, CV::OK, MT::NONE, 200, true, 200},
        {"polled, new contact", CV::OK, MT::POLL, 100, CV::OK, MT::POLL, 200, false, 200},
        {"heartbeat, new contact", CV::OK, MT::HEARTBEAT, 100, CV::OK, MT::HEARTBEAT, 200, false, 200},
        {"unmonitored, same time", CV::OK, MT::NONE, 100, CV::OK, MT::NONE, 100, false, 100},
        {"still unreachable", CV::UNREACHABLE, MT::HEARTBEAT, 100, CV::UNREACHABLE, MT::HEARTBEAT, 200, false, 100},
        {"now polled", CV::OK, MT::NONE, 100, CV::OK, MT::POLL, 200, true, 200},
        {"reached again", CV::UNREACHABLE, MT::POLL, 0, CV::OK, MT::POLL, 300, true, 300},
        {"lost", CV::OK, MT::POLL, 100, CV::UNREACHABLE, MT::POLL, 300, true, 100},
    };
    for (const Case& c : cases) {
        Connectivity held = sample(c.heldValue, c.heldType, 50);
        held.lastContact = at(c.heldContact);
        Connectivity incoming = sample(c.sampleValue, c.sampleType, c.sampleTime);
        incoming.lastContact = at(999999);  // never read
        EXPECT_EQ(held.updateState(incoming), c.changed) << c.name;
        EXPECT_EQ(held.value, c.sampleValue) << c.name;
        EXPECT_EQ(held.monitorType, c.sampleType) << c.name;
        EXPECT_EQ(held.lastChangeTimestamp, at(c.sampleTime)) << c.name;
        EXPECT_EQ(held.lastContact, at(c.contactAfter)) << c.name;
    }
}

TEST_F(EndpointHealthTest, BatteryMergesAndEquality) {
    Battery held(BV::LOW);
    Battery later(BV::LOW);
    later.lastChangeTimestamp = at(5);
    EXPECT_FALSE(held.updateState(later));
    EXPECT_EQ(held.lastChangeTimestamp, at(5));
    EXPECT_TRUE(held.updateState(Battery(BV::OK)));
    EXPECT_EQ(held.value, BV::OK);

    EndpointHealth a(true, false, CV::OK, BV::OK);
    EndpointHealth b = a;
    b.connectivity.lastContact = at(42);
    b.connectivity.lastChangeTimestamp = at(43);
    b.batteryState.lastChangeTimestamp = at(44);
    EXPECT_TRUE(a == b);  // times are not compared
    b.connectivity.monitorType = MT::HEARTBEAT;
    EXPECT_FALSE(a == b);
    b = a;
    b.batteryState.value = BV::LOW;
    EXPECT_TRUE(a != b);
}

template <typename T>
std::string textOf(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

TEST_F(EndpointHealthTest, TextFormsInMilliseconds) {
    Connectivity connectivity = sample(CV::OK, MT::POLL, 1234567);
    EXPECT_EQ(textOf(connectivity), "value=OK,monitorType=POLL,lastChangeTimestamp=1234,lastContact=0");
    connectivity.lastChangeTimestamp = at(-1500);  // toward zero
    connectivity.value = static_cast<CV>(5);
    EXPECT_EQ(textOf(connectivity), "value=,monitorType=POLL,lastChangeTimestamp=-1,lastContact=0");
    Battery battery(BV::LOW);
    battery.lastChangeTimestamp = at(1234999);
    EXPECT_EQ(textOf(battery), "value=LOW,lastChangeTimestamp=1234");

    EndpointHealth health(false, false, CV::OK);
    health.connectivity.lastChangeTimestamp = at(1234000);
    health.connectivity.lastContact = at(1234000);
    health.batteryState.lastChangeTimestamp = at(1234000);
    EXPECT_EQ(textOf(health),
              "{connectivity=value=OK,monitorType=NONE,lastChangeTimestamp=1234,lastContact=1234,"
              "batteryState=value=OK,lastChangeTimestamp=1234}");
    EXPECT_EQ(textOf(static_cast<MT>(3)) + textOf(static_cast<BV>(2)), "");
}

Connectivity readConnectivity(const std::string& text, bool* failed = nullptr) {
    Connectivity read = Connectivity(true, true, CV::OK);
    read.lastContact = CapTimePoint(std::chrono::microseconds(77));
    std::istringstream in(text);
    in >> read;
    if (failed != nullptr) {
        *failed = in.fail();
    }
    return read;
}

TEST_F(EndpointHealthTest, ConnectivityTextsReadBack) {
    Connectivity written = sample(CV::OK, MT::HEARTBEAT, 1700000000123456);
    written.lastContact = at(1700000000000999);
    const Connectivity back = readConnectivity(textOf(written));
    EXPECT_EQ(back.value, CV::OK);
    EXPECT_EQ(back.monitorType, MT::HEARTBEAT);
    EXPECT_EQ(back.lastChangeTimestamp, at(1700000000123000));  // sub-millisecond parts lost
    EXPECT_EQ(back.lastContact, at(1700000000000000));

    const Connectivity partial = readConnectivity("value=OK,monitorType=HEARTBEAT");
    EXPECT_EQ(partial.lastChangeTimestamp, now_);
    EXPECT_EQ(partial.lastContact, at(0));

    const Connectivity odd = readConnectivity("value=ok,monitorType=POLL,lastChangeTimestamp=5,lastContact=x");
    EXPECT_EQ(odd.value, CV::UNREACHABLE);  // case matters
    EXPECT_EQ(odd.monitorType, MT::POLL);
    EXPECT_EQ(odd.lastChangeTimestamp, at(5000));
    EXPECT_EQ(odd.lastContact, at(0));

    for (const std::string& word : {std::string("value"), std::string("value="), std::string(",,=,x=y=z")}) {
        bool failed = true;
        const Connectivity read = readConnectivity(word, &failed);
        EXPECT_FALSE(failed) << word;
        EXPECT_EQ(read.value, CV::UNREACHABLE) << word;
        EXPECT_EQ(read.monitorType, MT::NONE) << word;
    }
    const Connectivity repeated = readConnectivity("lastChangeTimestamp=1,lastChangeTimestamp=+2x,value=OK=UNREACHABLE");
    EXPECT_EQ(repeated.lastChangeTimestamp, at(2000));
    EXPECT_EQ(repeated.value, CV::OK);
    // Far past what microseconds can hold: held at the largest count.
    EXPECT_GT(readConnectivity("lastContact=99999999999999999999").lastContact, at(0));
    EXPECT_LT(readConnectivity("lastContact=-99999999999999999999").lastContact, at(0));

    bool failed = false;
    const Connectivity empty = readConnectivity("", &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(empty.value, CV::UNREACHABLE);
    EXPECT_EQ(empty.monitorType, MT::NONE);
    EXPECT_EQ(empty.lastChangeTimestamp, now_);
}

TEST_F(EndpointHealthTest, BatteryAndEnumerationTextsReadBack) {
    Battery battery(BV::OK);
    std::istringstream in("value=LOW,lastChangeTimestamp=-7,monitorType=POLL");
    in >> battery;
    EXPECT_EQ(battery.value, BV::LOW);
    EXPECT_EQ(battery.lastChangeTimestamp, at(-7000));
    std::istringstream none("");
    Battery empty(BV::LOW);
    EXPECT_FALSE(none >> empty);
    EXPECT_EQ(empty.value, BV::OK);
    EXPECT_EQ(empty.lastChangeTimestamp, now_);

    MT type = MT::POLL;
    std::istringstream good("HEARTBEAT");
    EXPECT_TRUE(good >> type);
    EXPECT_EQ(type, MT::HEARTBEAT);
    std::istringstream bad("Poll");
    EXPECT_FALSE(bad >> type);
    EXPECT_EQ(type, MT::HEARTBEAT);
    CV value = CV::OK;
    std::istringstream unreachable("UNREACHABLE");
    EXPECT_TRUE(unreachable >> value);
    EXPECT_EQ(value, CV::UNREACHABLE);
    BV level = BV::OK;
    std::istringstream low("LOW");
    EXPECT_TRUE(low >> level);
    EXPECT_EQ(level, BV::LOW);
    EXPECT_EQ(std::string(EndpointHealth::kConnectivityName) + "," + EndpointHealth::kBatteryStateName,
              "connectivity,batteryState");
}

}  // namespace
}  // namespace smarthome
