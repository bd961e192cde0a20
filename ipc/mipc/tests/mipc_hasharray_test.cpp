// Hash arrays in shared memory: layout and space accounting, values,
// publishing, files, copies, bad handles and corrupt input, and hash-array
// properties between two processes. Runs against the shared-memory service.
#include "mipc_test_support.h"

#include "cutils/properties.h"
#include "sharedmem/sharedmem.h"

#include <dbus/dbus.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace mipctest;

namespace {

// Puts the value together byte by byte, so neither the alignment of p nor the byte order of the
// host matters. The casts come before the shifts because a byte promoted to int could overflow
// when shifted by 24. Bytes 56, 0, 0, 0 give 56.
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Runs the shared-memory service as a process of its own for each test and opens h_ once that
// service answers. A test that needs its own access time-out opens a further handle.
class MipcHasharray : public MipcTest {
protected:
    void SetUp() override {
        // The base goes first: the service's socket path is built from root_.
        MipcTest::SetUp();
        shmd_ = std::make_unique<port::testing::Process>(std::vector<std::string>{SHMD_PATH});
        ASSERT_TRUE(shmd_->running());
        std::string sock = root_ + "/dev/socket/binder/kiln42.service.shm";
        // Waits until a connection succeeds, not just until the socket file exists, because the
        // file appears before the service listens. Each try uses a new socket and closes it
        // whatever the outcome.
        ASSERT_TRUE(eventually([&] {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            // The address was zeroed and one byte is held back, so the path stays terminated.
            strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
            bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
            close(fd);
            return ok;
        }));
        h_ = open(uniqueName("ha"));
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override {
        // The base cleans up first, while the service is still there to answer; the service is
        // stopped after that.
        MipcTest::TearDown();
        // Null if SetUp ended before the process was made.
        if (shmd_) shmd_->kill(SIGTERM);
    }
    std::unique_ptr<port::testing::Process> shmd_;
    MipcHandleStruct *h_ = nullptr;
};

TEST_F(MipcHasharray, SpaceAccountingAndValues) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(MipcHasharrayGetHashCount(a), 0);
    // The segment's 262144 bytes less the 8-byte header, which holds the hash count and the offset
    // of the index table.
    EXPECT_EQ(MipcHasharrayAvailSpace(a), 262136);
    int idx = -1;
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(MipcHasharrayGetHashCount(a), 1);
    // A hash costs one 4-byte slot in the index table. It is charged when the hash is added, so
    // that the table still fits at publishing.
    int space = 262136 - 4;
    EXPECT_EQ(MipcHasharrayAvailSpace(a), space);

    // An entry has 44 fixed bytes: link 4, key 32, type 4, length 4. The value follows, rounded up
    // to a multiple of 4. An int32 gives 44 + 4 = 48, the 5-byte blob 44 + 8 = 52, and "abc" with
    // its terminator 44 + 4 = 48. The 31-character key costs no more than a short one.
    struct {
        std::function<int()> put;
        int cost;
    } puts[] = {
        {[&] { return MipcHasharrayPutInt(a, 0, "i", -3); }, 48},
        {[&] { return MipcHasharrayPutInt64(a, 0, "i64", -9000000000LL); }, 52},
        {[&] { return MipcHasharrayPutUInt64(a, 0, "u64", 18000000000000000000ULL); }, 52},
        {[&] { return MipcHasharrayPutString(a, 0, "s", "abc"); }, 48},
        {[&] { return MipcHasharrayPutBlob(a, 0, "b", "\x01\x02\x03\x04\x05", 5); }, 52},
        {[&] { return MipcHasharrayPutString(a, 0, std::string(31, 'k').c_str(), ""); }, 48},
    };
    for (auto &p : puts) {
        ASSERT_EQ(p.put(), 0);
        space -= p.cost;
        EXPECT_EQ(MipcHasharrayAvailSpace(a), space);
    }
    // The space functions must agree with what the puts above really took, as a caller uses them
    // to tell beforehand whether a value fits.
    EXPECT_EQ(MipcHasharrayGetSpaceForNewHash(), 4);
    EXPECT_EQ(MipcHasharrayGetSpaceForInt(), 48);
    EXPECT_EQ(MipcHasharrayGetSpaceForInt64(), 52);
    EXPECT_EQ(MipcHasharrayGetSpaceForUInt64(), 52);
    EXPECT_EQ(MipcHasharrayGetSpaceForString("abc"), 48);
    EXPECT_EQ(MipcHasharrayGetSpaceForBlob(5), 52);

