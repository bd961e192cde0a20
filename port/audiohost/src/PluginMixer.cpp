/*
 * Stands in for an audio mixer's control interface: each call is appended as one JSON line to a
 * log and answered with a result set beforehand, or 0. Calls on stream volume, focus, line-out and
 * microphone are also passed to the Mixer, if one is attached, before they are logged. m_lock
 * guards the stored state, the results and the log; record() takes it itself, so callers release
 * it first, and no method holds it while calling the Mixer.
 */
#include "port/audiohost/PluginMixer.h"

#include "port/port_fs.h"
#include "port/port_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>

namespace port {
namespace audiohost {

namespace {
constexpr const char *kLogDir = "/data/audiohost";
}  // namespace

// Makes the folder up front, since record() creates the file but not its folder.
PluginMixer::PluginMixer() {
    const std::string dir = port::path(kLogDir);
    port::makeFolders(dir, 0755);
    m_logPath = dir + "/plugin.jsonl";
}

// `name` must be the text passed to record(): a result of -1 for "userEffect" makes userEffect()
// return -1. For calls that return nothing the value has no effect.
void PluginMixer::setResult(const std::string &name, int result) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_results[name] = result;
}

void PluginMixer::setAfeText(const std::string &text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_afe = text;
}

// Logs a call with its arguments in the given order, then looks up its result. Must be called
// without m_lock, which is not recursive.
int PluginMixer::record(const char *call, const std::vector<Arg> &args) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    json.StartObject();
    json.Key("call");
    json.String(call);
    for (const Arg &arg : args) {
        json.Key(arg.key);
        if (arg.isText) {
            json.String(arg.text.c_str(), static_cast<rapidjson::SizeType>(arg.text.size()));
        } else {
            json.Int64(arg.number);
        }
    }
    json.EndObject();
    std::string line(buffer.GetString(), buffer.GetSize());
    line += '\n';
    // The line is built before locking; the lock then keeps lines of different threads from
    // mixing.
    std::lock_guard<std::mutex> lock(m_lock);
    const int fd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        port::writeAll(fd, line.data(), line.size());
        ::close(fd);
    }
    // Reached even if the log could not be opened, so a scripted result does not depend on the
    // disk.
    const auto it = m_results.find(call);
    return it == m_results.end() ? 0 : it->second;
}

int PluginMixer::setStreamVolume(const char *stream, int volume, int speakerVolume, bool flag) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A null stream is kept under the empty name for the dump and changes no gain.
        m_streamVolumes[stream != nullptr ? stream : ""] = volume;
    }
    // The stream's gain changes before the call is logged: a reader of the
    // log knows the next block plays at it.
    if (m_mixer != nullptr && stream != nullptr) m_mixer->setStreamGain(stream, volume);
    // The scripted result comes after the change: even a failing one leaves the new volume in
    // force.
    return record("setStreamVolume",
                  {txt("stream", stream), num("volume", volume), num("speaker", speakerVolume), num("flag", flag)});
}

void PluginMixer::setSpeakerVolume(int v) { record("setSpeakerVolume", {num("volume", v)}); }
// Level 100 ends the ducking.
void PluginMixer::duckFocusStream(int pid, unsigned int s, int level) {
    // The level is passed on as a percentage, which the Mixer keeps within 0 to 100.
    if (m_mixer != nullptr) m_mixer->duckFocus(pid, s, level);
    record("duckFocusStream", {num("pid", pid), num("session", s), num("level", level)});
}
void PluginMixer::pauseFocusStream(int pid, unsigned int s) {
    if (m_mixer != nullptr) m_mixer->pauseFocus(pid, s, true);
    record("pauseFocusStream", {num("pid", pid), num("session", s)});
}
void PluginMixer::resumeFocusStream(int pid, unsigned int s) {
    // Lifts the pause alone; a ducking level set for the session stays.
    if (m_mixer != nullptr) m_mixer->pauseFocus(pid, s, false);
    record("resumeFocusStream", {num("pid", pid), num("session", s)});
}
// Logged only, like focusStreamsReset(): the Mixer's ducking and pause entries remain as they are.
void PluginMixer::stopFocusStream(int pid, unsigned int s) {
    record("stopFocusStream", {num("pid", pid), num("session", s)});
}
void PluginMixer::focusStreamsReset() { record("focusStreamsReset", {}); }
// Does not touch muting, which follows silenceMic() and setMicMuteState().
void PluginMixer::allowMicRecording(bool a) { record("allowMicRecording", {num("allowed", a)}); }

