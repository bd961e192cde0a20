/*
 * Exercises the event manager through its C interface: events go from publishers to subscribers in
 * the same process or another, selected by module, group and event mask. Callbacks run on library
 * threads and store what they get in a Collector or block in a gate, while the test thread waits
 * on those objects. Absence is mostly checked by publishing a later marker event and waiting for
 * it, since delivery keeps publication order. Tests that need a second process start this program
 * again with a flag, which main sends to one of the subscriber bodies instead of the test runner.
 */
#include "ujo_eventmgr.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/fork_allocations.h"
#include "port/testing/quiet.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/temp_root.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One event as a callback saw it. The payload is copied into a string, so a test can compare it
// after the callback has returned.
struct Received {
    uint32_t module;
    uint8_t group;
    uint32_t event;
    std::string payload;
    // For a payload with bytes, true when it starts directly behind the parameter record in
    // memory; for length 0, true when the payload pointer is null.
    bool payloadFollowsRecord;
    std::thread::id thread;
};

// Collects what a callback receives.
struct Collector {
    // Guards got, which library threads append to while the test thread waits or reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Received> got;

    // Builds the record before taking the lock, then appends and notifies under it. The user data
    // must be a Collector that outlives the registration, because nothing here keeps it alive.
    static void callback(ujoEventMgr_eventParams_s *p, void *ud) {
        auto *c = static_cast<Collector *>(ud);
        Received r{p->moduleId,
                   p->groupId,
                   p->eventId,
                   p->length ? std::string(static_cast<const char *>(p->payload), p->length) : std::string(),
                   p->length == 0 ? p->payload == nullptr
                                  : p->payload == reinterpret_cast<char *>(p) + sizeof(ujoEventMgr_eventParams_s),
                   std::this_thread::get_id()};
        std::lock_guard<std::mutex> lock(c->m);
        c->got.push_back(r);
        c->cv.notify_all();
    }
    // Returns true once at least n events are in, counting those that arrived before the call, and
    // false when the scaled limit runs out. More than n may be present, so an exact count needs
    // its own check.
    bool waitFor(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, port::testing::scaled(limit), [&] { return got.size() >= n; });
    }
    // Waits until an event with id `marker` arrived; everything published
    // before it to this subscriber has been handled by then.
    bool waitForMarker(uint32_t marker, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock<std::mutex> lock(m);
        // The whole list is searched at each wake, because the marker need not be the last entry
        // by the time this thread gets the lock.
        return cv.wait_for(lock, port::testing::scaled(limit), [&] {
            for (auto &r : got)
                if (r.event == marker) return true;
            return false;
        });
    }
    // Returns the event ids in arrival order as a copy taken under the lock, so the comparison
    // afterwards needs no lock.
    std::vector<uint32_t> events() {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint32_t> out;
        for (auto &r : got) out.push_back(r.event);
        return out;
    }
};

// The subscribers in other processes. The library keeps threads running
// once used, so they are this program executed afresh (the root comes with
// the environment), never a fork that could inherit a lock one of them held.
constexpr char kReportingSubscriberFlag[] = "--reporting-subscriber";
// The process started with this flag ends while still registered, which leaves its socket in the
// module folder.
constexpr char kVanishingSubscriberFlag[] = "--vanishing-subscriber";
constexpr char kDeepSubscriberFlag[] = "--deep-subscriber";