    // Refusals.
    EXPECT_EQ(MipcHasharrayPutInt(a, 0, std::string(32, 'k').c_str(), 1), mipcErrKeyTooLong);
    EXPECT_EQ(MipcHasharrayPutInt(a, 0, "i", 1), mipcErrDuplicateKey);
    // Only hash 0 exists so far. A put does not create the hash it names; hash 1 comes with the
    // MipcHasharrayAddHash below.
    EXPECT_EQ(MipcHasharrayPutInt(a, 1, "x", 1), mipcErrNoSuchHash);
    // A null argument gives the same status as a bad handle; the log line names the argument and
    // the function.
    EXPECT_EQ(MipcHasharrayPutString(a, 0, "n", nullptr), mipcErrInvalidHandle);
    EXPECT_TRUE(log_.contains("E mipc:null::Null pointer (value) passed to MipcHasharrayPutString"));
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    EXPECT_EQ(MipcHasharrayPutInt(a, 1, "i", 7), 0);  // same key, other hash

    int i = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    const char *s = nullptr;
    const void *b = nullptr;
    int len = 0;
    EXPECT_EQ(MipcHasharrayGetInt(a, 0, "i", &i), 0);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(MipcHasharrayGetInt64(a, 0, "i64", &i64), 0);
    EXPECT_EQ(i64, -9000000000LL);
    EXPECT_EQ(MipcHasharrayGetUInt64(a, 0, "u64", &u64), 0);
    EXPECT_EQ(u64, 18000000000000000000ULL);
    EXPECT_EQ(MipcHasharrayGetString(a, 0, "s", &s), 0);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(MipcHasharrayGetBlob(a, 0, "b", &b, &len), 0);
    // Compared by the length returned: the blob's 5 bytes, without the padding to 8 that the entry
    // takes in the segment.
    EXPECT_EQ(std::string(static_cast<const char *>(b), len), "\x01\x02\x03\x04\x05");
    EXPECT_EQ(MipcHasharrayGetInt(a, 1, "i", &i), 0);
    EXPECT_EQ(i, 7);
    // A key that exists with another type is told apart from a missing key.
    EXPECT_EQ(MipcHasharrayGetInt(a, 0, "s", &i), mipcErrValueTypeMismatch);
    EXPECT_EQ(MipcHasharrayGetInt(a, 0, "missing", &i), mipcErrNoSuchKey);
    // Reading from a hash that does not exist reports a missing key, whereas the put above
    // reported a missing hash.
    EXPECT_EQ(MipcHasharrayGetInt(a, 2, "i", &i), mipcErrNoSuchKey);
    EXPECT_EQ(MipcHasharrayGetBlob(a, 0, "b", &b, nullptr), mipcErrInvalidHandle);
    EXPECT_TRUE(log_.contains("E mipc:null::Null pointer (valueLen) passed to MipcHasharrayGetBlob"));

