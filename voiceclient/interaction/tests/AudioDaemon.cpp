/*
 * Gives the tests two alternative owners of the daemon's bus name: a real host process, driven
 * through its control socket, a bus handle and the log its mixer writes, or an in-process peer
 * that stores what it is told. Both first wait for the name to be free, so one must be gone before
 * the other is built. Neither constructor throws on a busy name; callers have to check ready() or
 * open().
 */
#include "AudioDaemon.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <utility>

#include "BusPeers.h"
#include "audiomgr/AudioManager.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

// GoogleTest needs its environments before the tests start, which a static initializer ensures,
// and it deletes the object itself.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
// The audio manager client's transport outlives the private bus.
static const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

namespace corvane {
namespace vantorApp {
namespace audiotest {

namespace {
constexpr std::chrono::milliseconds kHostStart{20000};
constexpr int kLastStep = 30;
constexpr const char* kDuckProperties[] = {"DuckMusicStreamVol", "DuckEarconStreamVol", "DuckLineInStreamVol"};

// The bus drops a gone owner's name a moment after its connection closed:
// the next owner asks for it only once nobody holds it.
bool daemonNameFree() {
    // A non-zero exit is read as nobody holding the name; if the name stays held until the polling
    // gives up, the result is false.
    return port::testing::eventually([] {
        return port::testing::runProgram("/usr/bin/busctl", {"--system", "status", kAudiod}).code != 0;
    });
}
}  // namespace

AudioHost::AudioHost(port::testing::TempRoot& root) : m_root(root), m_asp(std::make_unique<soundctltest::AspPeer>()) {
    m_root.makeDir("/data/mixer_meta");
    // Builds "0,1,...,30", so a volume of 50 out of 100 lands on step 15.
    std::string steps = "0";
    for (int step = 1; step <= kLastStep; ++step) steps += "," + std::to_string(step);
    std::string curves = "<?xml version=\"1.0\"?><volume_curves><speaker>";
    for (const char* kind : {"music", "tts", "voip", "alarm"})
        curves += std::string("<") + kind + " curve=\"" + steps + "\"/>";
    m_root.writeFile("/system/etc/VolumeCurves.xml", curves + "</speaker></volume_curves>");
    // Leaves m_process and m_probe null and m_ready false, and the other methods allow for that.
    // The files above are written first because the host is started on this root.
    if (!daemonNameFree()) return;
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + m_root.path()};
    options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    options.stderrFile = m_root.path() + "/host.log";
    m_process =
        std::make_unique<port::testing::Process>(std::vector<std::string>{AUDIOHOSTD_PATH, "--unpaced"}, options);
    m_probe = MipcOpen("com.test.vcaudioprobe");
    // The host's own "ready" line is awaited first, then the client's view of the server is polled
    // separately.
    m_ready = m_probe && m_process->waitLine("ready", kHostStart) == "ready" && port::testing::eventually([] {
                  return calvex::audio::framework::AudioManager::getInstance()->isServerReady();
              });
}

AudioHost::~AudioHost() { stop(); }

std::string AudioHost::control(const std::string& line) const {
    return soundctltest::hostControl(m_root.at("/run/audiohost/control"), line);
}

bool AudioHost::readInt(const char* name, int* value) const {
    return m_probe && MipcGetIntProperty(m_probe, kAudiod, name, value) == 0;
}

bool AudioHost::writeInt(const char* name, int value) const {
    return m_probe && MipcSetIntProperty(m_probe, kAudiod, name, value) == 0;
}

bool AudioHost::mixerGot(const std::string& json, const std::string& after) const {
    return port::testing::eventually([&] {
        std::ifstream in(m_root.at("/data/audiohost/plugin.jsonl"));
        const std::string calls{std::istreambuf_iterator<char>(in), {}};
        // An empty `after` is found at 0, so the whole log is searched. The file is read afresh on
        // each attempt because the host may still be adding to it.
        const size_t from = calls.find(after);
        return from != std::string::npos && calls.find(json, from + after.size()) != std::string::npos;
    });
}

void AudioHost::stop() {
    // Clearing both pointers lets a test call stop() and the destructor call it again without
    // harm.
    if (m_probe) MipcClose(m_probe);
    m_probe = nullptr;
    if (!m_process) return;
    m_process->kill(SIGTERM);
    m_process.reset();
}

AudiodPeer::AudiodPeer() {
    if (daemonNameFree()) m_handle = MipcOpen(kAudiod);
    if (!m_handle) return;
    MipcRegisterStringProperty(m_handle, "mode", nullptr, onText, this);
    // The callbacks receive `this`, so the object must stay at one address while the handle is
    // open.
    for (const char* name : kDuckProperties) MipcRegisterIntProperty(m_handle, name, nullptr, onInt, this);
}

AudiodPeer::~AudiodPeer() {
    // Closed in the destructor's body, while the mutex and the list that the callbacks use still
    // exist.
    if (m_handle) MipcClose(m_handle);
}

std::vector<std::string> AudiodPeer::takeWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taking and emptying happen under one lock, so no write is lost or returned twice.
    return std::exchange(m_writes, {});
}

bool AudiodPeer::sendEvent(const char* name) {
    return m_handle && MipcCreateAndSendEventWithParameters(m_handle, name, "") == 0;
}

int AudiodPeer::onText(MipcHandleStruct*, const char* name, const char* value, void* data) {
    static_cast<AudiodPeer*>(data)->add(std::string(name) + "=" + (value ? value : ""));
    return 0;
}

int AudiodPeer::onInt(MipcHandleStruct*, const char* name, int value, void* data) {
    static_cast<AudiodPeer*>(data)->add(std::string(name) + "=" + std::to_string(value));
    return 0;
}

void AudiodPeer::add(const std::string& write) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writes.push_back(write);
}

}  // namespace audiotest
}  // namespace vantorApp
}  // namespace corvane