// Subscribes to group 250 event 1 of module 1025, says 'y' on `ready`, and
// writes every event up to the one with payload "end" to `report`.
int runReportingSubscriber(int ready, int report) {
    Collector c;
    ujoEventMgr_subscriberParams_t params{1, Collector::callback, &c};
    ujoEventMgr_subscriberHandle_t h = nullptr;
    // Passes the parameters by value, while the other subscriber bodies pass a pointer, so both
    // forms of the call are used.
    bool ok = ujoEventMgr_registerSubscriber(1025, params, &h) == 0 && ujoEventMgr_subscribe(&h, 250, 1) == 0;
    char flag = ok ? 'y' : 'n';
    (void)!write(ready, &flag, 1);
    std::string out;
    std::unique_lock<std::mutex> lock(c.m);
    // Looks only at the newest event, so "end" has to be the last one published. On a timeout the
    // events received so far are still written, and the parent's string comparison then shows what
    // is lacking.
    c.cv.wait_for(lock, port::testing::scaled(5000ms), [&] { return !c.got.empty() && c.got.back().payload == "end"; });
    // Each event becomes module/group/event/length:payload|, so "end" gives 1025/250/1/3:end|. The
    // length keeps binary payloads unambiguous, and a "!" before the bar marks a payload that did
    // not follow its record.
    for (auto &r : c.got)
        out += std::to_string(r.module) + "/" + std::to_string(r.group) + "/" + std::to_string(r.event) + "/" +
               std::to_string(r.payload.size()) + ":" + r.payload + (r.payloadFollowsRecord ? "" : "!") + "|";
    (void)!write(report, out.data(), out.size());
    // The parent reads until end of file, which comes only when every write end of the pipe is
    // closed, this one included.
    close(report);
    return ujoEventMgr_deregisterSubscriber(h) == 0 ? 0 : 1;
}

// Registers a subscriber of module 1060 and ends without deregistering.
int runVanishingSubscriber() {
    Collector c;
    ujoEventMgr_subscriberParams_t params{1, Collector::callback, &c};
    ujoEventMgr_subscriberHandle_t h = nullptr;
    // No group is subscribed, as registering alone is enough to make the socket that the parent
    // looks for.
    return ujoEventMgr_registerSubscriber(1060, &params, &h) == 0 ? 0 : 1;
}

// Subscribes to group 3 of module 1080, says so on `ready`, and waits for
// the event with payload "deep".
int runDeepSubscriber(int ready) {
    Collector c;
    ujoEventMgr_subscriberParams_t params{1, Collector::callback, &c};
    ujoEventMgr_subscriberHandle_t h = nullptr;
    // The flag is the number 1 or 0 here, not a letter as in the reporting subscriber, and the
    // parent compares it with 1.
    char ok = ujoEventMgr_registerSubscriber(1080, &params, &h) == 0 && ujoEventMgr_subscribe(&h, 3, 0) == 0;
    (void)!write(ready, &ok, 1);
    // The && binds tighter than the ?:, so the exit code is 0 only if an event came in time and
    // its payload matches.
    return c.waitFor(1) && c.got[0].payload == "deep" ? 0 : 1;
}