    int type = -1;
    EXPECT_EQ(MipcHasharrayCheckKey(a, 0, "s", &type, &len), 0);
    EXPECT_EQ(type, 3);
    // The stored length of a string includes its terminator, so "abc" counts 4.
    EXPECT_EQ(len, 4);
    // Here a missing key gives mipcErrNoSuchHash, not the mipcErrNoSuchKey of the getters.
    EXPECT_EQ(MipcHasharrayCheckKey(a, 0, "missing", &type, &len), mipcErrNoSuchHash);
    // Deliberately too small for the six keys of hash 0. The call fills the three places it was
    // given and sets count to the full number, so a caller can come back with a larger array. The
    // keys come in the order they were put.
    const char *keys[3];
    int count = 3;
    EXPECT_EQ(MipcHasharrayKeys(a, 0, keys, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_STREQ(keys[0], "i");
    EXPECT_STREQ(keys[2], "u64");

    // Published: read-only from then on.
    EXPECT_EQ(MipcHasharrayPrepareToSend(a), 0);
    EXPECT_EQ(MipcHasharrayPutInt(a, 0, "new", 1), mipcErrHasharrayReadOnly);
    EXPECT_EQ(MipcHasharrayAddHash(a, &idx), mipcErrHasharrayReadOnly);
    // Publishing stops writes, not reads.
    EXPECT_EQ(MipcHasharrayGetInt(a, 0, "i", &i), 0);
    EXPECT_EQ(MipcHasharrayDestroy(a), 0);
}

TEST_F(MipcHasharray, FillingUp) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h_);
    int idx;
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    // 1000 is a multiple of 4, so there is no padding and an entry takes 44 + 1000 = 1044 bytes.
    std::string block(1000, 'z');
    int n = 0;
    while (MipcHasharrayPutBlob(a, 0, ("k" + std::to_string(n)).c_str(), block.data(), 1000) == 0) ++n;
    // 262132 / 1044 gives 251 entries, which take 262044 bytes and leave 88.
    EXPECT_EQ(n, (262136 - 4) / 1044);
    EXPECT_EQ(MipcHasharrayPutBlob(a, 0, "last", block.data(), 1000), mipcErrHasharrayFull);
    // What is left still takes small entries, and publishing stays inside.
    while (MipcHasharrayPutInt(a, 0, ("i" + std::to_string(n)).c_str(), n) == 0) ++n;
    // Of the 88 bytes left one int32 entry takes 48. The remaining 40 are too few for another,
    // which ends the loop. The counter n runs on from the blobs, and the "i" prefix keeps the keys
    // distinct.
    EXPECT_LT(MipcHasharrayAvailSpace(a), 48);
    EXPECT_EQ(MipcHasharrayPrepareToSend(a), 0);
    MipcHasharrayDestroy(a);
}

// The segment is a format: check its bytes as another process sees them.
TEST_F(MipcHasharray, SegmentLayout) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h_);
    int idx;
    // Hash 0 stays empty and the entries go into hash 1, so the index table shows both an empty
    // slot and a used one.
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    ASSERT_EQ(MipcHasharrayPutInt(a, 1, "a", 0x01020304), 0);
    ASSERT_EQ(MipcHasharrayPutString(a, 1, "bc", "xy"), 0);
    ASSERT_EQ(MipcHasharrayPrepareToSend(a), 0);
    // The key names the segment across processes; the test attaches by it directly, past the
    // hash-array functions.
    int key = 0;
    ASSERT_EQ(MipcHasharrayGetKey(a, &key), 0);

    int id = SharedMem::shmget(key, MIPC_HASHARRAY_SEGMENT_SIZE, 0444);
    ASSERT_GE(id, 0);
    const uint8_t *p = static_cast<const uint8_t *>(SharedMem::shmat(id, nullptr, 0));
    // shmat reports failure as -1, not as null.
    ASSERT_NE(p, reinterpret_cast<const uint8_t *>(-1));
    // The layout, by offset: the hash count at 0, the table's offset at 4, then the entries from
    // 8. In an entry the link is at +0, the key at +4, the type at +36, the length at +40 and the
    // value at +44. Other processes read these bytes, so changing a number here means changing the
    // format.
    EXPECT_EQ(le32(p), 2u);        // hashes
    EXPECT_EQ(le32(p + 4), 104u);  // index table after two 48-byte entries
    EXPECT_EQ(le32(p + 8), 56u);   // first entry links to the second
    EXPECT_STREQ(reinterpret_cast<const char *>(p + 12), "a");
    // Type 0 is an int32, and its length is 4.
    EXPECT_EQ(le32(p + 44), 0u);
    EXPECT_EQ(le32(p + 48), 4u);
    // Values are stored with the low byte first.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 52), 4), "\x04\x03\x02\x01");
    // A link of 0 ends the chain. Offset 0 belongs to the header, so it cannot be the place of an
    // entry.
    EXPECT_EQ(le32(p + 56), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(p + 60), "bc");
    // Type 3 is a string; its length of 3 counts the terminator of "xy".
    EXPECT_EQ(le32(p + 92), 3u);
    EXPECT_EQ(le32(p + 96), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 100), 3), std::string("xy\0", 3));
    EXPECT_EQ(le32(p + 104), 0u);  // hash 0 is empty
    // Hash 1 begins at offset 8, the first entry put.
    EXPECT_EQ(le32(p + 108), 8u);
    SharedMem::shmdt(p);

    // Another view of it reads the same.
    MipcHasharrayHandleStruct *view = MipcHasharrayReconstruct(h_, key);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(MipcHasharrayGetHashCount(view), 2);
    // A view is read-only and therefore offers no space.
    EXPECT_EQ(MipcHasharrayAvailSpace(view), 0);
    const char *s = nullptr;
    EXPECT_EQ(MipcHasharrayGetString(view, 1, "bc", &s), 0);
    EXPECT_STREQ(s, "xy");
    EXPECT_EQ(MipcHasharrayPutInt(view, 0, "n", 1), mipcErrHasharrayReadOnly);
    char text[200];
    int length = sizeof text;
    EXPECT_EQ(MipcHasharrayToString(view, text, &length), 0);
    // 0x01020304 is 16909060 in decimal. Strings are quoted, numbers are not.
    EXPECT_STREQ(text, "0:{ }\n 1:{ a=16909060 bc=\"xy\" }\n ");
    EXPECT_EQ(length, static_cast<int>(strlen(text)));
    // Room for 5 bytes gives 4 characters and the terminator. The length is still set to the 33
    // characters of the full text, so a caller can tell that it was cut and how much room it
    // needs.
    length = 5;
    EXPECT_EQ(MipcHasharrayToString(view, text, &length), 0);
    EXPECT_STREQ(text, "0:{ ");
    EXPECT_EQ(length, 33);
    // Lets go of this view and leaves the segment in place; removing it is left to the
    // MipcHasharrayDestroy below.
    EXPECT_EQ(MipcHasharrayFree(view, 0), 0);
    EXPECT_EQ(MipcHasharrayDestroy(a), 0);
    // Removed: it cannot be attached any more.
    EXPECT_EQ(MipcHasharrayReconstruct(h_, key), nullptr);
}

