// The conference bridge: ports that produce and consume 16-bit mono frames
// at the bridge's clock rate, a connection matrix, per-port levels, and the
// media clock (a timer of the stack thread) that moves one frame per tick.
#ifndef PJSIPX_BRIDGE_H
#define PJSIPX_BRIDGE_H

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "re_incl.h"

namespace pjsipx {

class BridgePort {
public:
    virtual ~BridgePort() = default;
    // Fills `frame` with what the port produces; false for silence.
    virtual bool getFrame(int16_t *frame, size_t samples) = 0;
    // Gives the port what the bridge sends it.
    virtual void putFrame(const int16_t *frame, size_t samples) = 0;
    // Whether the port takes frames even when nothing is connected to it
    // (a call's stream sends silence; a sound device rests).
    virtual bool alwaysClocked() const { return true; }
    // Told when its first connection comes or its last goes.
    virtual void setInUse(bool inUse) {}
};

class Bridge {
public:
    Bridge() { tmr_init(&timer_); }
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    void configure(unsigned clockRate, unsigned ptimeMs);
    unsigned clockRate() const { return clockRate_; }
    unsigned samplesPerFrame() const { return clockRate_ * ptimeMs_ / 1000; }
    unsigned ptimeMs() const { return ptimeMs_; }

    // Slot 0 is the sound device (added first).
    int add(BridgePort *port);
    void remove(int slot);
    bool has(int slot) const { return ports_.count(slot) != 0; }
    // Throws pj::Error for unknown slots.
    void connect(int source, int sink);
    void disconnect(int source, int sink);
    void setRxLevel(int slot, float level);
    void setTxLevel(int slot, float level);
    float rxLevel(int slot) const;
    float txLevel(int slot) const;
    bool connected(int slot) const;
    // A clock that has not ticked since it started ticks now, and from then
    // on a frame time apart: a call's media is ready once its connections
    // are made, and its first frame need not wait a frame time more.
    void tickIfFresh();
    void stop();

private:
    struct Slot {
        BridgePort *port = nullptr;
        float rx = 1.0f;
        float tx = 1.0f;
        std::set<int> sinks;
        bool inUse = false;
    };
    void updateUse();
    void schedule();
    static void onTick(void *arg);
    void tick();
    Slot &slot(int id, const char *operation);
    const Slot &slot(int id, const char *operation) const;

    std::map<int, Slot> ports_;
    struct tmr timer_;
    unsigned clockRate_ = 16000;
    unsigned ptimeMs_ = 20;
    uint64_t nextTickUs_ = 0;
    bool running_ = false;
    bool ticked_ = false;
    std::vector<int16_t> scratch_;
};

}  // namespace pjsipx

#endif
