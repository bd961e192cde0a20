/*
 * Runs an audio plug-in against a scripted host. start() loads the library, opens the service,
 * registers the host's names and then creates and initialises the plug-in; stop() undoes this. The
 * service calls the static callbacks with the PluginHost as their data pointer, and these answer
 * from the two maps that serve() and setStatus() fill under m_lock. Writes are passed to the
 * mixer's log.
 */
#include "PluginHost.h"

#include "mipc.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace port {
namespace audiohost {

namespace {

constexpr const char *kService = "com.zephan.audiod";
constexpr int kNotServed = 8;
// The callbacks that return this also store the needed size, so the caller can retry with a larger
// buffer.
constexpr int kBufferTooSmall = 10;

// The names of the service that belong to the host, by kind.
const char *const kIntGets[] = {"PhoneVolume"};
const char *const kIntSets[] = {"DumpPlayback", "DisableDolbyDAP", "CustomSignal"};
const char *const kStrSets[] = {"SetVolume", "SetMute", "DeviceConnectState", "CaptureRecordStart",
                                "CaptureRecordStop"};
const char *const kStrGets[] = {"SupportedPlaybackSampleRates", "SupportedPlaybackChannelMasks",
                                "SupportedPlaybackSampleFormats"};
const char *const kSetThenGets[] = {"AUDIO_USAGE_DURATION"};

}  // namespace

// m_api is built from m_mixer, which works because the header declares m_mixer first; members are
// initialised in declaration order.
PluginHost::PluginHost() : m_mixer(std::make_shared<PluginMixer>()), m_api(m_mixer) {
    // Defaults a test may replace: the usage answer is "active:ms".
    m_answers["PhoneVolume"] = "0";
    m_answers["AUDIO_USAGE_DURATION"] = "0:0";
}

PluginHost::~PluginHost() {
    stop();
}

// A failure returns at once and leaves what was already acquired in the members, for stop() or the
// destructor to handle. `unreachable` becomes true only when the service cannot be opened.
bool PluginHost::start(const std::string &file, bool hostNames, std::string *error, bool *unreachable) {
    *unreachable = false;
    // RTLD_NOW makes a missing symbol fail here instead of at a later call, and RTLD_LOCAL keeps
    // the plug-in's symbols from resolving other libraries.
    m_library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) {
        *error = std::string("cannot load the plug-in: ") + ::dlerror();
        return false;
    }
    auto entry = reinterpret_cast<AudiohostPluginEntry>(::dlsym(m_library, AUDIOHOST_PLUGIN_ENTRY));
    m_ops = entry != nullptr ? entry() : nullptr;
    if (m_ops == nullptr) {
        *error = "the plug-in has no " AUDIOHOST_PLUGIN_ENTRY;
        return false;
    }
    int status = 0;
    m_handle = MipcOpenEx(kService, &status);
    if (m_handle == nullptr) {
        *error = "cannot open " + std::string(kService) + ": status " + std::to_string(status);
        *unreachable = true;
        return false;
    }
    // Done before init, so the names are already registered when the plug-in starts up.
    if (hostNames && !registerHostNames()) {
        *error = "cannot serve the host's names";
        return false;
    }
    m_plugin = m_ops->create();
    const int result = m_ops->init(m_plugin, m_handle, &m_api);
    if (result != 0) {
        *error = "the plug-in did not start: " + std::to_string(result);
        return false;
    }
    return true;
}

// Can be called twice, as the destructor does after an explicit stop: the pointers are cleared, so
// the second call does nothing.
void PluginHost::stop() {
    if (m_plugin != nullptr) {
        // The plug-in closes the service's handle.
        m_ops->deinit(m_plugin);
        m_ops->destroy(m_plugin);
        m_plugin = nullptr;
        // Cleared without MipcClose, since deinit has closed it; the branch below would otherwise
        // close it a second time.
        m_handle = nullptr;
    }
    // Reached with a handle when start() opened the service but failed before creating a plug-in.
    if (m_handle != nullptr) {
        MipcClose(m_handle);
        m_handle = nullptr;
    }
    // The library stays loaded: threads of its own (the power service's,
    // the IPC library's) may still hold its code until the process ends.
    m_ops = nullptr;
}

void PluginHost::reportOutputChanged(const std::string &device) {
    if (m_plugin != nullptr) m_ops->reportOutputChanged(m_plugin, device.c_str());
}

void PluginHost::pushWork(int command, int source, int value, const char *text) {
    if (m_plugin != nullptr) m_ops->pushWork(m_plugin, command, source, value, text);
}

void PluginHost::serve(const std::string &name, const std::string &value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers[name] = value;
}

void PluginHost::setStatus(const std::string &name, int status) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_statuses[name] = status;
}