TEST_F(MipcHasharray, SaveRestoreCloneAndCopy) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h_);
    int idx;
    MipcHasharrayAddHash(a, &idx);
    MipcHasharrayPutInt(a, 0, "n", 5);
    MipcHasharrayPutString(a, 0, "s", "five");
    MipcHasharrayAddHash(a, &idx);
    MipcHasharrayPutUInt64(a, 1, "u", 55);
    std::string file = root_ + "/array.bin";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(MipcHasharraySave(a, fd), 0);
    // Still writable after saving.
    EXPECT_EQ(MipcHasharrayPutInt(a, 1, "later", 1), 0);
    // Restoring reads from the current position of the file, which saving has left at the end.
    lseek(fd, 0, SEEK_SET);
    MipcHasharrayHandleStruct *r = MipcHasharrayRestore(h_, fd);
    close(fd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MipcHasharrayGetHashCount(r), 2);
    int n = 0;
    const char *s = nullptr;
    uint64_t u = 0;
    EXPECT_EQ(MipcHasharrayGetInt(r, 0, "n", &n), 0);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(MipcHasharrayGetString(r, 0, "s", &s), 0);
    EXPECT_STREQ(s, "five");
    EXPECT_EQ(MipcHasharrayGetUInt64(r, 1, "u", &u), 0);
    EXPECT_EQ(u, 55u);
    int type, len;
    // Put after the save, so it belongs to the original and not to the file.
    EXPECT_EQ(MipcHasharrayCheckKey(r, 1, "later", &type, &len), mipcErrNoSuchHash);
    // The restored array takes more, keeping room for its index table.
    EXPECT_EQ(MipcHasharrayPutInt(r, 0, "more", 6), 0);
    // The restored data takes 8 for the header, 48 for "n", 52 for "s" ("five" and its terminator
    // are 5 bytes, rounded to 8) and 52 for "u". "more" takes another 48, and two index slots take
    // 8, which leaves 261928.
    EXPECT_EQ(MipcHasharrayAvailSpace(r), 262144 - (8 + 48 + 52 + 52) - 48 - 2 * 4);

    MipcHasharrayHandleStruct *c = MipcHasharrayClone(r);
    ASSERT_NE(c, nullptr);
    // The clone is taken from r as it stands now, including the entry added after the restore.
    EXPECT_EQ(MipcHasharrayGetInt(c, 0, "more", &n), 0);
    EXPECT_EQ(n, 6);
    // Copying into a hash that has the key already is refused.
    EXPECT_EQ(MipcHasharrayCopyHash(c, 0, r, 0), mipcErrDuplicateKey);
    // The target has hashes 0 and 1. Naming 3 creates the missing ones up to it, so 2 exists as an
    // empty hash and the count becomes 4.
    EXPECT_EQ(MipcHasharrayCopyHash(c, 3, r, 1), 0);  // appends hashes 2 and 3
    EXPECT_EQ(MipcHasharrayGetHashCount(c), 4);
    EXPECT_EQ(MipcHasharrayGetUInt64(c, 3, "u", &u), 0);
    // A missing source hash is an error, unlike a missing target hash.
    EXPECT_EQ(MipcHasharrayCopyHash(c, 0, r, 5), mipcErrNoSuchHash);

    // Empty and corrupt files.
    MipcHasharrayHandleStruct *empty = MipcHasharrayNew(h_);
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(MipcHasharraySave(empty, fd), 0);
    lseek(fd, 0, SEEK_SET);
    MipcHasharrayHandleStruct *e2 = MipcHasharrayRestore(h_, fd);
    close(fd);
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(MipcHasharrayGetHashCount(e2), 0);
    // Each file breaks one rule that a reader of the array relies on: a complete header, offsets
    // inside the data, as many bytes as the header promises, and a chain that ends. Restoring has
    // to find this before it hands out an array, since a walk along a looping chain would not
    // finish.
    struct {
        const char *name;
        // Built with explicit lengths because the contents have zero bytes, at which a plain C
        // string would end.
        std::string bytes;
    } corrupt[] = {
        {"short header", std::string("\x01\x00\x00", 3)},
        {"table beyond segment", std::string("\x01\x00\x00\x00\xfc\xff\x04\x00", 8)},
        {"truncated", std::string("\x01\x00\x00\x00\x38\x00\x00\x00", 8) + std::string(10, '\0')},
        {"head outside", std::string("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00", 16)},
        {"chain loops", std::string("\x01\x00\x00\x00\x38\x00\x00\x00", 8) + std::string("\x08\x00\x00\x00", 4) + "k" +
                            std::string(31, '\0') +
                            std::string("\x00\x00\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00", 12) +
                            std::string("\x08\x00\x00\x00", 4)},
    };
    for (const auto &c2 : corrupt) {
        // Truncated on each round, so that nothing of a longer file before it is left behind a
        // shorter one.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(write(fd, c2.bytes.data(), c2.bytes.size()), static_cast<ssize_t>(c2.bytes.size()));
        lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(MipcHasharrayRestore(h_, fd), nullptr) << c2.name;
        close(fd);
    }
    EXPECT_TRUE(log_.contains("E def:hashfread:fd="));
    for (auto *x : {a, r, c, empty, e2}) EXPECT_EQ(MipcHasharrayDestroy(x), 0);
}

