// The socket transport: calls, descriptor passing, death of a client and
// the one-host-per-name rule.
#include "binderlite/binder.h"

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace binderlite;

namespace {

// Runs on the host's thread while the test thread looks on, hence the atomics and the mutex around
// tokens. Code 5 takes the indexes that code 4 hands out.
class Echo : public BBinder {
public:
    std::atomic<int> deaths{0};
    std::atomic<uint64_t> lastConnection{0};
    std::mutex mutex;
    std::vector<sp<IBinder>> tokens;

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        lastConnection = callingContext().connection;
        switch (code) {
        case 1:  // add one
            return reply->writeInt32(data.readInt32() + 1);
        case 2: {  // hand back the descriptor received, plus its size
            int fd = data.readFileDescriptor();
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0) return BAD_VALUE;
            reply->writeInt64(st.st_size);
            return reply->writeFileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0), true);
        }
        case 4: {  // keep a token
            sp<IBinder> token = data.readStrongBinder();
            if (!token) return BAD_VALUE;
            std::lock_guard<std::mutex> lock(mutex);
            tokens.push_back(token);
            // Tokens are only appended, so an index stays good: the first kept token is 0, and the
            // same token kept twice gets two indexes.
            return reply->writeInt32(static_cast<int32_t>(tokens.size() - 1));
        }
        case 5: {  // call code 1 on a kept token with a number; its answer comes back
            sp<IBinder> token;
            {
                // The lock ends before the call goes out, so the test thread can read tokens while
                // the client is still answering.
                std::lock_guard<std::mutex> lock(mutex);
                int32_t index = data.readInt32();
                if (index < 0 || static_cast<size_t>(index) >= tokens.size()) return BAD_VALUE;
                token = tokens[index];
            }
            Parcel notice, answer;
            notice.writeInt32(data.readInt32());
            status_t st = token->transact(1, notice, &answer);
            if (st != OK) return st;
            return reply->writeInt32(answer.readInt32());
        }
        case 3: {  // watch the caller's token
            sp<IBinder> token = data.readStrongBinder();
            if (!token) return BAD_VALUE;
            struct Watch : IBinder::DeathRecipient {
                explicit Watch(Echo *e) : echo(e) {}
                void binderDied(const wp<IBinder> &) override { ++echo->deaths; }
                // Not owned. TearDown destroys the host, which reports the remaining deaths, while
                // echo_ still holds this object.
                Echo *echo;
            };
            return token->linkToDeath(std::make_shared<Watch>(this));
        }
        }
        return BBinder::onTransact(code, data, reply, flags);
    }
};

// Runs a host on its own thread for each test. listen() comes before the thread starts, so a test
// can connect straight away: the socket queues clients until run() accepts them.
class Transport : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        echo_ = std::make_shared<Echo>();
        host_ = std::make_unique<ServiceHost>("test.echo", echo_);
        ASSERT_EQ(host_->listen(), 0);
        thread_ = std::thread([this] { host_->run(stop_[0]); });
    }
    void TearDown() override {
        (void)!::write(stop_[1], "x", 1);
        // run() returns once stop_[0] is readable. The join has to precede the reset, since
        // destroying the host drops the connections the loop is using.
        if (thread_.joinable()) thread_.join();
        host_.reset();
        ::close(stop_[0]);
        ::close(stop_[1]);
        PortRootTest::TearDown();
    }
    int stop_[2];
    sp<Echo> echo_;
    std::unique_ptr<ServiceHost> host_;
    std::thread thread_;
};

TEST_F(Transport, CallsAndDescriptors) {
    sp<IBinder> remote = getService("test.echo");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->localBinder(), nullptr);
    Parcel data, reply;
    data.writeInt32(41);
    ASSERT_EQ(remote->transact(1, data, &reply), OK);
    EXPECT_EQ(reply.readInt32(), 42);
    EXPECT_NE(echo_->lastConnection.load(), 0u);

    int fd = ::memfd_create("t", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(fd, 777), 0);
    Parcel d2, r2;
    d2.writeFileDescriptor(fd);
    ASSERT_EQ(remote->transact(2, d2, &r2), OK);
    int64_t size = 0;
    ASSERT_EQ(r2.readInt64(&size), OK);
    EXPECT_EQ(size, 777);
    int back = r2.readFileDescriptor();
    ASSERT_GE(back, 0);
    struct stat a, b;
    ::fstat(fd, &a);
    ::fstat(back, &b);
    // back is a different number, yet the same inode shows that it refers to the same file.
    EXPECT_EQ(a.st_ino, b.st_ino);
    ::close(fd);

    Parcel d3, r3;
    EXPECT_EQ(remote->transact(99, d3, &r3), UNKNOWN_TRANSACTION);
    EXPECT_EQ(getService("test.none"), nullptr);
    EXPECT_EQ(getService("../test.echo"), nullptr);
}