// Fixture for tests working under root_, the folder the base class provides. Its helpers look into
// the module folders and register collectors.
class EventMgr : public port::testing::PortRootTest {
protected:
    // Lists the entries of a module's folder, leaving out names that begin with a dot. A folder
    // that cannot be opened gives an empty list too, so an empty result does not prove that the
    // folder exists.
    std::vector<std::string> socketsOf(uint32_t module) {
        std::vector<std::string> out;
        if (DIR *d = opendir((root_ + "/dev/socket/eventmgr/" + std::to_string(module)).c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    // Only registers the collector and returns the handle; despite the name, no group is selected.
    // The caller must still call ujoEventMgr_subscribe with a group and mask before events arrive.
    ujoEventMgr_subscriberHandle_t subscribe(uint32_t module, Collector &c) {
        ujoEventMgr_subscriberParams_t params{};
        EXPECT_EQ(ujoEventMgr_setCallbackSubscribeParams(&params, Collector::callback, &c), 0);
        ujoEventMgr_subscriberHandle_t h = nullptr;
        EXPECT_EQ(ujoEventMgr_registerSubscriber(module, &params, &h), 0);
        return h;
    }
};

// Publishes a byte string, handing over a null pointer with length 0 when it is empty. The -100 is
// this helper's own value for refused parameters, which keeps that case apart from the result of
// the publish call.
int publishBytes(ujoEventMgr_publisherHandle_t *pub, uint8_t group, uint32_t event, const std::string &bytes) {
    ujoEventMgr_publishParams_t params{};
    if (ujoEventMgr_setPublishParams(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()), &params) != 0)
        return -100;
    return ujoEventMgr_publish(pub, group, event, &params);
}

}  // namespace

TEST_F(EventMgr, DeliversAcrossProcessesAndReportsEachPublicationOnce) {
    // The length is given because the second byte is zero and would end a plain C string after
    // "a". The seven bytes also include a newline, a quote and 0xff, so text handling on the way
    // would show.
    const std::string binary("a\0b\xff\n\"z", 7);
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    // The child gets the pipe ends as numbers in its arguments. That works because pipe() leaves
    // its descriptors open across an exec.
    port::testing::Child child =
        port::testing::spawnSelf({kReportingSubscriberFlag, std::to_string(ready[1]), std::to_string(report[1])});
    // Without this the read loop below would never see end of file, since this process would
    // itself hold a write end open.
    close(report[1]);
    char flag = 0;
    // Publishing before the child reports its subscription could lose events, so the test blocks
    // here first.
    ASSERT_EQ(read(ready[0], &flag, 1), 1);
    ASSERT_EQ(flag, 'y');

    Collector done;
    ujoEventMgr_publisherOptions_t options{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, &done, 1, &options), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1025, &options, &pub), 0);
    // The child holds mask 1 in group 250. This event has the wrong bit and the next one the wrong
    // group, so only the three publications after them should reach it.
    EXPECT_EQ(publishBytes(&pub, 250, 2, "not subscribed"), 0);
    EXPECT_EQ(publishBytes(&pub, 249, 1, "other group"), 0);
    EXPECT_EQ(publishBytes(&pub, 250, 1, binary), 0);
    EXPECT_EQ(ujoEventMgr_publish(&pub, 250, 1, nullptr), 0);
    EXPECT_EQ(ujoEventMgr_publish(pub, 250, 1, ujoEventMgr_publishParams_t{"end", 3}), 0);

    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(report[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    EXPECT_EQ(got, "1025/250/1/7:" + binary + "|1025/250/1/0:|1025/250/1/3:end|");
    EXPECT_EQ(child.wait(), 0);

    // Completions come in publication order on one thread: once the one of
    // a later publication came, every earlier one is in.
    EXPECT_EQ(ujoEventMgr_publish(&pub, 250, 64, nullptr), 0);
    ASSERT_TRUE(done.waitForMarker(64));
    std::lock_guard<std::mutex> lock(done.m);
    // Five publications above plus event 64 make six. The two that matched no subscriber are
    // counted as well, so a completion reports the handling of a publication, not its receipt by
    // somebody.
    ASSERT_EQ(done.got.size(), 6u) << "one completion per publication";
    EXPECT_EQ(done.got[5].event, 64u);
    EXPECT_EQ(done.got[0].event, 2u);
    EXPECT_EQ(done.got[1].group, 249u);
    EXPECT_EQ(done.got[2].payload, binary);
    EXPECT_EQ(done.got[4].payload, "end");
    EXPECT_EQ(done.got[4].module, 1025u);
    EXPECT_NE(done.got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    // The child deregistered before it exited, and that must have taken its socket out of the
    // folder.
    EXPECT_TRUE(socketsOf(1025).empty());
    for (int fd : {ready[0], ready[1], report[0]}) close(fd);
}

// Two subscribers of one module with different masks. Each gets its own last event as a marker, so
// the exact lists can be compared without waiting for a time limit.
TEST_F(EventMgr, MasksSelectEventsPerSubscriber) {
    Collector all, some;
    auto a = subscribe(1030, all);
    auto b = subscribe(1030, some);
    ASSERT_EQ(ujoEventMgr_subscribe(&a, 1, 0), 0);      // every event of group 1
    ASSERT_EQ(ujoEventMgr_subscribe(&b, 1, 1 | 4), 0);  // events 1 and 4
    // Masks add up within a group: 1 | 4 | 64 is 69. Of the events 1, 2, 4, 8 and 64 sent below, 2
    // and 8 share no bit with it and must not arrive.
    ASSERT_EQ(ujoEventMgr_subscribe(&b, 1, 64), 0);     // adds event 64
    ASSERT_EQ(ujoEventMgr_subscribe(b, 2, 0), 0);       // by value as well
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1030, &pub), 0);
    ujoEventMgr_publisherHandle_t otherModule = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1031, &otherModule), 0);
    for (uint32_t ev : {1u, 2u, 4u, 8u, 64u}) ASSERT_EQ(ujoEventMgr_publish(&pub, 1, ev, nullptr), 0);
    ASSERT_EQ(ujoEventMgr_publish(&otherModule, 1, 1, nullptr), 0);
    // Subscriber a has no subscription in group 2, so it does not see this marker, and b's mask 69
    // has no bit in common with 1024, so b does not see the other one.
    ASSERT_EQ(ujoEventMgr_publish(&pub, 2, 1000, nullptr), 0);  // marker for b
    ASSERT_EQ(ujoEventMgr_publish(&pub, 1, 1024, nullptr), 0);  // marker for a
    ASSERT_TRUE(some.waitForMarker(1000));
    ASSERT_TRUE(all.waitForMarker(1024));
    EXPECT_EQ(all.events(), (std::vector<uint32_t>{1, 2, 4, 8, 64, 1024}));
    EXPECT_EQ(some.events(), (std::vector<uint32_t>{1, 4, 64, 1000}));
    {
        std::lock_guard<std::mutex> lock(all.m);
        for (auto &r : all.got) {
            EXPECT_EQ(r.module, 1030u);
            EXPECT_TRUE(r.payloadFollowsRecord);
            EXPECT_NE(r.thread, std::this_thread::get_id());
        }
    }

    // Unsubscribing removes bits, or a whole group with 0.
    all.got.clear();
    // Both markers were the last matching publications and have arrived, so no callback is adding
    // to either list while they are emptied without the lock.
    some.got.clear();
    // Leaves b with 1 | 64 in group 1, so of the next round it gets event 1 and then its marker in
    // group 2.
    ASSERT_EQ(ujoEventMgr_unsubscribe(&b, 1, 4), 0);
    EXPECT_EQ(ujoEventMgr_unsubscribe(&b, 1, 8), -8);  // never subscribed
    EXPECT_EQ(ujoEventMgr_unsubscribe(&b, 3, 0), -8);
    // A subscription to everything can lose a single bit: event 2 stops, while 1, 4 and the marker
    // 1024 still come.
    ASSERT_EQ(ujoEventMgr_unsubscribe(&a, 1, 2), 0);  // all but 2
    for (uint32_t ev : {1u, 2u, 4u}) ASSERT_EQ(ujoEventMgr_publish(&pub, 1, ev, nullptr), 0);
    ASSERT_EQ(ujoEventMgr_publish(&pub, 2, 1000, nullptr), 0);
    ASSERT_EQ(ujoEventMgr_publish(&pub, 1, 1024, nullptr), 0);
    ASSERT_TRUE(some.waitForMarker(1000));
    ASSERT_TRUE(all.waitForMarker(1024));
    EXPECT_EQ(all.events(), (std::vector<uint32_t>{1, 4, 1024}));
    EXPECT_EQ(some.events(), (std::vector<uint32_t>{1, 1000}));

    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&a), 0);
    // The pointer form clears the caller's handle. The by-value form used for b has no access to
    // the caller's variable.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(b), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(otherModule), 0);
    EXPECT_TRUE(socketsOf(1030).empty());
}