TEST_F(MipcHasharray, InvalidHandles) {
    alignas(16) unsigned char fake[128] = {};
    uint32_t wrong = 0xfeedf00e;
    memcpy(fake + 64, &wrong, sizeof wrong);
    // Null and a block of memory that is no hash array. Both must be refused with the same status
    // before the other arguments are used.
    MipcHasharrayHandleStruct *bad[] = {nullptr, reinterpret_cast<MipcHasharrayHandleStruct *>(fake)};
    for (auto *a : bad) {
        int i = 0, key = 0, type = 0, len = 0, count = 0;
        const char *s;
        char buf[8];
        EXPECT_EQ(MipcHasharrayGetHashCount(a), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayAvailSpace(a), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayAddHash(a, &i), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayPutInt(a, 0, "k", 1), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayGetString(a, 0, "k", &s), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayCheckKey(a, 0, "k", &type, &len), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayKeys(a, 0, nullptr, &count), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayToString(a, buf, &len), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayPrepareToSend(a), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayGetKey(a, &key), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharraySetOwnerUID(a, 0), mipcErrInvalidHandle);
        // Descriptor 1 is the standard output: the handle has to be refused before anything is
        // written.
        EXPECT_EQ(MipcHasharraySave(a, 1), mipcErrInvalidHandle);
        EXPECT_EQ(MipcHasharrayFree(a, 1), mipcErrInvalidHandle);
        // Functions that return an array have no status to give, so the refusal is a null pointer.
        EXPECT_EQ(MipcHasharrayClone(a), nullptr);
    }
    EXPECT_TRUE(log_.contains("E mipc:hainv:handle="));
    // The two kinds of bad handle are logged differently: a wrong one by its value, with the
    // function it was passed to, a null one as a null argument.
    EXPECT_TRUE(log_.contains(":Invalid handle passed MipcHasharrayPutInt"));
    EXPECT_TRUE(log_.contains("E mipc:null::Null pointer (hasharray) passed to MipcHasharrayFree"));
    EXPECT_EQ(MipcHasharrayNew(nullptr), nullptr);
    EXPECT_EQ(MipcHasharrayReconstruct(h_, 12345), nullptr);
    for (int code = 80; code <= 89; ++code) EXPECT_STREQ(MipcGetErrorString(code), "Unknown");
}

TEST_F(MipcHasharray, PropertyBetweenProcesses) {
    std::string svc = uniqueName("hasvc");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    MipcHasharrayHandleStruct *req = MipcHasharrayNew(h_);
    int idx;
    MipcHasharrayAddHash(req, &idx);
    MipcHasharrayPutInt(req, 0, "phase", 1);
    // Starts as an address no array can have, so a call that leaves the output alone is told apart
    // from one that sets it.
    MipcHasharrayHandleStruct *answer = reinterpret_cast<MipcHasharrayHandleStruct *>(1);
    ASSERT_EQ(MipcAccessHasharrayProperty(h_, svc.c_str(), "query", req, &answer), 0);
    ASSERT_NE(answer, nullptr);
    int phase = 0;
    const char *s = nullptr;
    EXPECT_EQ(MipcHasharrayGetInt(answer, 0, "phase", &phase), 0);
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(MipcHasharrayGetString(answer, 0, "results", &s), 0);
    EXPECT_STREQ(s, "ok");
    // Read before the array is destroyed, as the key is needed afterwards to check that the
    // segment is gone.
    int answerKey = 0;
    MipcHasharrayGetKey(answer, &answerKey);
    EXPECT_EQ(MipcHasharrayDestroy(answer), 0);
    EXPECT_EQ(MipcHasharrayReconstruct(h_, answerKey), nullptr);  // the requester removed it

    // No request array: the service adds no hash, so no answer comes back.
    answer = reinterpret_cast<MipcHasharrayHandleStruct *>(1);
    // Success without an answer is a valid result, so a caller has to check the pointer as well as
    // the status.
    EXPECT_EQ(MipcAccessHasharrayProperty(h_, svc.c_str(), "query", nullptr, &answer), 0);
    EXPECT_EQ(answer, nullptr);
    // A failing callback: its status, no answer.
    MipcHasharrayHandleStruct *bad = MipcHasharrayNew(h_);
    MipcHasharrayAddHash(bad, &idx);
    MipcHasharrayPutInt(bad, 0, "fail", 1);
    EXPECT_EQ(MipcAccessHasharrayProperty(h_, svc.c_str(), "query", bad, &answer), mipcPropErrInternal);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(MipcAccessHasharrayProperty(h_, svc.c_str(), "query", req, nullptr), mipcErrInvalidArg);
    // The peer does have "volume", but as an int: a property is looked up by its kind as well as
    // its name.
    EXPECT_EQ(MipcAccessHasharrayProperty(h_, svc.c_str(), "volume", req, &answer), mipcErrNoSuchProperty);

    // Asynchronously: the answer array is the callback's to release.
    static std::atomic<int> got{-1};
    auto cb = [](MipcHandleStruct *, int status, int *, const char *, MipcHasharrayHandleStruct *ha, const char *,
                 unsigned int, void *) {
        int p = -1;
        // Stores the phase only if the whole path worked. Otherwise got stays at -1 and the wait
        // below runs out.
        if (status == 0 && ha && MipcHasharrayGetInt(ha, 0, "phase", &p) == 0) got = p;
        if (ha) MipcHasharrayDestroy(ha);
    };
    // A hash-array request is made as a set, because it carries an array to the service; the
    // answer comes back in the reply.
    ASSERT_EQ(MipcAccessPropertyAsync(h_, svc.c_str(), "query", MIPC_PROP_KIND_HASHARRAY, MIPC_PROP_ACCESS_SET, nullptr,
                                      nullptr, req, nullptr, 0, cb, nullptr),
              0);
    EXPECT_TRUE(eventually([&] { return got.load() == 2; }));

    char *listing = nullptr;
    ASSERT_EQ(MipcGetStringProperty(h_, svc.c_str(), "_properties", &listing), 0);
    // The service lists its properties with their kind and access, so the registration can be seen
    // from outside.
    EXPECT_NE(std::string(listing).find("query Has rw "), std::string::npos);
    MipcFreeString(listing);
    // The request arrays stay the caller's after synchronous and asynchronous use alike; the
    // service does not remove them.
    MipcHasharrayDestroy(req);
    MipcHasharrayDestroy(bad);
}

