// The format of the frames that carry it: a plain descriptor for encoded
// frames (with the stream's codec parameters) and the PCM one.
#ifndef LYRANT_MEDIA_DESCRIPTOR_H
#define LYRANT_MEDIA_DESCRIPTOR_H

#include <cstdint>

#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

struct AVCodecParameters;

namespace lyrant {

class LYRANT_EXPORT MediaDescriptor {
public:
    // The formatType of decoded PCM.
    static constexpr int32_t FORMAT_TYPE_PCM = 2;
    static constexpr int32_t FORMAT_TYPE_UNSPECIFIED = 0;

    MediaDescriptor() = default;
    virtual ~MediaDescriptor();

    virtual int32_t getFormatType() const;
    virtual void setFormatType(int32_t formatType);
    virtual int32_t getExtra() const;
    virtual void setExtra(int32_t extra);
    // Not owned: it must outlive every frame that carries the descriptor.
    virtual void setCodecParameters(AVCodecParameters *parameters);
    virtual AVCodecParameters *getCodecParameters() const;
    // Same codec parameters (by address), format type and extra value.
    virtual bool equals(const MediaDescriptor &other) const;

protected:
    int32_t formatType = FORMAT_TYPE_UNSPECIFIED;
    int32_t extra = 0;
    AVCodecParameters *codecParameters = nullptr;
};

class LYRANT_EXPORT AudioDescriptor : public MediaDescriptor {
public:
    AudioDescriptor();
    ~AudioDescriptor() override;

    // Only an object of exactly this class can be equal; then every field
    // is compared.
    bool equals(const MediaDescriptor &other) const override;
    virtual AudioFormat getFormat() const;
    virtual void setFormat(AudioFormat format);
    virtual SpeakerLayout getLayout() const;
    virtual void setLayout(SpeakerLayout layout);
    virtual uint32_t getChannels() const;
    virtual void setChannels(uint8_t channels);
    virtual int32_t getSampleRate() const;
    virtual void setSampleRate(int32_t sampleRate);

protected:
    AudioFormat format = AUDIO_FORMAT_NONE;
    SpeakerLayout layout = LAYOUT_UNSPECIFIED;
    uint8_t channels = 0;
    int32_t sampleRate = 0;
};

}  // namespace lyrant

#endif
