/* Parcel encoding, typed binding and the task pool, within one process. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "test_objects.h"
#include "tidyipc/tidyipc_vipc.h"
#include "ujo_vipc_clock.h"

using tidyipc::BinaryParcel;
using tidyipc::pack_impl;
using tidyipc::unpack_impl;
using tidytest::Point;

// Pins down the parcel byte format, the typed binding on top of it and the task pool below it,
// with no server or peer involved. Parcel tests write with pack_impl or the write calls, then
// check the buffer bytes, the read position and the kept strings. Binding tests call entries of an
// object's methods map directly with an argument and a reply parcel. Pool and wait tests hold
// threads at known points, with a condition variable or a manual clock, so that their results do
// not hang on scheduling.
static std::vector<uint8_t> bytes(std::initializer_list<int> l) {
    std::vector<uint8_t> v;
    for (int b : l) v.push_back((uint8_t)b);
    return v;
}

/* The exact bytes of every value type: the device reads these. */
TEST(TidyParcel, EncodingOfEveryType) {
    struct Case {
        const char *what;
        std::function<void(BinaryParcel &)> write;
        std::vector<uint8_t> expect;
    };
    // Typed as const char * so that pack_impl sees a C string; a bare nullptr has a type of its
    // own.
    const char *nul = nullptr;
    std::vector<Case> cases = {
        {"i32", [](BinaryParcel &p) { pack_impl(p, (int32_t)-2); }, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"u32", [](BinaryParcel &p) { pack_impl(p, (uint32_t)0x01020304); }, bytes({4, 3, 2, 1})},
        {"i64", [](BinaryParcel &p) { pack_impl(p, (int64_t)0x0102030405060708LL); }, bytes({8, 7, 6, 5, 4, 3, 2, 1})},
        {"i64 negative", [](BinaryParcel &p) { pack_impl(p, (int64_t)-1); },
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"bool", [](BinaryParcel &p) { pack_impl(p, true, false); }, bytes({1, 0})},
        {"string", [](BinaryParcel &p) { p.writeString("ab"); }, bytes({2, 0, 0, 0, 'a', 'b'})},
        {"empty string", [](BinaryParcel &p) { pack_impl(p, std::string()); }, bytes({0, 0, 0, 0})},
        {"c string", [](BinaryParcel &p) { p.writeCString("xyz"); }, bytes({3, 0, 0, 0, 'x', 'y', 'z'})},
        {"null c string", [nul](BinaryParcel &p) { pack_impl(p, nul); }, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"literal", [](BinaryParcel &p) { pack_impl(p, "q"); }, bytes({1, 0, 0, 0, 'q'})},
        {"struct",
         [](BinaryParcel &p) {
             // Fields go out in the order of Point::fields() with no padding: 4 bytes x, 8 bytes
             // y, 4 + 1 for the label and 1 for the flag, 18 in all.
             Point pt;
             pt.x = 1;
             pt.y = 2;
             pt.label = "L";
             pt.flag = true;
             pack_impl(p, pt);
         },
         bytes({1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'L', 1})},
        {"tuple and pair",
         [](BinaryParcel &p) { pack_impl(p, std::make_tuple((int32_t)5, true), std::make_pair(false, (uint32_t)6)); },
         bytes({5, 0, 0, 0, 1, 0, 6, 0, 0, 0})},
        {"raw", [](BinaryParcel &p) { p.writeRaw("\x01\x02", 2); }, bytes({1, 2})},
    };
    for (auto &c : cases) {
        BinaryParcel p;
        c.write(p);
        EXPECT_EQ(p.buffer, c.expect) << c.what;
        // The position is the read cursor, so writing must leave it at 0.
        EXPECT_EQ(p.position, 0u) << c.what;
    }
}

