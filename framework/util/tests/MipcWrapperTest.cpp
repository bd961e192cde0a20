/*
 * Runs a bus wrapper end to end on a test bus: one wrapper registers properties and sends events,
 * and a second one reads, writes and subscribes using the first one's bus name. A remote write
 * passes through the validator given at registration before the value changes. Events are gathered
 * by Recorder objects, and the tests poll with eventually before they look at what arrived. The
 * pointers returned by registerProperty and subscribe keep the property published and the
 * subscription running, so they stay in locals and are reset where a test wants them to end.
 */
#include "vantorutil/MipcWrapper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

#include "port/testbus.h"

using namespace corvane::util;
using namespace std::chrono_literals;

// Initialised at namespace scope so that the environment is registered before the tests run.
// googletest takes ownership of the pointer, so nothing here deletes it.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using port::testing::eventually;

// Adapts a callable to the validator interface. The property name is ignored, so the decision
// rests on the value alone.
template <typename T>
class Validator : public PropertyValidator<T> {
public:
    explicit Validator(std::function<bool(const T&)> accept) : m_accept(std::move(accept)) {}
    bool validate(const std::string&, T value) override { return m_accept(value); }

private:
    std::function<bool(const T&)> m_accept;
};

// Records every event with all of its parameters, read as given.
class Recorder : public EventSubscriber {
public:
    // Sets how many parameters to read from an event: the ints first, then the strings. With the
    // defaults only the event name is recorded.
    explicit Recorder(int ints = 0, int strings = 0) : m_ints(ints), m_strings(strings) {}
    void onEvent(EventWrapper& event, const std::string& eventName) override {
        std::string line = eventName;
        for (int i = 0; i < m_ints; ++i) {
            int v = 0;
            // A failed read adds ":?" rather than the local's initial 0, so a missing parameter
            // cannot be mistaken for a real zero.
            line += event.getParam(v) ? ":" + std::to_string(v) : ":?";
        }
        for (int i = 0; i < m_strings; ++i) {
            std::string s;
            line += event.getParam(s) ? ":" + s : ":?";
        }
        // The line is complete before the lock is taken, so the lock covers only the vector shared
        // with events().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(line);
    }
    // Returns a copy made under the lock, so a test can index the result while further events
    // arrive.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    int m_ints, m_strings;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class MipcWrapperTest : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so both members start afresh. The root
    // is constructed before the log and destroyed after it.
    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

}  // namespace

