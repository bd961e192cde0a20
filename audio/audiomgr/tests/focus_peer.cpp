// A process taking part in audio focus through libcalvexaudiomgr, driven
// by lines on its standard input; every result and notification is one
// line of its output:
//   listen GROUP          a new session with a listener of GROUP and one
//                         stream handler ("session ID")
//   request LIFE TYPE FLAG, release, observe, quit
// Notifications: "gained ID" (and the other focus events), "stream pause"
// (resume, stop), "stack GROUP EVENT".
#include "audiomgr/AudioManager.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

using namespace calvex::audio::framework;

namespace {
std::mutex g_out;

void say(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Listener : public AudioFocusListener {
public:
    explicit Listener(int group) : AudioFocusListener(group) {}
    void onAudioFocusGained(uint32_t id) override { say("gained " + std::to_string(id)); }
    void onAudioFocusDucked(uint32_t id) override { say("ducked " + std::to_string(id)); }
    void onAudioFocusPaused(uint32_t id) override { say("paused " + std::to_string(id)); }
    void onAudioFocusStopped(uint32_t id) override { say("stopped " + std::to_string(id)); }
    void onAudioFocusReleased(uint32_t id) override { say("released " + std::to_string(id)); }
};

class Stream : public IAudioStreamHandler {
public:
    int32_t stopStream() override { return say("stream stop"), 0; }
    int32_t pauseStream() override { return say("stream pause"), 0; }
    int32_t resumeStream() override { return say("stream resume"), 0; }
};

class Observer : public AudioFocusStackObserver {
public:
    void onAudioFocusStackChanged(int32_t group, int32_t event) override {
        say("stack " + std::to_string(group) + " " + std::to_string(event));
    }
};
}  // namespace

int main() {
    AudioFocusManager *manager = AudioFocusManager::getInstance();
    AudioFocusSession *session = nullptr;
    Listener *listener = nullptr;
    Stream stream;
    Observer observer;
    say("pid " + std::to_string(::getpid()));
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "listen") {
            int group = 0;
            words >> group;
            session = manager->createFocusSession();
            listener = new Listener(group);
            say("session " + std::to_string(session->getSessionId()));
            say("result " + std::to_string(session->registerAudioFocusListener(listener)));
            AudioManagerIpcFactory::getInstance()->registerStreamHandler(session->getSessionId(), &stream);
        } else if (verb == "request" && session != nullptr) {
            int life = 0, type = 0, flag = 0;
            words >> life >> type >> flag;
            say("result " + std::to_string(session->requestAudioFocus(
                                AudioFocusAttributes::Builder().setLifeSpan(life).setRequest(type).setFlag(flag).build())));
        } else if (verb == "release" && session != nullptr) {
            say("result " + std::to_string(session->releaseAudioFocus()));
        } else if (verb == "observe") {
            say("result " + std::to_string(manager->registerAudioFocusStackObserver(&observer)));
        } else if (verb == "quit") {
            break;
        }
    }
    std::fflush(stdout);
    ::_exit(0);  // the transport and its bus connection live to the end
}
