/* The mixer's end of one stream queue, written from the queue's byte
 * layout (136-byte header of little-endian words, a ring of blocks each
 * ended by a 24-byte trailer; futex words for the mutex and conditions).
 * The region comes from the shared-memory service by name. */
#ifndef PORT_AUDIOHOST_STREAMREGION_H
#define PORT_AUDIOHOST_STREAMREGION_H

#include <cstdint>
#include <string>
#include <vector>

namespace port {
namespace audiohost {

class StreamRegion {
public:
    enum class Take { Block, Empty, HungUp, Damaged, Locked };

    StreamRegion() = default;
    ~StreamRegion();
    StreamRegion(const StreamRegion &) = delete;
    StreamRegion &operator=(const StreamRegion &) = delete;

    /* Maps the region `name` (leading "/"); false with `error` when it is
     * missing or its header does not describe it. */
    bool open(const std::string &name, std::string *error);
    /* The next ready block copied into `out` (its committed bytes, at most
     * a block) with its timestamp; the block is freed at once. */
    Take takeBlock(std::vector<uint8_t> &out, uint64_t &timestamp);
    /* Writes `data` (cut to a block) as the next block; Empty when the ring
     * is full. */
    Take putBlock(const uint8_t *data, uint32_t size, uint64_t timestamp);
    /* The pending command, cleared; 0 for none. */
    int takeCommand();
    void setStatus(int32_t status);
    void setIoState(int32_t state);
    void setFormat(int32_t rate, int32_t channels, int32_t sampleSize);
    void setFirstFrame(uint64_t timestamp);
    void raiseFlags(uint32_t flags);
    void addUnderflowMs(uint32_t ms);
    void flush();
    bool hungUp() const;
    uint32_t userBlockSize() const { return userBlkSize_; }
    /* Leaves: the last end unlinks the name, the first hangs up. */
    void leave();
    /* The client is gone: hang up, unlink and unmap at once. */
    void cleanUp();

private:
    class Op;
    bool lock();
    void unlock();
    /* The trailer of block `index` (below numBlk_). */
    uint8_t *tailOf(uint32_t index) const;
    void unmap();
    uint8_t *q_ = nullptr;
    std::string name_;
    uint32_t size_ = 0, numBlk_ = 0, blkSize_ = 0, userBlkSize_ = 0;
};

}  // namespace audiohost
}  // namespace port

#endif
