/*
 * Exercises an in-process connector directly: it registers callbacks for events, synchronous
 * requests and asynchronous requests, triggers them, then checks return values, captured log lines
 * and what the callbacks recorded. Every test except the last builds its own connector, so no
 * registration carries over between them. Event and synchronous callbacks write to plain locals
 * that are read right after the call, so these tests rely on such callbacks having finished when
 * the call returns. The asynchronous handler runs on another thread, and its answer may come later
 * still.
 */
#include "hearthbase/InProcessConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "port/testing/log_capture.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;
using namespace ConnectorConstants;

// Builds the string from the given size, so the data needs no terminator. A null pointer becomes
// "<null>", which keeps a missing payload distinct from an empty one.
std::string text(const char* data, unsigned int size) {
    return data == nullptr ? std::string("<null>") : std::string(data, size);
}

TEST(InProcessConnector, EventsReachEverySubscriberOnce) {
    InProcessConnector connector("test");
    EXPECT_EQ(connector.getType(), CONNECTOR_TYPE_IN_PROCESS);
    std::vector<std::string> seen;
    // The same publisher and event name are subscribed again on the next line, and the later
    // callback replaces this one: "old" must never show up in the results.
    connector.subscribeForEvent("pubA", "changed", [&](const char*, unsigned int) { seen.push_back("old"); });
    connector.subscribeForEvent("pubA", "changed", [&](const char* d, unsigned int s) { seen.push_back("A:" + text(d, s)); });
    connector.subscribeForEvent("pubB", "changed", [&](const char* d, unsigned int s) { seen.push_back("B:" + text(d, s)); });
    EXPECT_TRUE(connector.publishEvent("changed", std::string("on")));
    // Sorting keeps the check independent of the order in which subscribers are called.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A:on", "B:on"}));
    seen.clear();
    // Publishing without a payload still reaches both subscribers, which receive a null pointer.
    EXPECT_TRUE(connector.publishEvent("changed"));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A:<null>", "B:<null>"}));
}

TEST(InProcessConnector, UnsubscribingAndUnknownEvents) {
    InProcessConnector connector("test");
    LogCapture capture;
    EXPECT_FALSE(connector.publishEvent("nobody"));
    EXPECT_TRUE(capture.contains("publishEvent:noServiceRegisteredForEventName:nobody", 3));
    EXPECT_FALSE(connector.unsubscribeForEvent("p", "nobody"));
    EXPECT_TRUE(capture.contains("unsubscribeForEvent:clientIsNotSubscribedToTheEventName", 3));
    // Unlike unsubscribeForEvent, an unknown publisher counts as success here and only leaves a
    // log line.
    EXPECT_TRUE(connector.unsubscribeFromPublisher("ghost"));
    EXPECT_TRUE(capture.contains("unsubscribeFromPublisher:noHandlerFoundForPublisher=ghost", 3));

    int calls = 0;
    connector.subscribeForEvent("p", "e1", [&](const char*, unsigned int) { ++calls; });
    connector.subscribeForEvent("p", "e2", [&](const char*, unsigned int) { ++calls; });
    EXPECT_TRUE(connector.unsubscribeForEvent("p", "e1"));
    EXPECT_TRUE(connector.publishEvent("e1"));  // the entry stays, nobody called
    EXPECT_EQ(calls, 0);
    // "p" still holds its "e2" subscription at this point; removing by publisher drops it without
    // naming the event.
    EXPECT_TRUE(connector.unsubscribeFromPublisher("p"));
    EXPECT_TRUE(connector.publishEvent("e2"));
    EXPECT_EQ(calls, 0);
}

TEST(InProcessConnector, SyncRequests) {
    InProcessConnector connector("test");
    connector.registerSyncRequestHandler("echo", [](const char* d, unsigned int s) {
        std::vector<char> out(d, d + s);
        out.push_back('!');
        return out;
    });
    // A second registration under a taken name has no effect, the opposite of event subscriptions,
    // where the later one wins. Had it replaced the first, the result below would be "x".
    connector.registerSyncRequestHandler("echo", [](const char*, unsigned int) { return std::vector<char>{'x'}; });
    auto result = connector.makeSyncRequest("any", "echo", "hi", 2);
    EXPECT_EQ(result.first, REQUEST_SUCCESS);
    EXPECT_EQ(std::string(result.second.begin(), result.second.end()), "hi!");  // the first handler stays

    LogCapture capture;
    auto missing = connector.makeSyncRequest("any", "nothing", "x", 1);
    EXPECT_EQ(missing.first, REQUEST_NOT_SUPPORTED);
    EXPECT_TRUE(missing.second.empty());
    EXPECT_TRUE(capture.contains("makeSyncRequest:event=RequestNameNotFound,action=DroppingRequest, requestName:nothing", 4));
    EXPECT_TRUE(connector.unregisterSyncRequestHandler("echo"));
    // The first removal emptied the name, so a repeated one reports false.
    EXPECT_FALSE(connector.unregisterSyncRequestHandler("echo"));
    EXPECT_EQ(connector.makeSyncRequest("any", "echo", "hi", 2).first, REQUEST_NOT_SUPPORTED);
}