void PluginMixer::dumpMixerInfo(const char *path) {
    record("dumpMixerInfo", {txt("path", path)});
    // A null path is still logged but writes no file.
    if (path == nullptr) return;
    std::lock_guard<std::mutex> lock(m_lock);
    // An existing file is replaced; each stream adds a line such as "stream music volume=40".
    std::ofstream out(path, std::ios::trunc);
    out << "MIXER STATE\n";
    out << "lineOut=" << m_lineOut << "\nmicMute=" << m_micMute << "\noxaRole=" << m_oxaRole << "\n";
    for (const auto &stream : m_streamVolumes) out << "stream " << stream.first << " volume=" << stream.second << "\n";
}

void PluginMixer::logPlayLatency() { record("logPlayLatency", {}); }
void PluginMixer::logCaptureLatency() { record("logCaptureLatency", {}); }
void PluginMixer::startPassThrough(const char *p) { record("startPassThrough", {txt("wav", p)}); }
// One of the calls whose answer is nothing but the scripted result.
int PluginMixer::connectA2dpSource(const char *v) { return record("connectA2dpSource", {txt("value", v)}); }
void PluginMixer::setA2dpSinkState(int v) { record("setA2dpSinkState", {num("state", v)}); }
void PluginMixer::setBtScoState(int v) { record("setBtScoState", {num("state", v)}); }
void PluginMixer::enableLineOut(int v) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The raw value is kept for the dump, while the Mixer sees on or off: 2 counts as on.
        m_lineOut = v;
    }
    if (m_mixer != nullptr) m_mixer->setLineOut(v != 0);
    record("enableLineOut", {num("state", v)});
}
void PluginMixer::hostTextOperationA(const char *t) { record("hostTextOperationA", {txt("text", t)}); }
void PluginMixer::hostTextOperationB(const char *t) { record("hostTextOperationB", {txt("text", t)}); }
void PluginMixer::silenceMic(int v) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stored before updateMic(), which works from the members; the lock must be free by then,
        // as updateMic() takes it.
        m_silenced = v;
    }
    updateMic();
    record("silenceMic", {num("state", v)});
}

// The microphone gives silence while it is muted (state 1) or silenced.
void PluginMixer::updateMic() {
    if (m_mixer == nullptr) return;
    bool silent;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The two are independent: with mute state 1 and silencing 1, setting the mute state to 0
        // leaves the microphone silent. A mute state of 2 does not mute.
        silent = m_micMute == 1 || m_silenced != 0;
    }
    m_mixer->setMicMuted(silent);
}
void PluginMixer::hostValueOperationA(int v) { record("hostValueOperationA", {num("value", v)}); }
void PluginMixer::hostValueOperationB(int v) { record("hostValueOperationB", {num("value", v)}); }
int PluginMixer::userEffect(const char *s, int c) {
    return record("userEffect", {txt("specification", s), num("fromClient", c)});
}
void PluginMixer::hostValueOperationC(int v) { record("hostValueOperationC", {num("value", v)}); }
void PluginMixer::unpairBt() { record("unpairBt", {}); }
void PluginMixer::setMicMuteState(int v) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_micMute = v;
    }
    updateMic();
    record("setMicMuteState", {num("state", v)});
}
int PluginMixer::setAudioHalParam(const char *p) { return record("setAudioHalParam", {txt("parameter", p)}); }
int PluginMixer::setOxaPlaybackRole(int r) {
    const int result = record("setOxaPlaybackRole", {num("role", r)});
    // Unlike a volume, the role is kept only if the scripted result is 0, so a refused change
    // leaves the old role readable.
    if (result == 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_oxaRole = r;
    }
    return result;
}
int PluginMixer::oxaPlaybackRole() {
    // The scripted result is ignored here; the stored role is the answer.
    record("oxaPlaybackRole", {});
    std::lock_guard<std::mutex> lock(m_lock);
    return m_oxaRole;
}
void PluginMixer::startLineInAux() { record("startLineInAux", {}); }
std::string PluginMixer::dumpAfe() {
    record("dumpAfe", {});
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy of the text given to setAfeText(), made under the lock.
    return m_afe;
}

}  // namespace audiohost
}  // namespace port