TEST(TidyParcel, ReadsBackWhatWasWritten) {
    BinaryParcel p;
    Point pt;
    pt.x = -7;
    pt.y = -123456789012LL;
    // The explicit length keeps the zero byte inside the label; built from the bare literal, the
    // string would end after "a".
    pt.label = std::string("a\0b", 3);
    pt.flag = true;
    pack_impl(p, (int32_t)-5, (uint32_t)0xFFFFFFFF, (int64_t)INT64_MIN, true, std::string("hello"), "world", pt);
    int32_t a;
    uint32_t b;
    int64_t c;
    bool d;
    std::string e;
    const char *f;
    Point g;
    // The format carries no type tags, so the variables must be listed in the order and with the
    // types that were packed.
    unpack_impl(p, a, b, c, d, e, f, g);
    EXPECT_EQ(a, -5);
    EXPECT_EQ(b, 0xFFFFFFFFu);
    EXPECT_EQ(c, INT64_MIN);
    EXPECT_TRUE(d);
    EXPECT_EQ(e, "hello");
    EXPECT_STREQ(f, "world");
    EXPECT_EQ(g, pt);
    EXPECT_EQ(p.position, p.size());
    // Three strings were read, but only the const char * one needs storage in the parcel: f points
    // there, while e and the label own their text.
    EXPECT_EQ(p.strings.size(), 1u);
}

TEST(TidyParcel, ShortRawReadThrowsAndDoesNotAdvance) {
    BinaryParcel p;
    // Of these 5 bytes 2 are read first, so a request for 4 finds only 3 left.
    p.writeRaw("\x01\x02\x03\x04\x05", 5);
    uint8_t two[2];
    p.readRaw(2, two);
    uint8_t four[4] = {9, 9, 9, 9};
    try {
        p.readRaw(4, four);
        FAIL() << "no throw";
    } catch (const tidyipc::impl::runtime_error &e) {
        EXPECT_STREQ(e.what(), "not enough data in parcel size: 5, needed: 4, start:2");
    }
    EXPECT_EQ(p.position, 2u);
    // The refused read has not touched the caller's buffer.
    EXPECT_EQ(four[0], 9);
    int32_t v;
    EXPECT_THROW(unpack_impl(p, v), std::runtime_error);
    // Reading exactly the remaining 3 bytes works, which shows that neither refused read used any
    // of them up.
    p.readRaw(3, four);
    EXPECT_EQ(p.position, 5u);
    /* Nothing left: even one byte fails. */
    EXPECT_THROW(p.readRaw(1, four), tidyipc::impl::runtime_error);
}

TEST(TidyParcel, BadStringLengthsAreRefused) {
    struct Case {
        const char *what;
        std::vector<uint8_t> buf;
    };
    // Lengths are little-endian: the last two are 0x80000000, negative as an int32, and
    // 0x7FFFFFFF, where adding the 4 bytes already read would overflow a signed 32-bit sum. The
    // null C string can be written, but both readers refuse it.
    std::vector<Case> cases = {
        {"longer than the rest", bytes({5, 0, 0, 0, 'a', 'b'})},
        {"null c string", bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"negative", bytes({0, 0, 0, 0x80, 'a'})},
        {"huge", bytes({0xFF, 0xFF, 0xFF, 0x7F, 'a'})},
    };
    for (auto &c : cases) {
        // Runs each case through both overloads, the one returning a pointer and the one filling a
        // std::string.
        for (int asCString = 0; asCString < 2; asCString++) {
            BinaryParcel p;
            p.buffer = c.buf;
            try {
                if (asCString)
                    p.readString();
                else {
                    std::string s;
                    p.readString(s);
                }
                ADD_FAILURE() << c.what << " no throw";
            } catch (const tidyipc::impl::runtime_error &e) {
                EXPECT_STREQ(e.what(), "not enough data in parcel") << c.what;
            }
            // The length field itself was read, so the position stays behind it even though the
            // text is refused.
            EXPECT_EQ(p.position, 4u) << c.what;
            EXPECT_TRUE(p.strings.empty()) << c.what;
        }
    }
    /* A length field cut short is a raw read failure. */
    BinaryParcel p;
    // Only 2 of the 4 length bytes are there, so here nothing is consumed and the position stays
    // 0.
    p.buffer = bytes({1, 0});
    std::string s;
    EXPECT_THROW(p.readString(s), tidyipc::impl::runtime_error);
    EXPECT_EQ(p.position, 0u);
}

