/*
 * Holds the plain data of the media model: the default playback configuration, the descriptors
 * that tell what kind of media a frame carries, and the frame itself. A frame shares its buffer
 * and descriptor through shared pointers, so the getters give access to the same objects and not
 * to copies. The descriptors add comparison, which the audio one extends with format, layout,
 * channels and rate.
 */
#include <typeinfo>

#include "lyrant/MediaDescriptor.h"
#include "lyrant/MediaFrame.h"
#include "lyrant/MediaTypes.h"

namespace lyrant {

namespace {
constexpr int32_t kDefaultRate = 48000;
constexpr int32_t kDefaultFurtherRate = 4800;
}  // namespace

PlaybackConfig PlaybackConfig::defaultConfig() {
    PlaybackConfig config;
    config.defaultRate = kDefaultRate;
    config.ratesSupported = {kDefaultFurtherRate};
    config.preferredFormat = AUDIO_FORMAT_S16;
    config.supportedFormats = {AUDIO_FORMAT_S16};
    config.preferredLayout = LAYOUT_STEREO;
    config.supportedLayouts = {LAYOUT_MONO, LAYOUT_STEREO};
    config.trailingValue = 0;
    return config;
}

MediaDescriptor::~MediaDescriptor() = default;
int32_t MediaDescriptor::getFormatType() const { return formatType; }
void MediaDescriptor::setFormatType(int32_t value) { formatType = value; }
int32_t MediaDescriptor::getExtra() const { return extra; }
void MediaDescriptor::setExtra(int32_t value) { extra = value; }
// Only the pointer is stored and nothing here frees it, so the parameters must outlive their use
// through this descriptor.
void MediaDescriptor::setCodecParameters(AVCodecParameters *parameters) { codecParameters = parameters; }
AVCodecParameters *MediaDescriptor::getCodecParameters() const { return codecParameters; }

// Codec parameters are compared by address: two separate copies with the same content count as
// different.
bool MediaDescriptor::equals(const MediaDescriptor &other) const {
    return getCodecParameters() == other.getCodecParameters() && getFormatType() == other.getFormatType() &&
           getExtra() == other.getExtra();
}

AudioDescriptor::AudioDescriptor() { formatType = FORMAT_TYPE_PCM; }
AudioDescriptor::~AudioDescriptor() = default;

bool AudioDescriptor::equals(const MediaDescriptor &other) const {
    // The exact type is required, so a plain MediaDescriptor or a class derived from
    // AudioDescriptor is unequal even when the shared fields match. The check also makes the cast
    // below valid.
    if (typeid(other) != typeid(AudioDescriptor)) return false;
    const auto &audio = static_cast<const AudioDescriptor &>(other);
    return codecParameters == audio.codecParameters && formatType == audio.formatType && extra == audio.extra &&
           format == audio.format && layout == audio.layout && channels == audio.channels &&
           sampleRate == audio.sampleRate;
}

AudioFormat AudioDescriptor::getFormat() const { return format; }
void AudioDescriptor::setFormat(AudioFormat value) { format = value; }
SpeakerLayout AudioDescriptor::getLayout() const { return layout; }
// Layout and channel count are independent fields: setting one does not adjust the other.
void AudioDescriptor::setLayout(SpeakerLayout value) { layout = value; }
uint32_t AudioDescriptor::getChannels() const { return channels; }
void AudioDescriptor::setChannels(uint8_t value) { channels = value; }
int32_t AudioDescriptor::getSampleRate() const { return sampleRate; }
void AudioDescriptor::setSampleRate(int32_t value) { sampleRate = value; }

// A null argument is replaced by an empty vector or a plain descriptor, so a new frame has both
// and readers need no null check.
MediaFrame::MediaFrame(std::shared_ptr<MediaDescriptor> frameDescriptor, std::shared_ptr<std::vector<uint8_t>> bytes)
    : buffer(bytes ? std::move(bytes) : std::make_shared<std::vector<uint8_t>>()),
      descriptor(frameDescriptor ? std::move(frameDescriptor) : std::make_shared<MediaDescriptor>()) {}

MediaFrame::~MediaFrame() = default;
int64_t MediaFrame::getTimestampNs() const { return timestampNs; }
void MediaFrame::setTimestampNs(int64_t value) { timestampNs = value; }
int64_t MediaFrame::getDurationNs() const { return durationNs; }
void MediaFrame::setDurationNs(int64_t value) { durationNs = value; }
std::shared_ptr<std::vector<uint8_t>> MediaFrame::getBuffer() const { return buffer; }
std::shared_ptr<MediaDescriptor> MediaFrame::getDescriptor() const { return descriptor; }

// Refuses every position; a source that can seek has to override this.
bool ElementaryStreamFrameSource::seekImpl(int64_t) { return false; }

}  // namespace lyrant