// The segment is shared: a view reads only inside it, even when the header
// or an entry is rewritten after the view was attached.
TEST_F(MipcHasharray, ViewStaysInsideASegmentChangedAfterAttach) {
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(h_);
    ASSERT_NE(a, nullptr);
    int idx = -1, key = 0;
    ASSERT_EQ(MipcHasharrayAddHash(a, &idx), 0);
    ASSERT_EQ(MipcHasharrayPutInt(a, 0, "n", 5), 0);
    ASSERT_EQ(MipcHasharrayPrepareToSend(a), 0);
    ASSERT_EQ(MipcHasharrayGetKey(a, &key), 0);
    MipcHasharrayHandleStruct *view = MipcHasharrayReconstruct(h_, key);
    ASSERT_NE(view, nullptr);

    // A second, writable attachment plays a process that changes the segment while the view is in
    // use.
    int id = SharedMem::shmget(key, MIPC_HASHARRAY_SEGMENT_SIZE, 0666);
    ASSERT_GE(id, 0);
    uint8_t *w = static_cast<uint8_t *>(SharedMem::shmat(id, nullptr, 0));
    ASSERT_NE(w, reinterpret_cast<uint8_t *>(-1));
    const uint32_t table = le32(w + 4);  // 56: one 48-byte entry
    ASSERT_EQ(table, 56u);
    // The reverse of le32: stores the low byte first.
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };

    // A huge hash count: indexes stay within the segment's index room.
    put32(w, 0xFFFFFFFFu);
    int count = MipcHasharrayGetHashCount(view);
    // With the table at 56 there is room for (262144 - 56) / 4 = 65522 slots, so the claimed count
    // has to be cut to that.
    EXPECT_LE(count, static_cast<int>((MIPC_HASHARRAY_SEGMENT_SIZE - table) / 4));
    int v = 0;
    // 100000 lies past those 65522 slots; reading its slot would leave the segment.
    EXPECT_EQ(MipcHasharrayGetInt(view, 100000, "n", &v), mipcErrNoSuchKey);
    // The last slot allowed lies inside the segment but leads to no entry with this key.
    EXPECT_EQ(MipcHasharrayGetInt(view, count - 1, "n", &v), mipcErrNoSuchKey);
    // Saving it writes no more than the segment.
    put32(w, 0x100000u);
    std::string file = root_ + "/changed.ha";
    int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // The header now claims 0x100000 hashes, whose index alone would be 4 MiB. The file may still
    // not grow past the segment's 262144 bytes.
    EXPECT_EQ(MipcHasharraySave(view, fd), 0);
    off_t saved = lseek(fd, 0, SEEK_END);
    close(fd);
    EXPECT_GT(saved, 0);
    EXPECT_LE(saved, static_cast<off_t>(MIPC_HASHARRAY_SEGMENT_SIZE));
    // The true count again, so that the next step tests the entry and not the header.
    put32(w, 1);

    // The last entry of the segment, an int32 claiming no value bytes: its
    // text shows no value rather than bytes beyond the segment.
    const uint32_t last = MIPC_HASHARRAY_SEGMENT_SIZE - 44;
    // Hash 0 now starts at 262144 - 44 = 262100. The 44 fixed bytes of that entry end exactly with
    // the segment, so a value would begin just outside it.
    put32(w + table, last);
    put32(w + last, 0);
    memset(w + last + 4, 0, 32);
    w[last + 4] = 'z';
    // Type 0 claims an int32 while the length says 0. The reader has to go by the length and not
    // take 4 bytes because of the type.
    put32(w + last + 36, 0);
    put32(w + last + 40, 0);
    char text[64];
    int length = sizeof text;
    ASSERT_EQ(MipcHasharrayToString(view, text, &length), 0);
    EXPECT_STREQ(text, "0:{ z= }\n ");
    // An int32 entry without its 4 bytes is no int32, so the getter refuses it as a wrong type.
    EXPECT_EQ(MipcHasharrayGetInt(view, 0, "z", &v), mipcErrValueTypeMismatch);

    SharedMem::shmdt(w);
    EXPECT_EQ(MipcHasharrayFree(view, 0), 0);
    EXPECT_EQ(MipcHasharrayDestroy(a), 0);
}