TEST_F(Transport, ClosingTheConnectionIsTheTokensDeath) {
    sp<IBinder> remote = getService("test.echo");
    ASSERT_NE(remote, nullptr);
    Parcel data, reply;
    data.writeStrongBinder(std::make_shared<BBinder>());
    ASSERT_EQ(remote->transact(3, data, &reply), OK);
    EXPECT_EQ(echo_->deaths.load(), 0);
    // Drops the last reference, so the proxy's destructor closes the socket. The host then reads a
    // length of 0, drops the connection and tells the token's recipients.
    remote.reset();
    EXPECT_TRUE(port::testing::eventually([&] { return echo_->deaths.load() != 0; }));
    EXPECT_EQ(echo_->deaths.load(), 1);
}

// A client's token receiving calls: code 1 reaches the token it names only.
class Counter : public BBinder {
public:
    std::atomic<int> calls{0};
    std::atomic<int> last{0};

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t) override {
        if (code != 1) return UNKNOWN_TRANSACTION;
        ++calls;
        last = data.readInt32();
        // Doubling tells this answer from Echo's: 21 gives 42 here, where Echo's code 1 would give
        // 22.
        return reply->writeInt32(last * 2);
    }
};

// Returns the index under which Echo stored the token. EXPECT is used because ASSERT returns
// without a value and needs a void function.
int32_t keep(const sp<IBinder> &remote, const sp<IBinder> &token) {
    Parcel data, reply;
    data.writeStrongBinder(token);
    EXPECT_EQ(remote->transact(4, data, &reply), OK);
    return reply.readInt32();
}

TEST_F(Transport, ServiceCallsTheClientsToken) {
    sp<IBinder> remote = getService("test.echo");
    ASSERT_NE(remote, nullptr);
    auto first = std::make_shared<Counter>();
    auto second = std::make_shared<Counter>();
    const int32_t a = keep(remote, first);
    const int32_t b = keep(remote, second);
    ASSERT_NE(a, b);
    Parcel data, reply;
    data.writeInt32(b);
    data.writeInt32(21);
    // This thread blocks here until the answer is back, so the nested call to second must be
    // served elsewhere: writing the token gave it a host thread of its own.
    ASSERT_EQ(remote->transact(5, data, &reply), OK);
    EXPECT_EQ(reply.readInt32(), 42);
    EXPECT_EQ(second->calls.load(), 1);
    EXPECT_EQ(second->last.load(), 21);
    EXPECT_EQ(first->calls.load(), 0);
    // The same token written again is the same callable object.
    EXPECT_EQ(keep(remote, first), 2);
    Parcel again, answer;
    // 2 is the index of the third entry stored, which is first again; it doubles 5 to 10 and
    // counts one call.
    again.writeInt32(2);
    again.writeInt32(5);
    ASSERT_EQ(remote->transact(5, again, &answer), OK);
    EXPECT_EQ(answer.readInt32(), 10);
    EXPECT_EQ(first->calls.load(), 1);
}

// Records which binder each death names.
struct DeathLog : IBinder::DeathRecipient {
    // Arrives on the host's thread; a binder already destroyed is logged as null.
    void binderDied(const wp<IBinder> &who) override {
        std::lock_guard<std::mutex> lock(mutex);
        died.push_back(who.lock().get());
    }
    std::vector<IBinder *> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return died;
    }
    std::mutex mutex;
    std::vector<IBinder *> died;
};