namespace {
// A callback held until the test lets go of it.
struct Slow {
    // Set on entry, so a test can start deregistering while the callback is known to be running.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    std::promise<void> release;
    // Initialised from release, so it has to be declared after it. The callback waits on this
    // future until the test calls set_value.
    std::shared_future<void> released{release.get_future().share()};
    ujoEventMgr_subscriberHandle_t self = nullptr;
    // Starts at 1, meaning that deregisterSelf has not stored a result yet; afterwards it holds
    // what the library returned, 0 on success.
    std::atomic<int> selfDeregister{1};
    static void callback(ujoEventMgr_eventParams_s *, void *ud) {
        auto *s = static_cast<Slow *>(ud);
        ++s->calls;
        s->entered = true;
        s->released.wait();
        s->finished = true;
    }
    // Deregisters the subscriber from inside its own callback. If the library waited here for
    // running callbacks to end, it would wait for itself.
    static void deregisterSelf(ujoEventMgr_eventParams_s *, void *ud) {
        auto *s = static_cast<Slow *>(ud);
        ++s->calls;
        s->selfDeregister = ujoEventMgr_deregisterSubscriber(&s->self);
    }
};
}  // namespace

TEST_F(EventMgr, DeregisterWaitsForRunningCallbackAndEndsDelivery) {
    Slow slow;
    ujoEventMgr_subscriberParams_t params{1, Slow::callback, &slow};
    ujoEventMgr_subscriberHandle_t h = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(1040, &params, &h), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&h, 7, 0), 0);
    Slow selfish;
    ujoEventMgr_subscriberParams_t selfParams{1, Slow::deregisterSelf, &selfish};
    ASSERT_EQ(ujoEventMgr_registerSubscriber(1040, &selfParams, &selfish.self), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&selfish.self, 7, 0), 0);
    // An ordinary subscriber of the same group, whose list shows when the later events have been
    // handled.
    Collector witness;
    auto w = subscribe(1040, witness);
    ASSERT_EQ(ujoEventMgr_subscribe(&w, 7, 0), 0);

    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1040, &pub), 0);
    ASSERT_EQ(ujoEventMgr_publish(&pub, 7, 1, nullptr), 0);
    ASSERT_TRUE(port::testing::eventually([&] { return slow.entered.load(); }));
    std::atomic<bool> returned{false};
    std::thread deregistering([&] {
        EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&h), 0);
        returned = true;
    });
    // Once every other thread of the process sleeps, the deregistering one
    // has gone as far as it can while the callback is held.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    // Checked before the gate opens; the callback cannot have finished yet, so a true value would
    // mean that deregistering did not wait for it.
    EXPECT_FALSE(returned) << "deregister returned while the callback ran";
    slow.release.set_value();
    deregistering.join();
    // Finished is the last thing the callback sets, so seeing it after the join shows that the
    // callback ran to its end.
    EXPECT_TRUE(slow.finished);

    for (int i = 0; i < 3; ++i) ASSERT_EQ(ujoEventMgr_publish(&pub, 7, 2, nullptr), 0);
    // One event from before the deregistration and three after it make four.
    ASSERT_TRUE(witness.waitFor(4));
    EXPECT_EQ(slow.calls.load(), 1);
    // The subscribers' sockets are read one after another, in no fixed order:
    // the self-deregistering one may still be due after the witness saw
    // every event.
    EXPECT_TRUE(port::testing::eventually([&] { return selfish.selfDeregister.load() != 1; }));
    EXPECT_EQ(selfish.calls.load(), 1);
    EXPECT_EQ(selfish.selfDeregister.load(), 0);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&w), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
}

