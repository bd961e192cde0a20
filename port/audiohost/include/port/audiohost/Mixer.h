/* The stand-in mixer of the audio daemon host: it watches the mixer
 * directory, takes in each announced stream, plays playback streams into
 * WAV files (one per stream, and the 48 kHz stereo 16-bit ones mixed into
 * one), fills record streams from a WAV file, an ALSA capture PCM or a
 * tone, answers commands
 * and leaves a stream when its announcement goes, its client hangs up or
 * its client process is gone. Every action is one JSON line of its log. */
#ifndef PORT_AUDIOHOST_MIXER_H
#define PORT_AUDIOHOST_MIXER_H

#include "port/audiohost/Announcements.h"
#include "port/audiohost/StreamRegion.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace port {
namespace audiohost {

struct MixerOptions {
    // Paced: one block per block length on `clock`; unpaced (tests): as
    // fast as blocks come and space frees.
    bool paced = true;
    std::function<uint64_t()> clock;  // nanoseconds; the steady clock when empty
    std::string recordWav;            // source of record streams (16-bit PCM); a tone when empty
    std::string recordPcm;            // else an ALSA capture PCM, opened for each record stream
    std::string alsaConfig;           // the file defining it; the system's configuration when empty
    double toneHz = 440.0;
    int32_t lpmReply = 0;             // status posted for low-power controls
};

class Mixer {
public:
    explicit Mixer(MixerOptions options);
    ~Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    /* Makes and watches the directory; false with `error` when it cannot. */
    bool start(std::string *error);
    /* The descriptor that becomes readable when the directory changes. */
    int watchDescriptor() const { return inotify_; }
    /* One sweep: reads the directory's changes and serves every stream. */
    void step();
    /* Leaves every stream and writes the mix. */
    void stop();

    // Scripted behaviour for tests (the daemon's control socket).
    /* The status posted for command `cmd` from now on. */
    void setReply(int cmd, int32_t status);
    /* Raises event flags on every stream. */
    void raiseFlags(uint32_t flags);
    /* While stalled, nothing is served (commands stay pending, blocks stay
     * where they are). */
    void setStalled(bool stalled) { stalled_ = stalled; }
    /* While held, record streams get no blocks (their clients time out);
     * released, they go on from the present, without a burst. */
    void holdRecord(bool held);

    /* The gain (percent) of the playback streams named `streamName` (as
     * their announcement names them) from their next block on; any thread.
     * Streams without one play as written. */
    void setStreamGain(const std::string &streamName, int percent);

    // What the focus stack and the routing ask; any thread. A focus session
    // is a client pid and a session id: its playback streams play at
    // `percent` of their gain (100 ends the ducking) and stand still while
    // paused. A stream bound to a session (bindSession, by its region's
    // file name) follows that session only; an unbound one follows every
    // session of its pid.
    void duckFocus(int pid, unsigned int session, int percent);
    void pauseFocus(int pid, unsigned int session, bool paused);
    void bindSession(const std::string &file, unsigned int session);
    /* While the line out is on, what plays also goes to lineout.wav (beside
     * mix.wav, silent where the line out was off). */
    void setLineOut(bool on);
    /* While the microphone is muted, record streams get silence. */
    void setMicMuted(bool muted);

private:
    struct Stream;
    void rescan();
    void admit(const std::string &file);
    void serve(Stream &s);
    void servePlayback(Stream &s, uint64_t now);
    void serveRecord(Stream &s, uint64_t now);
    bool recordSamples(Stream &s, std::vector<int16_t> &samples);
    bool usesCapture() const;
    void command(Stream &s, int cmd);
    void drop(const std::string &file, const char *why, bool clientGone);
    void log(const std::string &event, const std::string &file, const std::string &detail = "");
    void mixIn(Stream &s, const std::vector<uint8_t> &pcm);
    void applyGain(const Stream &s, std::vector<uint8_t> &pcm);
    void writeMix();
    void writeWav(const std::string &name, const std::vector<int32_t> &samples);
    struct FocusView {
        int percent = 100;
        bool paused = false;
    };
    FocusView focusOf(const Stream &s);
    bool micMuted();
    uint64_t now() const;

    MixerOptions options_;
    std::string dir_, outDir_, logPath_;
    int inotify_ = -1;
    uint64_t lastScan_ = 0;
    std::map<std::string, std::unique_ptr<Stream>> streams_;
    std::set<std::string> rejected_;
    std::vector<int32_t> mix_;
    bool mixDirty_ = false;
    bool stalled_ = false;
    bool recordHeld_ = false;
    std::map<int, int32_t> replies_;
    std::mutex gainLock_;
    std::map<std::string, int> gains_;
    std::map<std::pair<int, unsigned int>, FocusView> focus_;
    std::map<std::string, unsigned int> sessions_;
    bool lineOut_ = false;
    bool micMuted_ = false;
    std::vector<int32_t> lineMix_;
    std::vector<int16_t> recordSource_;
    uint32_t recordRate_ = 16000;
};

}  // namespace audiohost
}  // namespace port

#endif
