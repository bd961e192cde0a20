/* Placeholder: the process-wide client of the platform's audio manager. */
#ifndef VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H
#define VANTOR_AUDIOCLIENT_AUDIO_MANAGER_H

namespace calvex {
namespace audio {
namespace framework {

class AudioManager {
public:
    // Never empty; lives as long as the process.
    static AudioManager* getInstance() {
        static AudioManager instance;
        return &instance;
    }
};

}  // namespace framework
}  // namespace audio
}  // namespace calvex

#endif