TEST(TidyParcel, CopiesKeepTheirOwnStrings) {
    BinaryParcel a;
    a.writeCString("one");
    a.writeCString("two");
    const char *s1 = a.readString();
    // Each string takes 4 + 3 bytes, so a stands at 7 of 14. The copy takes over that position and
    // therefore reads "two" next, but it starts without the strings a has already handed out.
    BinaryParcel b(a);
    EXPECT_EQ(b.buffer, a.buffer);
    EXPECT_EQ(b.position, a.position);
    EXPECT_TRUE(b.strings.empty());
    EXPECT_STREQ(b.readString(), "two");
    BinaryParcel c;
    c = b;
    EXPECT_TRUE(c.strings.empty());
    EXPECT_EQ(c.position, b.position);
    /* A moved parcel takes its strings along. */
    BinaryParcel m(std::move(a));
    // s1 was handed out by a; it stays readable because m now holds the string behind it.
    EXPECT_STREQ(s1, "one");
    EXPECT_EQ(m.strings.size(), 1u);
}

TEST(TidyParcel, ExceptionTypes) {
    tidyipc::dead_object d;
    EXPECT_STREQ(d.what(), "dead vipc object");
    // Binding to the base reference compiles only while the inheritance holds, and callers that
    // catch the base rely on that.
    const std::runtime_error &r = d;
    EXPECT_STREQ(r.what(), "dead vipc object");
    tidyipc::impl::out_of_range o("cannot find x");
    const tidyipc::impl::runtime_error &ro = o;
    EXPECT_STREQ(ro.what(), "cannot find x");
}

/* Typed methods read their arguments in order and write their results; a
 * missing reply parcel (a "death" call) is allowed. */
TEST(TidyBind, TypedMethodsUseTheParcelEncoding) {
    tidytest::Calc calc;
    BinaryParcel args, reply;
    Point pt;
    pt.x = 3;
    pt.label = "p";
    pack_impl(args, (int32_t)1, (uint32_t)2, (int64_t)3, true, std::string("e"), "f", pt);
    calc.methods.at("all")(args, &reply);
    Point g;
    std::string f, e;
    bool d;
    int64_t c;
    uint32_t b;
    int32_t a;
    // Calc's "all" returns its arguments as a tuple in reverse order, so the reply is unpacked
    // from the Point back to the int32.
    unpack_impl(reply, g, f, e, d, c, b, a);
    EXPECT_EQ(g, pt);
    EXPECT_EQ(f, "f");
    EXPECT_EQ(e, "e");
    EXPECT_TRUE(d);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(reply.position, reply.size());

    BinaryParcel a2;
    pack_impl(a2, (int32_t)9);
    calc.methods.at("echoI32")(a2, nullptr);

    /* Too few arguments: the read error comes out of the method. */
    BinaryParcel shortArgs, r3;
    // Only the first of the seven arguments is present, so reading the second one fails.
    pack_impl(shortArgs, (int32_t)1);
    EXPECT_THROW(calc.methods.at("all")(shortArgs, &r3), tidyipc::impl::runtime_error);
}

TEST(TidyBind, MemberFunctionsAndVoidResults) {
    struct Obj : tidyipc::VipcImpl {
        int hits = 0;
        void hit(int32_t n) { hits += n; }
        int32_t get() const { return hits; }
        Obj() {
            // One non-const member returning void and one const member returning a value, so that
            // bind is tried with both forms.
            bind("hit", &Obj::hit);
            bind("get", &Obj::get);
        }
    } obj;
    BinaryParcel args, reply;
    pack_impl(args, (int32_t)4);
    obj.methods.at("hit")(args, &reply);
    EXPECT_EQ(obj.hits, 4);
    // A void method adds nothing to the reply, not even a marker.
    EXPECT_EQ(reply.size(), 0u);
    BinaryParcel none, r2;
    obj.methods.at("get")(none, &r2);
    int32_t v = 0;
    unpack_impl(r2, v);
    EXPECT_EQ(v, 4);
}