namespace {
// Completions whose first is held until the test lets go of it.
struct Completions {
    // Raised only after the gate opens, so it counts completions that ran through, not those that
    // merely began.
    std::atomic<int> count{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    static void slow(ujoEventMgr_eventParams_s *, void *ud) {
        auto *c = static_cast<Completions *>(ud);
        c->inside = true;
        c->released.wait();
        ++c->count;
        c->finished = true;
    }
};
}  // namespace

TEST_F(EventMgr, NoCompletionAfterDeregisterPublisher) {
    Completions c;
    ujoEventMgr_publisherOptions_t options{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Completions::slow, &c, 1, &options), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1050, &options, &pub), 0);
    // The first completion blocks, so the reports for the other publications cannot run before the
    // deregistration starts.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ujoEventMgr_publish(&pub, 250, 1, nullptr), 0);
    ASSERT_TRUE(port::testing::eventually([&] { return c.inside.load(); }));
    std::atomic<bool> returned{false};
    std::thread deregistering([&] {
        EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
        returned = true;
    });
    // Once every other thread of the process sleeps, the deregistering one
    // has gone as far as it can while the completion is held.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_FALSE(returned) << "deregister returned while the completion ran";
    c.release.set_value();
    deregistering.join();
    EXPECT_TRUE(c.finished);
    // Taken once deregistering has returned; any later increase would be a completion delivered
    // after that point.
    int seen = c.count.load();
    // Publications are handled in order, on one thread: once a later
    // publisher's completion came, those still queued for the deregistered
    // one are past.
    Collector witness;
    ujoEventMgr_publisherOptions_t witnessOptions{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, &witness, 1, &witnessOptions), 0);
    ujoEventMgr_publisherHandle_t later = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1050, &witnessOptions, &later), 0);
    ASSERT_EQ(ujoEventMgr_publish(&later, 250, 2, nullptr), 0);
    ASSERT_TRUE(witness.waitForMarker(2));
    EXPECT_EQ(c.count.load(), seen);
    EXPECT_EQ(seen, 1) << "only the completion running at the deregistration";

    // Reports off: nothing is called, up to the later publisher's next
    // completion.
    Completions off;
    // The callback is set but the third argument is 0, which switches the reports off. The gate of
    // off is never opened, so an unwanted call would hang and keep the marker from coming.
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Completions::slow, &off, 0, &options), 0);
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1050, &options, &pub), 0);
    ASSERT_EQ(ujoEventMgr_publish(&pub, 250, 1, nullptr), 0);
    ASSERT_EQ(ujoEventMgr_publish(&later, 250, 4, nullptr), 0);
    ASSERT_TRUE(witness.waitForMarker(4));
    EXPECT_EQ(off.count.load(), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&later), 0);
}