TEST_F(MipcWrapperTest, CreateNeedsAnOpenHandle) {
    // The cast selects the handle overload; a bare nullptr would also convert to the string one.
    EXPECT_FALSE(MipcWrapper::create(static_cast<MipcHandleStruct*>(nullptr)));
    EXPECT_FALSE(MipcWrapper::create(std::string(300, 'n').c_str()));
    EXPECT_TRUE(log.contains("MipcWrapper::create - nullHandle", 4));

    char buffer[8];
    unsigned length = 5;  // "hello" needs 6 with its terminator
    // The length goes in as the capacity and comes back as the size needed, on failure too: 5
    // gives status 10 and length 6, while 8 gives status 0 and length 6.
    EXPECT_EQ(MipcWrapper::populateMipcBuffer("hello", buffer, &length), 10);
    EXPECT_EQ(length, 6u);
    // The failed call has overwritten the length, so the capacity is set again.
    length = sizeof(buffer);
    EXPECT_EQ(MipcWrapper::populateMipcBuffer("hello", buffer, &length), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(buffer, "hello");
}

TEST_F(MipcWrapperTest, PropertiesAcrossTheBus) {
    auto service = MipcWrapper::create("com.test.vutil.service");
    auto client = MipcWrapper::create("com.test.vutil.client");
    ASSERT_TRUE(service && client);
    auto level = std::make_shared<Validator<int>>([](const int& v) { return v >= 0 && v <= 10; });
    auto text = std::make_shared<Validator<std::string>>([](const std::string& v) { return v != "no"; });
    // Accepts anything, but cannot be replaced by nullptr: a property without a validator refuses
    // remote writes, and the 500-byte write below would fail.
    auto bytes = std::make_shared<Validator<std::vector<char>>>([](const std::vector<char>&) { return true; });
    auto intProp = service->registerProperty("level", 3, level);
    auto readOnly = service->registerProperty("fixed", 9, nullptr);
    auto strProp = service->registerProperty("name", std::string(300, 'a'), text);
    // The zero byte in the middle shows that the array travels by its length and is not cut like a
    // C string.
    auto arrProp = service->registerProperty("blob", std::vector<char>{'x', '\0', 'y'}, bytes);
    ASSERT_TRUE(intProp && readOnly && strProp && arrProp);

    int i = -1;
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "level", i));
    EXPECT_EQ(i, 3);
    // The validator refuses: status 13, value unchanged.
    EXPECT_FALSE(client->setExternalProperty("com.test.vutil.service", "level", 11));
    EXPECT_TRUE(
        log.contains("Failed to set external int property - owner = com.test.vutil.service, property = "
                     "level, error = 13",
                     4));
    // Checked on the owner's side, so the refusal is seen in the stored value and not just in the
    // client's return code.
    EXPECT_EQ(intProp->getValue(), 3);
    EXPECT_TRUE(client->setExternalProperty("com.test.vutil.service", "level", 7));
    EXPECT_EQ(intProp->getValue(), 7);
    // No validator: readable, not writable.
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "fixed", i));
    EXPECT_EQ(i, 9);
    EXPECT_FALSE(client->setExternalProperty("com.test.vutil.service", "fixed", 1));
    EXPECT_EQ(readOnly->getValue(), 9);

    // A value longer than the IPC's first buffer: fetched again at its size.
    std::string s;
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "name", s));
    EXPECT_EQ(s, std::string(300, 'a'));
    EXPECT_FALSE(client->setExternalProperty("com.test.vutil.service", "name", std::string("no")));
    EXPECT_TRUE(client->setExternalProperty("com.test.vutil.service", "name", std::string("yes")));
    // The string still holds 300 characters from the earlier read, so this also shows that a
    // shorter value replaces the whole content.
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "name", s));
    EXPECT_EQ(s, "yes");

    std::vector<char> v;
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "blob", v));
    EXPECT_EQ(v, (std::vector<char>{'x', '\0', 'y'}));
    std::vector<char> big(500, 'z');
    ASSERT_TRUE(client->setExternalProperty("com.test.vutil.service", "blob", big));
    ASSERT_TRUE(client->getExternalProperty("com.test.vutil.service", "blob", v));
    EXPECT_EQ(v, big);

    EXPECT_FALSE(client->getExternalProperty("com.test.vutil.service", "missing", i));
    EXPECT_TRUE(
        log.contains("Failed to get external int property - owner = com.test.vutil.service, property = "
                     "missing",
                     4));
    // Released holder: no longer published.
    intProp.reset();
    EXPECT_FALSE(client->getExternalProperty("com.test.vutil.service", "level", i));
}