TEST(TidyTaskPool, RunsThreeAtOnceAndAbandonsQueuedTasksOnStop) {
    tidyipc::impl::TaskPool pool(3);
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool release = false;
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; i++) {
        pool.queue([&] {
            std::unique_lock<std::mutex> g(m);
            running++;
            cv.notify_all();
            // Waiting gives up the mutex, so the other workers can enter and be counted while this
            // one is held.
            cv.wait(g, [&] { return release; });
            finished++;
        });
    }
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(3), [&] { return running == 3; }));
    }
    /* Stop while three run and two wait: the running ones finish, the
     * queued ones never start. They are let go only once the stop has
     * begun: every thread asleep, the stopper so in its join. */
    std::thread stopper([&] { pool.stop(); });
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    {
        std::lock_guard<std::mutex> g(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_EQ(finished.load(), 3);
}

/* The second counts on the socket IPC's clock: reached there, not a
 * millisecond before. */
TEST(TidyWait, TimesOutAfterOneSecond) {
    ujo_vipc::ManualClock clock;
    std::promise<tidyipc::ParcelPtr> pr;
    auto f = pr.get_future();
    // The wait runs on another thread because this one has to move the clock. pr stays alive
    // without a value: destroying it would make the future ready with a broken promise.
    auto waited = std::async(std::launch::async, [&] {
        try {
            tidyipc::impl::get_with_to(f);
        } catch (const tidyipc::impl::runtime_error &e) {
            return std::string(e.what());
        }
        return std::string("no throw");
    });
    // The wait has begun (and so counts from 0) before the clock moves.
    ASSERT_TRUE(port::testing::eventually([&] { return clock.looks() >= 1; }));
    clock.advance(999);
    const long before = clock.looks();
    // A second look after the first means that the waiter saw 999 ms and went on waiting.
    ASSERT_TRUE(port::testing::eventually([&] { return clock.looks() >= before + 2; }));
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(1);
    EXPECT_EQ(waited.get(), "tidyipc: reply timeout");
    /* A value that is there comes back at once. */
    std::promise<tidyipc::ParcelPtr> ready;
    auto p = std::make_unique<BinaryParcel>();
    p->writeCString("x");
    ready.set_value(std::move(p));
    auto got = tidyipc::impl::get_with_to(ready.get_future());
    // 4 length bytes and the one character.
    EXPECT_EQ(got->size(), 5u);
}

/* A pool whose threads cannot be started throws the standard system error
 * and leaves nothing running (in a child: the thread limit is the
 * process's own). */
TEST(TidyTaskPool, ThreadStartFailureThrows) {
    if (geteuid() == 0) GTEST_SKIP() << "the thread limit does not bind root";
    // The child's result tells the outcomes apart: 0 the expected error, 1 the pool started, 2
    // another text, 3 the limit could not be set, 4 another exception type.
    port::testing::Child child([] {
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) return 3;
        try {
            tidyipc::impl::TaskPool pool(3);
            return 1;
        } catch (const std::system_error &e) {
            // Compares just the 25 characters of the prefix, since what() may go on with the
            // system's own error text.
            return strncmp(e.what(), "thread constructor failed", 25) == 0 ? 0 : 2;
        } catch (...) {
            return 4;
        }
    });
    EXPECT_EQ(child.wait(), 0);
}

/* A task that throws leaves its worker serving the next tasks. */
TEST(TidyTaskPool, ThrowingTaskDoesNotStopTheWorker) {
    // With a single worker, the last task can run only if that same thread survived both throws.
    tidyipc::impl::TaskPool pool(1);
    std::promise<int> after;
    pool.queue([] { throw std::runtime_error("task failed"); });
    // An int is not a std::exception, so a handler for that type alone would miss it.
    pool.queue([] { throw 7; });
    pool.queue([&] { after.set_value(5); });
    auto f = after.get_future();
    // Waits with a limit first, so that a dead worker fails the test instead of blocking get() for
    // ever.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(f.get(), 5);
}