TEST_F(Transport, ATokenIsOneProxyWhoseDeathNamesIt) {
    sp<IBinder> remote = getService("test.echo");
    ASSERT_NE(remote, nullptr);
    auto token = std::make_shared<Counter>();
    keep(remote, token);
    // A different token in between shows that sharing goes by token and not merely by connection.
    keep(remote, std::make_shared<Counter>());
    keep(remote, token);
    sp<IBinder> proxy;
    {
        std::lock_guard<std::mutex> lock(echo_->mutex);
        ASSERT_EQ(echo_->tokens.size(), 3u);
        EXPECT_EQ(echo_->tokens[0], echo_->tokens[2]);
        EXPECT_NE(echo_->tokens[0], echo_->tokens[1]);
        proxy = echo_->tokens[0];
    }
    auto kept = std::make_shared<DeathLog>();
    auto dropped = std::make_shared<DeathLog>();
    ASSERT_EQ(proxy->linkToDeath(kept), OK);
    ASSERT_EQ(proxy->linkToDeath(dropped), OK);
    EXPECT_EQ(proxy->unlinkToDeath(dropped), OK);
    // The first unlink removed the only entry for dropped, and the connection is still open, hence
    // not found and not dead.
    EXPECT_EQ(proxy->unlinkToDeath(dropped), NAME_NOT_FOUND);
    remote.reset();
    ASSERT_TRUE(port::testing::eventually([&] { return !kept->seen().empty(); }));
    // The recorded binder is the proxy the recipient was linked to, not the connection's own
    // PeerToken.
    EXPECT_EQ(kept->seen(), std::vector<IBinder *>{proxy.get()});
    EXPECT_TRUE(dropped->seen().empty());
    EXPECT_FALSE(proxy->isBinderAlive());
    EXPECT_EQ(proxy->linkToDeath(kept), DEAD_OBJECT);
}

// The killed client is a fresh process: a child forked from this one,
// whose host thread may hold a lock at the fork, could hang before it
// ever called.
constexpr const char *kWatchedClientFlag = "--watched-client";

// Has the echo service watch a token of its own, tells the test on
// `readyFd`, then waits to be killed.
int runWatchedClient(int readyFd) {
    sp<IBinder> remote = getService("test.echo");
    if (!remote) return 1;
    auto token = std::make_shared<Counter>();
    Parcel data, reply;
    data.writeStrongBinder(token);
    if (remote->transact(3, data, &reply) != OK) return 2;
    if (::write(readyFd, "r", 1) != 1) return 3;
    // remote and token must stay in scope: returning would close the connection before the kill.
    for (;;) ::pause();
}

TEST_F(Transport, KilledClientsTokenDies) {
    int ready[2];
    // No close-on-exec, as the child has to inherit the write end across exec; the read end gets
    // the flag next because the child has no use for it.
    ASSERT_EQ(::pipe2(ready, 0), 0);
    ASSERT_EQ(::fcntl(ready[0], F_SETFD, FD_CLOEXEC), 0);
    port::testing::Child client = port::testing::spawnSelf({kWatchedClientFlag, std::to_string(ready[1])});
    ::close(ready[1]);
    // A client that failed closes the pipe: the read ends, never hangs.
    pollfd waiting{ready[0], POLLIN, 0};
    const auto limit = port::testing::scaled(std::chrono::milliseconds(30000));
    ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(limit.count())), 1);
    char c = 0;
    // poll also returns 1 on a hang-up, so the byte is what proves that the client got as far as
    // linking its token.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(echo_->deaths.load(), 0);
    // SIGKILL lets no client code run, so the socket is closed by the kernel and not by a
    // destructor.
    client.kill(SIGKILL);
    EXPECT_TRUE(port::testing::eventually([&] { return echo_->deaths.load() == 1; }));
}

TEST_F(Transport, OneHostPerName) {
    ServiceHost second("test.echo", std::make_shared<Echo>());
    // second connects to the file, finds a live listener and gives up without unlinking it; the
    // stat below confirms the file is still there.
    EXPECT_EQ(second.listen(), -EADDRINUSE);
    struct stat st;
    ASSERT_EQ(::stat(servicePath("test.echo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

}  // namespace

int main(int argc, char **argv) {
    // Comes before gtest's setup, so a spawned child acts as the client and runs no tests. The
    // descriptor keeps its number across exec, so passing it as text is enough.
    if (argc == 3 && std::string(argv[1]) == kWatchedClientFlag) return runWatchedClient(std::atoi(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
