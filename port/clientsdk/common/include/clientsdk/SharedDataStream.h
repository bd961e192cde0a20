/* The shared data stream: a ring of fixed-size words with one writer and a
 * fixed number of readers, each reading at its own pace through its own
 * cursor. Every piece of state the parties share (header, reader arrays,
 * data) lives in one memory block, so the block may be a shared-memory
 * region that several processes map: the creator lays the block out with
 * `create`, the others attach with `open`.
 *
 * The block's layout is a format between processes (offsets in bytes):
 *     0 u32 magic 0x53445348     4 u8 version 2     8 u32 traits hash
 *    12 u16 word size           14 u8 reader slots 15 u8 ephemeral slots
 *    16 data-available condition variable   20 data-available mutex
 *    24 space-available condition variable  28 backward-seek mutex
 *    32 u8 writer enabled  33 u8 writer closed  36 writer-enable mutex
 *    40 u64 write start cursor  48 u64 write end cursor
 *    56 u64 oldest unconsumed cursor
 *    64 u32 reference count  68 attach mutex  72 reader-enable mutex
 *    80 one u8 enabled flag per reader slot, then (8-aligned) one u64
 *       cursor per slot, then one u64 close index per slot, then (rounded
 *       up to the word size) the data words.
 * Scalars are little-endian; the mutexes and condition variables are the
 * 4-byte primitives of Sds.h, placed in the block by `create`. Positions
 * are word counts since creation; position p lives in slot p mod dataSize.
 *
 * Writer policies: OVERWRITING never waits nor locks and may overwrite
 * unread words (readers notice and get OVERRUN); ALL_OR_NOTHING writes all
 * or nothing; BLOCKING waits for space and writes what fits. Results of
 * Writer::write: words accepted, 0 writer disabled, -1 would overwrite
 * unread data, -2 invalid arguments, -3 timed out. Results of Reader::read:
 * words read, 0 closed for this reader, -1 overrun, -2 no data (non-
 * blocking), -3 timed out, -4 invalid arguments or the consumer refused.
 * Time-outs are milliseconds, 0 meaning no limit.
 *
 * Every failure is logged at error level under "SharedDataStream",
 * "SdsBufferLayout", "SdsWriter" or "SdsReader" with an event and a
 * "reason", and changes nothing in the block. */
#ifndef CLIENTSDK_SHAREDDATASTREAM_H
#define CLIENTSDK_SHAREDDATASTREAM_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk/Logger.h"
#include "clientsdk/Sds.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {

template <typename T>
class SharedDataStream {
public:
    using Buffer = typename T::Buffer;
    using Mutex = typename T::Mutex;
    using ConditionVariable = typename T::ConditionVariable;

    enum class WriterPolicy { OVERWRITING = 0, ALL_OR_NOTHING = 1, BLOCKING = 2 };
    enum class ReaderPolicy { NONBLOCKING = 0, BLOCKING = 1 };
    enum class Reference { AFTER_READER = 0, BEFORE_READER = 1, BEFORE_WRITER = 2, ABSOLUTE = 3 };

    // The fixed part of the block.
    static constexpr uint32_t MAGIC_NUMBER = 0x53445348;
    static constexpr uint8_t VERSION = 2;
    static constexpr uint32_t TRAITS_HASH = 0x2C565C14;
    static constexpr size_t HEADER_SIZE = 80;
    static constexpr uint32_t MAX_WORD_SIZE = 65535;
    static constexpr uint32_t MAX_READERS = 255;
    static constexpr uint64_t NO_CLOSE_INDEX = ~uint64_t{0};
    static constexpr uint64_t INVALID_OFFSET = ~uint64_t{0};

    class BufferLayout;
    class Writer;
    class Reader;

    // Bytes a block needs for `numWords` words; 0 (logged) for no words or
    // a word size of 0.
    static size_t calculateBufferSize(size_t numWords, size_t wordSize, size_t maxReaders);
    // Lays a new stream out in `buffer`; empty (logged) on failure.
    static std::unique_ptr<SharedDataStream> create(std::shared_ptr<Buffer> buffer, size_t wordSize = 1,
                                                    size_t maxReaders = 1, size_t maxEphemeralReaders = 0);
    // Attaches to the stream an earlier `create` laid out in `buffer`'s
    // block; empty (logged) when the block does not hold a usable stream.
    static std::unique_ptr<SharedDataStream> open(std::shared_ptr<Buffer> buffer);

    // The writer; empty while another one is attached, unless
    // `forceReplacement` (the replaced writer is not told).
    std::unique_ptr<Writer> createWriter(WriterPolicy policy, bool forceReplacement = false);
    // A reader in the first free ephemeral slot; empty when none is free.
    std::unique_ptr<Reader> createReader(ReaderPolicy policy, bool startWithNewData = false);
    // A reader in slot `id`; empty when it is taken, unless
    // `forceReplacement`.
    std::unique_ptr<Reader> createReader(size_t id, ReaderPolicy policy, bool startWithNewData = false,
                                         bool forceReplacement = false);
    // The same, with the layout's reader-enable lock already held; the lock
    // is released on return.
    std::unique_ptr<Reader> createReaderLocked(size_t id, ReaderPolicy policy, bool startWithNewData,
                                               bool forceReplacement, std::unique_lock<Mutex>* lock);

    size_t getWordSize() const;
    size_t getDataSize() const;
    size_t getMaxReaders() const;
    size_t getMaxEphemeralReaders() const;

private:
    explicit SharedDataStream(std::shared_ptr<BufferLayout> layout) : m_bufferLayout(std::move(layout)) {}

    std::shared_ptr<BufferLayout> m_bufferLayout;
};

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#include "clientsdk/sds/BufferLayout.h"
#include "clientsdk/sds/Reader.h"
#include "clientsdk/sds/Writer.h"
#include "clientsdk/sds/Stream.h"

#endif