TEST_F(EventMgr, SocketsOfEndedProcessesAreSkippedAndRemoved) {
    port::testing::Child child = port::testing::spawnSelf({kVanishingSubscriberFlag});
    ASSERT_EQ(child.wait(), 0);
    // The ended process never deregistered, so its socket file is still there, and the next
    // publication has to deal with it.
    ASSERT_EQ(socketsOf(1060).size(), 1u);

    Collector live, done;
    auto h = subscribe(1060, live);
    ASSERT_EQ(ujoEventMgr_subscribe(&h, 1, 0), 0);
    ujoEventMgr_publisherOptions_t options{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, &done, 1, &options), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(1060, &options, &pub), 0);
    ASSERT_EQ(publishBytes(&pub, 1, 1, "x"), 0);
    // The completion comes after delivery, so the folder can be listed from here on without racing
    // the removal.
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(live.waitFor(1));
    auto left = socketsOf(1060);  // only the live subscriber's socket remains
    ASSERT_EQ(left.size(), 1u);
    // Socket names start with the process id followed by a dot: from a name such as 1234.1 this
    // takes 1234.
    EXPECT_EQ(left[0].substr(0, left[0].find('.')), std::to_string(getpid()));
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&h), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
}

TEST_F(EventMgr, LargestPayloadArrivesWhole) {
    Collector c;
    auto h = subscribe(1070, c);
    ASSERT_EQ(ujoEventMgr_subscribe(&h, 9, 0), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1070, &pub), 0);
    std::string big(UJO_EVENTMGR_MAX_PAYLOAD, '\0');
    // Since 7 is odd, the bytes run through all 256 values before repeating, so a shifted or
    // overwritten piece does not compare equal by chance.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    ASSERT_EQ(publishBytes(&pub, 9, 1, big), 0);
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_EQ(c.got[0].payload, big);
    // The string holds one byte less than the length claims. The call has to refuse the length
    // before it reads the data.
    ujoEventMgr_publishParams_t params{big.data(), UJO_EVENTMGR_MAX_PAYLOAD + 1};
    EXPECT_EQ(ujoEventMgr_publish(&pub, 9, 1, &params), -10);
    EXPECT_EQ(ujoEventMgr_setPublishParams(big.data(), UJO_EVENTMGR_MAX_PAYLOAD + 1, &params), -10);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&h), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
}