TEST(InProcessConnector, AsyncRequestReturnsAfterTheHandlerAndMayBeAnsweredLater) {
    InProcessConnector connector("test");
    // Holds the response callback past the handler's return, so the request can be answered
    // afterwards.
    std::function<void(bool, const char*, unsigned int)> kept;
    std::atomic<bool> handlerReturned{false};
    std::thread::id handlerThread;
    std::string requestId;
    connector.registerAsyncRequestHandler("later", [&](const char* d, unsigned int s, ResponseCallback respond,
                                                       const std::string& id) {
        handlerThread = std::this_thread::get_id();
        requestId = id;
        EXPECT_EQ(text(d, s), "q");
        // The pause gives a makeAsyncRequest that failed to wait for the handler time to return
        // early and be caught by the handlerReturned check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kept = respond;
        // Set last: once the test thread reads true from this atomic, the plain writes above it
        // are visible there too.
        handlerReturned = true;
    });
    std::promise<std::string> answer;
    EXPECT_EQ(connector.makeAsyncRequest("svc", "later", "q", 1,
                                         [&](bool ok, const char* d, unsigned int s) {
                                             answer.set_value((ok ? "T" : "F") + text(d, s));
                                         }),
              REQUEST_SUCCESS);
    EXPECT_TRUE(handlerReturned.load());
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // id begins with "0x".
    EXPECT_EQ(requestId.rfind("0x", 0), 0u);
    // Answers from a third thread after the request has returned. True and the four bytes of
    // "done" give "Tdone".
    std::thread([&] { kept(true, "done", 4); }).join();
    EXPECT_EQ(answer.get_future().get(), "Tdone");

    EXPECT_EQ(connector.makeAsyncRequest("svc", "none", "q", 1, [](bool, const char*, unsigned int) {}),
              REQUEST_NOT_SUPPORTED);
    EXPECT_TRUE(connector.unregisterAsyncRequestHandler("later"));
    EXPECT_FALSE(connector.unregisterAsyncRequestHandler("later"));
}

TEST(InProcessConnector, CallbacksMayChangeTheTables) {
    InProcessConnector connector("test");
    int calls = 0;
    // The callback alters the subscriptions of the very event being published. The subscriber
    // added for "q" must not join the round in progress, so calls is 1 after the first publish;
    // the second reaches "q" alone and makes it 2.
    connector.subscribeForEvent("p", "e", [&](const char*, unsigned int) {
        ++calls;
        connector.unsubscribeForEvent("p", "e");
        connector.subscribeForEvent("q", "e", [&](const char*, unsigned int) { ++calls; });
    });
    EXPECT_TRUE(connector.publishEvent("e"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(connector.publishEvent("e"));
    EXPECT_EQ(calls, 2);
    // The handler removes its own registration while running, yet its result must still reach the
    // caller as a success. Only the next request finds the name gone.
    connector.registerSyncRequestHandler("self", [&](const char*, unsigned int) {
        connector.unregisterSyncRequestHandler("self");
        return std::vector<char>{'k'};
    });
    EXPECT_EQ(connector.makeSyncRequest("", "self", nullptr, 0).first, REQUEST_SUCCESS);
    EXPECT_EQ(connector.makeSyncRequest("", "self", nullptr, 0).first, REQUEST_NOT_SUPPORTED);
}

TEST(InProcessConnector, DaemonConnectorIsOneObject) {
    auto first = HearthdInProcessConnector::getInstance();
    std::shared_ptr<InProcessConnector> second;
    // Joining before the comparison makes the pointer written by the other thread safe to read
    // here.
    std::thread([&] { second = HearthdInProcessConnector::getInstance(); }).join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getName(), "com.kiln42.hearthd");
}

}  // namespace
}  // namespace smarthome