// An answer array whose requester gave up waiting is removed when it comes.
TEST_F(MipcHasharray, LateAnswerArrayIsRemoved) {
    // Both are static because the property callback captures nothing. They are reset below, so a
    // repeated run in the same process does not start with old values.
    static std::atomic<int> answerKey{0};
    static std::atomic<bool> gaveUp{false};
    answerKey = 0;
    gaveUp = false;
    // The service answers only once the requester has given up, however
    // long that takes (bounded, for a requester that never does).
    auto slow = [](MipcHandleStruct *, const char *, MipcHasharrayHandleStruct *, MipcHasharrayHandleStruct *answer,
                   void *) {
        // Keeps the service's callback waiting until the test has seen the time-out, so the answer
        // is late whatever the speed of the machine.
        eventually([] { return gaveUp.load(); }, std::chrono::seconds(30));
        int idx = -1, key = 0;
        MipcHasharrayAddHash(answer, &idx);
        MipcHasharrayPutInt(answer, idx, "late", 1);
        // The key is taken while the answer is still in the callback's hands; the test uses it to
        // look for the segment later.
        MipcHasharrayGetKey(answer, &key);
        answerKey = key;
        return static_cast<int>(mipcErrNone);
    };
    std::string svc = uniqueName("slowha");
    MipcHandleStruct *service = open(svc);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(MipcRegisterHasharrayProperty(service, "slow", slow, nullptr), 0);
    // The time-out is read when a handle is opened, so it is set before the client is. The service
    // handle is already open and keeps the value it had.
    ASSERT_EQ(property_set("service.mipc.timeout", "200"), 0);
    MipcHandleStruct *client = openNoName();
    ASSERT_NE(client, nullptr);
    MipcHasharrayHandleStruct *answer = reinterpret_cast<MipcHasharrayHandleStruct *>(1);
    EXPECT_EQ(MipcAccessHasharrayProperty(client, svc.c_str(), "slow", nullptr, &answer), mipcErrTimedOut);
    gaveUp = true;
    // On a time-out the output is set to null, so the marker value 1 does not reach a caller as if
    // it were an array.
    EXPECT_EQ(answer, nullptr);
    // A key other than 0 tells that the service has made its answer. Without this the check below
    // could pass before the array exists.
    ASSERT_TRUE(eventually([] { return answerKey.load() != 0; }));
    // The late reply reaches the client, which removes the segment.
    EXPECT_TRUE(eventually([&] {
        // Attaching by key is the test for existence. A view that is obtained is freed again,
        // without removing the segment, so the polling neither keeps it alive nor does the
        // client's work for it.
        MipcHasharrayHandleStruct *left = MipcHasharrayReconstruct(h_, answerKey.load());
        if (left) MipcHasharrayFree(left, 0);
        return left == nullptr;
    }));
}