TEST_F(MipcWrapperTest, OnChangeEventsAndSharedSubscriptions) {
    auto service = MipcWrapper::create("com.test.vutil.events");
    auto client = MipcWrapper::create("com.test.vutil.listener");
    ASSERT_TRUE(service && client);
    // Having no validator stops only remote writes; the owner still changes this property with
    // setValue below.
    auto prop = service->registerProperty("mode", 1, nullptr);
    ASSERT_TRUE(prop);
    auto a = std::make_shared<Recorder>(1);
    auto b = std::make_shared<Recorder>(1);
    auto subA = client->subscribe("com.test.vutil.events", "modeChanged", a);
    auto subB = client->subscribe("com.test.vutil.events", "modeChanged", b);
    ASSERT_TRUE(subA);
    // The same sender and event name give the same subscription object, which then serves both
    // recorders.
    EXPECT_EQ(subA, subB);
    EXPECT_TRUE(log.contains("Found an existing subscription for modeChanged, reusing", 0));

    // The event name is the property name plus this suffix, "mode" + "Changed". Enabling sends the
    // current value 1 at once, so the subscriptions have to exist before this call.
    prop->enableOnChangeEvent("Changed");
    ASSERT_TRUE(eventually([&] { return a->events().size() == 1 && b->events().size() == 1; }));
    EXPECT_EQ(a->events()[0], "modeChanged:1");
    // Both subscribers read every parameter from the first.
    EXPECT_EQ(b->events()[0], "modeChanged:1");
    prop->enableOnChangeEvent("Changed");  // same name: nothing sent
    EXPECT_TRUE(prop->setValue(1));        // same value: nothing sent
    EXPECT_TRUE(prop->setValue(4));
    ASSERT_TRUE(eventually([&] { return a->events().size() == 2; }));
    EXPECT_EQ(a->events()[1], "modeChanged:4");

    // A destroyed subscriber is skipped. The service's events come in the
    // order sent: a second event for the change to 4 would come before 5.
    b.reset();
    // Both handles still hold the shared subscription, so the remaining recorder goes on
    // receiving.
    EXPECT_TRUE(prop->setValue(5));
    ASSERT_TRUE(eventually([&] { return a->events().back() == "modeChanged:5"; }));
    // Comparing the whole list also proves that the two calls marked as sending nothing added no
    // entry.
    EXPECT_EQ(a->events(), (std::vector<std::string>{"modeChanged:1", "modeChanged:4", "modeChanged:5"}));

    // A parameter that is not there is reported, not invented.
    auto reader = std::make_shared<Recorder>(1, 1);
    // This handle has to stay alive although it is not used again: its events later mark the point
    // by which a stray modeChanged would have arrived.
    auto subC = client->subscribe("com.test.vutil.events", "plain", reader);
    ASSERT_TRUE(service->sendEvent("plain"));
    ASSERT_TRUE(eventually([&] { return reader->events().size() == 1; }));
    EXPECT_EQ(reader->events()[0], "plain:?:?");
    EXPECT_TRUE(log.contains("EventWrapper::getParam - Could not fetch param #0 from event: plain", 4));

    // Dropping every holder ends the subscription.
    subA.reset();
    // Both handles point to one object, so the subscription ends only with this second reset.
    subB.reset();
    // The value must differ from 5, or no event would be sent and the check below would prove
    // nothing.
    EXPECT_TRUE(prop->setValue(6));
    // A later event of the same service, to a subscription that stays,
    // comes after where the change to 6 would have come.
    ASSERT_TRUE(service->sendEvent("plain"));
    ASSERT_TRUE(eventually([&] { return reader->events().size() == 2; }));
    EXPECT_EQ(a->events().size(), 3u);
    // Resetting a pointer returns no result, so a failed unsubscribe is looked for in the log.
    EXPECT_FALSE(
        log.contains("Failed to unsubscribe from event - sender = com.test.vutil.events, event = "
                     "modeChanged"));

    // Events with one parameter; an event that cannot be made sends nothing.
    auto one = std::make_shared<Recorder>(1);
    auto text = std::make_shared<Recorder>(0, 1);
    auto subInt = client->subscribe("com.test.vutil.events", "level", one);
    auto subText = client->subscribe("com.test.vutil.events", "label", text);
    EXPECT_TRUE(service->sendIntEvent("level", -7));
    EXPECT_TRUE(service->sendStringEvent("label", "vantor-micStream"));
    // An empty string is still a parameter: it is recorded as "label:", not "label:?".
    EXPECT_TRUE(service->sendStringEvent("label", ""));
    EXPECT_FALSE(service->sendIntEvent("no such-event", 1));
    EXPECT_TRUE(log.contains("Failed to create event - event = no such-event", 4));
    // Shows that the refused event leaves the wrapper able to send.
    EXPECT_TRUE(service->sendIntEvent("level", 8));
    ASSERT_TRUE(eventually([&] { return one->events().size() == 2 && text->events().size() == 2; }));
    EXPECT_EQ(one->events(), (std::vector<std::string>{"level:-7", "level:8"}));
    EXPECT_EQ(text->events(), (std::vector<std::string>{"label:vantor-micStream", "label:"}));

    // After the owner is gone the holder only logs.
    auto orphan = service->registerProperty("orphan", std::string("a"), nullptr);
    service.reset();
    // The wrapper is found to be null although two property holders still exist, so a holder does
    // not keep its wrapper alive.
    EXPECT_FALSE(orphan->setValue("b"));
    EXPECT_TRUE(log.contains("orphan, MipcWrapper is null", 4));
}