// Checks the code for each kind of misuse: -9 for a null pointer, -6 for a callback kind, -8 for a
// handle, -10 for a length and -11 for the reports switch.
TEST_F(EventMgr, RefusesBadArguments) {
    Collector c;
    ujoEventMgr_subscriberParams_t params{};
    EXPECT_EQ(ujoEventMgr_setCallbackSubscribeParams(nullptr, Collector::callback, &c), -9);
    EXPECT_EQ(ujoEventMgr_setCallbackSubscribeParams(&params, nullptr, &c), -9);
    ujoEventMgr_subscriberHandle_t h = nullptr;
    EXPECT_EQ(ujoEventMgr_registerSubscriber(1, &params, &h), -9);  // no callback
    params = {2, Collector::callback, &c};
    EXPECT_EQ(ujoEventMgr_registerSubscriber(1, &params, &h), -6);  // unknown callback kind
    // Makes the parameters valid again, so the next two calls can fail only because of their null
    // pointers.
    params.kind = 1;
    EXPECT_EQ(ujoEventMgr_registerSubscriber(1, &params, nullptr), -9);
    EXPECT_EQ(ujoEventMgr_registerSubscriber(1, nullptr, &h), -9);
    // No registration returned this value. Expecting -8 means that the library must look handles
    // up, not follow them as pointers.
    ujoEventMgr_subscriberHandle_t unknown = reinterpret_cast<ujoEventMgr_subscriberHandle_t>(uintptr_t(999999));
    EXPECT_EQ(ujoEventMgr_subscribe(&unknown, 1, 0), -8);
    // The cast picks the overload taking a pointer to a handle; a bare nullptr would fit the
    // by-value overload equally well and not compile.
    EXPECT_EQ(ujoEventMgr_subscribe(static_cast<ujoEventMgr_subscriberHandle_t *>(nullptr), 1, 0), -9);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&unknown), -8);

    ujoEventMgr_publisherOptions_t options{};
    EXPECT_EQ(ujoEventMgr_setPublishNotifications(nullptr, nullptr, 1, &options), -9);
    EXPECT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, nullptr, 2, &options), -11);
    EXPECT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, nullptr, 1, nullptr), -9);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    EXPECT_EQ(ujoEventMgr_registerPublisher(1, nullptr), -9);
    EXPECT_EQ(ujoEventMgr_publish(&pub, 1, 1, nullptr), -8);
    ASSERT_EQ(ujoEventMgr_registerPublisher(1, &pub), 0);
    ujoEventMgr_publishParams_t bad{nullptr, 4};
    EXPECT_EQ(ujoEventMgr_publish(&pub, 1, 1, &bad), -9);
    EXPECT_EQ(ujoEventMgr_setPublishParams(nullptr, 4, &bad), -9);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    // A second deregistration reports an unknown handle and does not succeed silently.
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), -8);
}