namespace {

// A service written directly on libdbus that answers every method call with
// status 0 and a uint32 `value`, as a hash-array property would.
class KeyReplier {
public:
    // The thread starts only if the connection works and the name is owned outright. Otherwise
    // thread_ stays empty and running() is false, which is how a failure in here shows.
    KeyReplier(const std::string &name, uint32_t value) : value_(value) {
        DBusError err;
        dbus_error_init(&err);
        // A private connection, because this object closes it itself; libdbus does not allow that
        // for a shared one.
        conn_ = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
        if (conn_ && dbus_bus_request_name(conn_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) ==
                         DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            thread_ = std::thread([this] { serve(); });
        dbus_error_free(&err);
    }
    ~KeyReplier() {
        // Order matters: the thread uses conn_, so it is told to stop and joined before the
        // connection is closed and released. It notices the flag within about 50 ms, the longest
        // wait in serve().
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
        }
    }
    bool running() const { return thread_.joinable(); }

private:
    void serve() {
        // Ends when asked to stop or when the connection is lost. One read can bring several
        // messages, so the inner loop empties the queue before waiting again.
        while (!stop_ && dbus_connection_read_write(conn_, 50)) {
            DBusMessage *m;
            while ((m = dbus_connection_pop_message(conn_))) {
                // Other messages, such as the bus's signal about the name, are released without an
                // answer.
                if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    DBusMessage *r = dbus_message_new_method_return(m);
                    dbus_uint32_t st = 0, v = value_;
                    dbus_message_append_args(r, DBUS_TYPE_UINT32, &st, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
                    dbus_connection_send(conn_, r, nullptr);
                    // Sends the reply at once and does not leave it to the next round of reading
                    // and writing.
                    dbus_connection_flush(conn_);
                    dbus_message_unref(r);
                }
                dbus_message_unref(m);
            }
        }
    }
    DBusConnection *conn_ = nullptr;
    uint32_t value_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Only a hash-array request is answered with an array: a key in the reply to
// any other request is not attached, and so never removed by the requester.
TEST_F(MipcHasharray, KeyInReplyToOtherRequestsIsNotTaken) {
    // An array of the test's own, which the replier will offer as if it were an answer. Were the
    // client to take it, it would be attached and then removed.
    MipcHasharrayHandleStruct *mine = MipcHasharrayNew(h_);
    ASSERT_NE(mine, nullptr);
    int idx = -1, key = 0;
    ASSERT_EQ(MipcHasharrayAddHash(mine, &idx), 0);
    ASSERT_EQ(MipcHasharrayPutInt(mine, idx, "keep", 7), 0);
    ASSERT_EQ(MipcHasharrayPrepareToSend(mine), 0);
    ASSERT_EQ(MipcHasharrayGetKey(mine, &key), 0);

    std::string svc = uniqueName("keyreply");
    KeyReplier replier(svc, static_cast<uint32_t>(key));
    ASSERT_TRUE(replier.running());
    // Short, because the calls below are expected to run into it; it has to be set before the
    // client is opened.
    ASSERT_EQ(property_set("service.mipc.timeout", "300"), 0);
    MipcHandleStruct *client = openNoName();
    ASSERT_NE(client, nullptr);
    int v = -1;
    char *bytes = nullptr;
    unsigned int length = 0;
    // The reply does arrive, but a uint32 does not fit an int request in this form. It is logged
    // and dropped, so the call ends by its time-out and v keeps its value.
    EXPECT_EQ(MipcGetIntProperty(client, svc.c_str(), "volume", &v), mipcErrTimedOut);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(MipcGetCharArrayProperty(client, svc.c_str(), "blob", &bytes, &length), mipcErrTimedOut);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_TRUE(log_.contains("E mipc:rf::Invalid reply format"));
    static std::atomic<int> calls{0};
    auto cb = [](MipcHandleStruct *, int, int *, const char *, MipcHasharrayHandleStruct *ha, const char *,
                 unsigned int, void *) {
        ++calls;
        // Would destroy an array that was wrongly passed on, so the mistake would also show in the
        // check of the segment below.
        if (ha) MipcHasharrayDestroy(ha);
    };
    ASSERT_EQ(MipcAccessPropertyAsync(client, svc.c_str(), "name", MIPC_PROP_KIND_STRING, MIPC_PROP_ACCESS_GET, nullptr,
                                      nullptr, nullptr, nullptr, 0, cb, nullptr),
              0);
    // A second request's reply comes behind the first's on the same
    // connection and is read by the same thread: once it is refused too,
    // the first one's callback would have run.
    ASSERT_EQ(MipcAccessPropertyAsync(client, svc.c_str(), "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr,
                                      nullptr, nullptr, nullptr, 0, cb, nullptr),
              0);
    // Four refusals: the int and the char-array read above, and the two asynchronous requests.
    EXPECT_TRUE(eventually([&] { return log_.count("E mipc:rf::Invalid reply format") >= 4; }));
    EXPECT_EQ(calls.load(), 0);

    // The array the key names is untouched.
    MipcHasharrayHandleStruct *view = MipcHasharrayReconstruct(h_, key);
    ASSERT_NE(view, nullptr);
    // The array can still be attached and its value is intact, so no request took the key for an
    // answer.
    int kept = 0;
    EXPECT_EQ(MipcHasharrayGetInt(view, 0, "keep", &kept), 0);
    EXPECT_EQ(kept, 7);
    EXPECT_EQ(MipcHasharrayFree(view, 0), 0);
    EXPECT_EQ(MipcHasharrayDestroy(mine), 0);
}

// A request that names no array, from a client written elsewhere.
TEST_F(MipcHasharray, MalformedRequestsFromDbusSend) {
    std::string svc = uniqueName("hawire");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    // Arguments for dbus-send and the first value of the reply, which is the status. The service
    // has to answer such calls with a status and not fail on them.
    struct {
        const char *args;
        const char *status;
    } cases[] = {
        {"", "uint32 0"},                          // no uid, no request: no answer
        {"string:x", "uint32 2"},                  // not a uid
        {"uint32:999 uint32:123456", "uint32 2"},  // no such array
    };
    for (const auto &c : cases) {
        std::string out;
        // The method name is put together from "set", the property "query" and the kind "Has"; the
        // interface is the service's own name.
        run("dbus-send --system --print-reply=literal --dest=" + svc + " /default " + svc + ".setqueryHas " + c.args,
            &out);
        // The literal output indents the first value by three spaces. Asking for position 3 makes
        // sure that the match is the status and not a later value; text that is missing fails as
        // well.
        EXPECT_EQ(out.find(c.status), 3u) << c.args << " -> " << out;
    }
}
