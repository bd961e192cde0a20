// The audio daemon's side of the audio manager client in this program's
// tests: every test runs on a private system bus; the audio daemon host
// (its mixer and the audio control plug-in) is started by the tests that
// need it, and a peer of the test's own can take the daemon's name instead.
#ifndef VANTOR_INTERACTION_TESTS_AUDIO_DAEMON_H
#define VANTOR_INTERACTION_TESTS_AUDIO_DAEMON_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mipc.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace soundctltest {
class AspPeer;
}

namespace corvane {
namespace vantorApp {
namespace audiotest {

constexpr const char* kAudiod = "com.zephan.audiod";

// audiohostd under the test's root, with the signal-processing service its
// plug-in tells volumes to; ready once the plug-in reports the audio server
// ready to the process's audio manager. Each stream's volume curve gives a
// volume its step (0 to 30), as the mixer records it.
class AudioHost {
public:
    explicit AudioHost(port::testing::TempRoot& root);
    ~AudioHost();
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;
    bool ready() const { return m_ready; }
    // One line to the host's control socket; its answer.
    std::string control(const std::string& line) const;
    // The plug-in's property, read over the bus by a handle of the test's.
    bool readInt(const char* name, int* value) const;
    bool writeInt(const char* name, int value) const;
    // Whether the mixer's log of the plug-in's calls has `json`, after the
    // first `after` when one is named (waits for it, bounded).
    bool mixerGot(const std::string& json, const std::string& after = "") const;
    // Ends the host (SIGTERM) and waits for it.
    void stop();

private:
    port::testing::TempRoot& m_root;
    std::unique_ptr<soundctltest::AspPeer> m_asp;
    std::unique_ptr<port::testing::Process> m_process;
    MipcHandleStruct* m_probe = nullptr;
    bool m_ready = false;
};

// Owns the daemon's name: records every write of the mode and the ducking
// properties as "name=value", in order, answers none of the reads (so the
// server is never ready) and sends the daemon's events.
class AudiodPeer {
public:
    AudiodPeer();
    ~AudiodPeer();
    AudiodPeer(const AudiodPeer&) = delete;
    AudiodPeer& operator=(const AudiodPeer&) = delete;
    bool open() const { return m_handle != nullptr; }
    // The writes so far, forgotten once taken.
    std::vector<std::string> takeWrites();
    bool sendEvent(const char* name);

private:
    static int onText(MipcHandleStruct*, const char* name, const char* value, void* data);
    static int onInt(MipcHandleStruct*, const char* name, int value, void* data);
    void add(const std::string& write);

    MipcHandleStruct* m_handle = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_writes;
};

}  // namespace audiotest
}  // namespace vantorApp
}  // namespace corvane

#endif