// Returns -1 without a handle or an event, otherwise the status of the send. The event is freed
// whether or not sending worked.
int PluginHost::sendEvent(const std::string &name, const std::vector<int> &params) {
    if (m_handle == nullptr) return -1;
    MipcEventHandleStruct *event = MipcNewEvent(m_handle, name.c_str());
    if (event == nullptr) return -1;
    for (int p : params) MipcAddIntParam(event, p);
    const int status = MipcSendEvent(m_handle, event);
    MipcEventFree(event);
    return status;
}

// The kind of name decides which callback slot is filled. `&=` does not short-circuit, so the
// remaining names are still registered after one fails.
bool PluginHost::registerHostNames() {
    bool ok = true;
    for (const char *name : kIntGets) ok &= MipcRegisterIntProperty(m_handle, name, getInt, nullptr, this) == 0;
    for (const char *name : kIntSets) ok &= MipcRegisterIntProperty(m_handle, name, nullptr, setInt, this) == 0;
    for (const char *name : kStrSets) ok &= MipcRegisterStringProperty(m_handle, name, nullptr, setStr, this) == 0;
    for (const char *name : kStrGets) ok &= MipcRegisterStringProperty(m_handle, name, getStr, nullptr, this) == 0;
    for (const char *name : kSetThenGets) {
        ok &= MipcRegisterCharArrayProperty(m_handle, name, nullptr, nullptr, setThenGet, this) == 0;
    }
    return ok;
}

// A name without a scripted status counts as success, 0.
int PluginHost::statusOf(const std::string &name) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_statuses.find(name);
    return it == m_statuses.end() ? 0 : it->second;
}

// Returns a copy, so the text stays valid after the lock is released even if serve() replaces it.
std::string PluginHost::answerOf(const std::string &name) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_answers.find(name);
    return it == m_answers.end() ? std::string() : it->second;
}

void PluginHost::recordWrite(const std::string &name, const std::string &value) {
    // Host writes go to the mixer's log as lines of their own.
    m_mixer->hostWrite(name, value);
}

int PluginHost::getInt(MipcHandleStruct *, const char *name, int *value, void *data) {
    auto *self = static_cast<PluginHost *>(data);
    const int status = self->statusOf(name);
    if (status != 0) return status;
    *value = std::atoi(self->answerOf(name).c_str());
    return 0;
}

// The write is recorded before the status is looked up, so a write scripted to fail still appears
// in the log.
int PluginHost::setInt(MipcHandleStruct *, const char *name, int value, void *data) {
    auto *self = static_cast<PluginHost *>(data);
    self->recordWrite(name, std::to_string(value));
    return self->statusOf(name);
}

int PluginHost::getStr(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *data) {
    auto *self = static_cast<PluginHost *>(data);
    const int status = self->statusOf(name);
    if (status != 0) return status;
    const std::string text = self->answerOf(name);
    // The terminator is included: the answer "48000" needs 6 bytes. A null buffer can be used to
    // ask for the size.
    const unsigned int needed = static_cast<unsigned int>(text.size() + 1);
    const bool fits = buffer != nullptr && *size >= needed;
    if (fits) std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return fits ? 0 : kBufferTooSmall;
}

int PluginHost::setStr(MipcHandleStruct *, const char *name, const char *value, void *data) {
    auto *self = static_cast<PluginHost *>(data);
    self->recordWrite(name, value != nullptr ? value : "");
    return self->statusOf(name);
}

// Records the request as a write, then answers it in the same call. The status is looked up by the
// plain name, not per usage.
int PluginHost::setThenGet(MipcHandleStruct *, const char *name, const char *bytes, unsigned int length, char *buffer,
                           unsigned int *size, void *data) {
    auto *self = static_cast<PluginHost *>(data);
    if (name == nullptr || size == nullptr) return kNotServed;
    // The request may be padded with zero bytes.
    const std::string request(bytes != nullptr ? bytes : "", bytes != nullptr ? strnlen(bytes, length) : 0);
    self->recordWrite(name, request);
    const int status = self->statusOf(name);
    if (status != 0) return status;
    // The answer for one usage can be scripted apart ("NAME.usage").
    std::string answer = self->answerOf(std::string(name) + "." + request);
    // For the request "media", the key "AUDIO_USAGE_DURATION.media" is tried first and the plain
    // name second. An empty scripted answer counts as absent.
    if (answer.empty()) answer = self->answerOf(name);
    // Unlike getStr, this sends no terminator: "0:0" needs 3 bytes, and the reader must go by the
    // size.
    const unsigned int needed = static_cast<unsigned int>(answer.size());
    const bool fits = buffer != nullptr && *size >= needed;
    if (fits) std::memcpy(buffer, answer.data(), needed);
    *size = needed;
    return fits ? 0 : kBufferTooSmall;
}

}  // namespace audiohost
}  // namespace port