TEST_F(EventMgr, WorksUnderFoldersLongerThanASocketPath) {
    // The two names and their slashes add 122 characters to the root, more than the 108 bytes
    // Linux has for a socket address path.
    std::string deep = root_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
    // Must come before the child is started, which takes the root from its environment; otherwise
    // the two processes would use different folders.
    setenv("PORT_ROOT", deep.c_str(), 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    port::testing::Child child = port::testing::spawnSelf({kDeepSubscriberFlag, std::to_string(ready[1])});
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(1080, &pub), 0);
    ASSERT_EQ(publishBytes(&pub, 3, 1, "deep"), 0);
    // Exit code 0 means that the child received the payload, so this is the actual check of
    // delivery.
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    close(ready[0]);
    close(ready[1]);
}

// A peer that replaces a module folder with a link (the base folder is
// shared by every user) must not get publishers to write into, or
// subscribers to bind in, the folder it points at.
// A child forked while the runtime's threads run makes its own runtime on
// first use: the fork itself allocates nothing in it.
TEST_F(EventMgr, AForkedChildAllocatesNothingBeforeItCouldExec) {
    // The registration gets the library running before the fork, which is the state this test is
    // about.
    Collector c;
    ujoEventMgr_subscriberHandle_t h = subscribe(1090, c);
    ASSERT_NE(h, nullptr);
    const int allocations = port::testing::allocationsInForkedChild();
    if (allocations == -1) GTEST_SKIP() << "allocation hooks need the sanitizer runtime";
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&h), 0);
}

TEST_F(EventMgr, ModuleFolderThatIsALinkIsNotFollowed) {
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // A real socket in the linked folder: a publisher that followed the link would find it there
    // and send to it.
    int victim = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(victim, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string victimPath = outside + "/victim";
    // Strictly smaller, so the terminating zero written by strcpy also fits.
    ASSERT_LT(victimPath.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, victimPath.c_str());
    ASSERT_EQ(bind(victim, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const std::string base = root_ + "/dev/socket/eventmgr";
    ASSERT_EQ(system(("mkdir -p '" + base + "'").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (base + "/4242").c_str()), 0);

    Collector c;
    ujoEventMgr_subscriberParams_t params{1, Collector::callback, &c};
    ujoEventMgr_subscriberHandle_t h = nullptr;
    // The subscriber is refused outright, whereas the publisher below registers and publishes with
    // 0 and its event simply reaches nobody.
    EXPECT_NE(ujoEventMgr_registerSubscriber(4242, &params, &h), 0);
    Collector done;
    ujoEventMgr_publisherOptions_t options{};
    ASSERT_EQ(ujoEventMgr_setPublishNotifications(Collector::callback, &done, 1, &options), 0);
    ujoEventMgr_publisherHandle_t pub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisherEx(4242, &options, &pub), 0);
    ASSERT_EQ(publishBytes(&pub, 1, 1, "secret"), 0);
    ASSERT_TRUE(done.waitFor(1));  // delivery is over when the completion runs
    char buf[256];
    EXPECT_EQ(recv(victim, buf, sizeof buf, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    std::vector<std::string> inOutside;
    if (DIR *d = opendir(outside.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') inOutside.push_back(e->d_name);
        closedir(d);
    }
    // Finding only the victim shows both that no subscriber socket was bound here and that
    // publishing did not remove the foreign one.
    EXPECT_EQ(inOutside, std::vector<std::string>{"victim"});
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&pub), 0);
    close(victim);
}

// The child flags are handled before the test framework starts, each with its exact argument
// count. Any other command line runs the tests.
int main(int argc, char **argv) {
    // The subscribers end at once, as a forked body would: no exit handlers
    // tidy up what they leave behind.
    if (argc == 4 && std::strcmp(argv[1], kReportingSubscriberFlag) == 0)
        _exit(runReportingSubscriber(std::atoi(argv[2]), std::atoi(argv[3])));
    if (argc == 2 && std::strcmp(argv[1], kVanishingSubscriberFlag) == 0) _exit(runVanishingSubscriber());
    if (argc == 3 && std::strcmp(argv[1], kDeepSubscriberFlag) == 0) _exit(runDeepSubscriber(std::atoi(argv[2])));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
