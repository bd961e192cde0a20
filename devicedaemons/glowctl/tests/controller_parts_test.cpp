// Pieces of the controller that need no running daemon: the listener list,
// the device name of a layer file, the request-name file and the shutdown
// grace period.
#include <gtest/gtest.h>

#include <cutils/properties.h>

#include <port/testing/log_capture.h>
#include <port/testing/temp_root.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Controller.h"
#include "ObserverList.h"
#include "ShutdownGrace.h"

namespace {

using corvane::Controller;
using corvane::ObserverList;
using Strings = std::vector<std::string>;

// Stands in for a real observer and writes "id:value" into a list shared by all listeners of a
// test, so the order of calls across listeners can be checked too.
struct Listener {
    explicit Listener(std::string id, Strings* calls) : id(std::move(id)), calls(calls) {}
    void onValue(int value) { calls->push_back(id + ":" + std::to_string(value)); }
    std::string id;
    Strings* calls;
};

// Four adds leave two entries, as the null and the second a are dropped. The test holds the only
// shared pointer to b, so b.reset() destroys it although it is still listed: the list does not
// keep its listeners alive. The second notice then reaches a alone.
TEST(ObserverListTest, AddsOnceSkipsNullAndPassesOverGoneListeners) {
    Strings calls;
    ObserverList<Listener> list;
    auto a = std::make_shared<Listener>("a", &calls);
    auto b = std::make_shared<Listener>("b", &calls);
    list.add(a);
    list.add(nullptr);
    list.add(b);
    list.add(a);
    list.notify(&Listener::onValue, 1);
    EXPECT_EQ(calls, (Strings{"a:1", "b:1"}));
    b.reset();
    list.notify(&Listener::onValue, 2);
    EXPECT_EQ(calls, (Strings{"a:1", "b:1", "a:2"}));
}

// A listener that adds another while it is called: no deadlock, and the
// new one is called from the next notice on.
struct Adder {
    void onValue(int value) {
        calls->push_back("adder:" + std::to_string(value));
        list->add(late);
    }
    ObserverList<Listener>* list;
    std::shared_ptr<Listener> late;
    Strings* calls;
};

TEST(ObserverListTest, AListenerMayAddWhileBeingCalled) {
    Strings calls;
    ObserverList<Listener> listeners;
    ObserverList<Adder> adders;
    auto late = std::make_shared<Listener>("late", &calls);
    auto adder = std::make_shared<Adder>(Adder{&listeners, late, &calls});
    adders.add(adder);
    adders.notify(&Adder::onValue, 3);
    listeners.notify(&Listener::onValue, 4);
    EXPECT_EQ(calls, (Strings{"adder:3", "late:4"}));
}

TEST(LayerFiles, DeviceNameIsTheTextBetweenThePrefixAndJson) {
    // An empty result means that the file names no device. Text before the prefix, text after
    // .json, or nothing between the two all lead to it. With two underscores after layer_config,
    // neither ends up in the name.
    const std::map<std::string, std::string> cases = {
        {"layer_config_common.json", "common"}, {"layer_config.json", ""},
        {"layer_config_ring.json.orig", ""},    {"layer_config__two_parts.json", "two_parts"},
        {"my_layer_config_x.json", ""},         {"layer_config_.json", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Controller::deviceNameOf(c.first), c.second) << c.first;
}

class RequestFile : public ::testing::Test {
protected:
    port::testing::TempRoot root_{"glowr"};
};

// Inside a group the order of the file is kept and the 3 is dropped, so b gives x, y. A key whose
// value is no array is left out altogether, while an empty array keeps its key with an empty list.
TEST_F(RequestFile, GroupsInFileOrderAndSkipsWhatIsNotAString) {
    root_.writeFile("/system/etc/ledmipcconfig.json",
                    R"({"b": ["x", 3, "y"], "a": ["z"], "none": 7, "empty": []})");
    port::testing::LogCapture log;
    const auto requests = Controller::readRequestConfig();
    EXPECT_EQ(requests, (std::map<std::string, Strings>{{"a", {"z"}}, {"b", {"x", "y"}}, {"empty", {}}}));
    EXPECT_TRUE(log.contains("No value for key none"));
    EXPECT_TRUE(log.contains("got b[x]"));
}

TEST_F(RequestFile, UnreadableOrMalformedGivesNothing) {
    // The null case has to come first, since no file exists until a later case writes one. The
    // cast gives all entries of the list one type, without which the loop would not compile.
    for (const char* text : {static_cast<const char*>(nullptr), "", "[\"set_animation\"]", "{\"a\": [\"x\""}) {
        if (text) root_.writeFile("/system/etc/ledmipcconfig.json", text);
        port::testing::LogCapture log;
        EXPECT_TRUE(Controller::readRequestConfig().empty());
        EXPECT_TRUE(log.contains("Failed to parse the Led Config file")) << (text ? text : "(no file)");
    }
}

TEST(ShutdownGraceTest, TenSecondsUnlessAPositiveNumberIsSet) {
    port::testing::TempRoot root("glowg");
    EXPECT_EQ(corvane::kDefaultShutdownGraceSeconds, 10);
    // This has to be asked before the loop below, which sets the property.
    EXPECT_EQ(corvane::shutdownGraceSeconds(), 10) << "unset";
    // Zero and -3 are not positive, "2s" has text after the number, and 99999999999 is larger than
    // an int can hold. Each of them falls back to 10.
    const std::map<std::string, int> cases = {
        {"1", 1}, {"25", 25}, {"0", 10}, {"-3", 10}, {"2s", 10}, {"", 10}, {"99999999999", 10},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(property_set(corvane::kShutdownGraceProperty, c.first.c_str()), 0);
        EXPECT_EQ(corvane::shutdownGraceSeconds(), c.second) << "\"" << c.first << "\"";
    }
}

}  // namespace
