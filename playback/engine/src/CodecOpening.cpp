/*
 * Opens a libavcodec decoder and then settles which format and layout its output is treated as
 * having. The order is fixed: find and allocate, copy the stream parameters, write the requests,
 * open, fill in a lacking layout, grant. A request does not bind the decoder, so the grant is read
 * from the opened context and compared with the playback configuration. A format or layout outside
 * that configuration does not fail the opening; it is replaced by an accepted one and the
 * difference is left to resampling. The result and the context are handed over in OpenedCodec.
 */
#include "CodecOpening.h"

#include <algorithm>
#include <sstream>

#include "lyrant/ChannelLayouts.h"
#include "lyrant/Log.h"

namespace lyrant {

namespace {

const char *const kOpen = "openCodec";
constexpr AVRational kNanosecondBase{1, 1000000000};

template <typename T>
std::string numbers(const std::vector<T> &values) {
    // The cast makes enum values print as numbers. A space follows each value, so {1, 2} becomes
    // "1 2 " and an empty list gives an empty string.
    std::ostringstream text;
    for (const auto &value : values) text << static_cast<long long>(value) << ' ';
    return text.str();
}

// The constant false lets a caller log its reason and leave in one return statement.
bool fail(const LogEntry &entry) {
    LogEntry::log(LogLevel::ERROR, entry);
    return false;
}

// The format to request of the decoder: the preferred one when the codec
// offers it, else the first supported one it offers, else none.
AVSampleFormat compatibleFormat(const CodecOpening &how, const AVCodec &codec, const PlaybackConfig &config) {
    // The list ends with AV_SAMPLE_FMT_NONE, so a first entry of that value means an empty list,
    // just as a null pointer does.
    if (!codec.sample_fmts || codec.sample_fmts[0] == AV_SAMPLE_FMT_NONE) {
        LogEntry::log(LogLevel::WARNING, LogEntry(how.component, "findCompatableFormat").kv("reason", "emptyFormatList"));
        return AV_SAMPLE_FMT_NONE;
    }
    auto offered = [&](AVSampleFormat wanted, const char *text) {
        for (const AVSampleFormat *f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f != wanted) continue;
            LogEntry::log(LogLevel::DEBUG_6,
                          LogEntry(how.component, "findCompatableFormat").kv("available", static_cast<int>(*f)).m(text));
            return true;
        }
        return false;
    };
    const AVSampleFormat preferred = avSampleFormatOf(config.preferredFormat);
    if (preferred != AV_SAMPLE_FMT_NONE && offered(preferred, "matchesPreferred")) return preferred;
    // The order of supportedFormats is the priority, not the codec's order: for supported B, A and
    // a codec offering A, B, the result is B.
    for (AudioFormat supported : config.supportedFormats) {
        const AVSampleFormat format = avSampleFormatOf(supported);
        if (format != AV_SAMPLE_FMT_NONE && offered(format, "matchesSupported")) return format;
    }
    return AV_SAMPLE_FMT_NONE;
}

// The mask member of the union is read for native order only; 0 stands for "no usable mask" and
// makes settleLayout look for a default.
uint64_t contextMask(const AVCodecContext &context) {
    return context.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? context.ch_layout.u.mask : 0;
}

// A mask as the log line shows it: its layout, or the frame path's number.
LogEntry &layoutPair(const CodecOpening &how, LogEntry &entry, const char *key, uint64_t mask) {
    // Takes and returns a reference, so callers need a named entry that lives until the line is
    // logged; a temporary would not bind.
    if (how.framePath) return entry.kv(key, mask);
    return entry.kv(key, speakerLayoutOf(mask));
}

void setRequestedLayout(AVCodecContext &context, uint64_t mask) {
    // The decoders that downmix still read the old request field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context.request_channel_layout = mask;
#pragma GCC diagnostic pop
}

uint64_t requestedLayout(const AVCodecContext &context) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return context.request_channel_layout;
#pragma GCC diagnostic pop
}

// Gives a context that came without a layout FFmpeg's default for its
// channel count; false when there is none.
bool settleLayout(const CodecOpening &how, AVWrapper &facade, AVCodecContext &context) {
    if (contextMask(context) != 0) {
        LogEntry granted(how.component, kOpen);
        LogEntry::log(LogLevel::DEBUG, layoutPair(how, granted, "grantedChannelLayout", contextMask(context)));
        return true;
    }
    // The channel count is filled in even when the order is unspecified, so it can still lead to a
    // layout: a count of 2 gives FFmpeg's stereo.
    const int channels = context.ch_layout.nb_channels;
    const uint64_t guessed = facade.getDefaultChannelLayout(channels);
    if (guessed == 0) {
        return fail(LogEntry(how.component, kOpen).kv("reason", "failedToGuessChannelLayout").kv("channelCount", channels));
    }
    // A custom layout owns an allocated channel map, which has to be released before the struct is
    // overwritten. The new layout has native order, so contextMask returns the guess when the
    // grant reads it.
    av_channel_layout_uninit(&context.ch_layout);
    av_channel_layout_from_mask(&context.ch_layout, guessed);
    setRequestedLayout(context, guessed);
    LogEntry line(how.component, kOpen);
    LogEntry::log(LogLevel::DEBUG, layoutPair(how, line, "guessedChannelLayout", guessed));
    return true;
}

// The supported layout with the most channels still below the stream's;
// the first one when none has fewer.
SpeakerLayout closestLayout(SpeakerLayout stream, const std::vector<SpeakerLayout> &supported) {
    // The supported list must not be empty, because its first entry is the fallback;
    // grantFormatAndLayout returns before the call when it is.
    const int streamChannels = channelCountOf(stream);
    SpeakerLayout best = supported.front();
    int bestDifference = 0;
    for (SpeakerLayout layout : supported) {
        // For a six-channel stream and supported layouts of 1, 2 and 8 channels the differences
        // are 5, 4 and -2, so the two-channel layout wins. With 8 alone, the difference is skipped
        // and the first entry stays.
        const int difference = streamChannels - channelCountOf(layout);
        if (difference <= 0) continue;
        // Zero marks "nothing chosen yet", which works because zero and negative differences were
        // skipped above. On a tie the earlier entry stays.
        if (bestDifference == 0 || difference < bestDifference) {
            best = layout;
            bestDifference = difference;
        }
    }
    return best;
}

void grantFormatAndLayout(const CodecOpening &how, AVWrapper &facade, const PlaybackConfig &config, AudioFormat keep,
                          OpenedCodec &opened) {
    AVCodecContext &context = *opened.context;
    opened.layout = speakerLayoutOf(contextMask(context));
    // A kept format overrides what the decoder chose, so a track that changes decoders can go on
    // in the format it had before.
    if (keep == AUDIO_FORMAT_NONE) {
        opened.format = audioFormatOf(context.sample_fmt);
    } else {
        LogEntry::log(LogLevel::INFO,
                      LogEntry(how.component, kOpen).kv("reason", "maintainTrackFormat").kv("forceFormat", keep));
        opened.format = keep;
    }
    LogEntry::log(LogLevel::DEBUG, LogEntry(how.component, kOpen).kv("grantedFormat", opened.format));
    const auto &formats = config.supportedFormats;
    // A kept format passes through this check as well. After the replacement the granted format is
    // what resampling has to deliver, no longer what the decoder puts out.
    if (std::find(formats.begin(), formats.end(), opened.format) == formats.end()) {
        LogEntry::log(LogLevel::WARNING, LogEntry(how.component, kOpen)
                                             .kv("reason", "streamFormatNotSupported")
                                             .kv("format", facade.getSampleFormatName(context.sample_fmt))
                                             .m("relyingOnResampler"));
        opened.format = config.preferredFormat;
    }
    const auto &layouts = config.supportedLayouts;
    // An empty layout list means no restriction, and the stream's own layout is granted.
    if (layouts.empty() || std::find(layouts.begin(), layouts.end(), opened.layout) != layouts.end()) return;
    const SpeakerLayout stream = opened.layout;
    opened.layout = closestLayout(stream, layouts);
    LogEntry::log(LogLevel::WARNING, LogEntry(how.component, kOpen)
                                         .kv("reason", "streamLayoutNotSupported")
                                         .kv("streamLayout", stream)
                                         .kv("resamplingTo", opened.layout));
}

}  // namespace

bool openDecoder(const CodecOpening &how, AVWrapper &facade, const AVCodecParameters *parameters,
                 const PlaybackConfig &config, AudioFormat keep, OpenedCodec &opened) {
    // Null parameters end up on the same path as an unknown codec id.
    const AVCodec *codec = parameters ? facade.codecFindDecoder(parameters->codec_id) : nullptr;
    if (!codec) return fail(LogEntry(how.component, kOpen).kv("reason", "decoderNotFound"));
    LogEntry::log(LogLevel::DEBUG_11,
                  LogEntry(how.component, kOpen).kv("codecFound", codec->long_name ? codec->long_name : codec->name));
    // The context belongs to `opened` from here on, so the failure returns below free nothing
    // themselves.
    opened.context.reset(facade.codecAllocContext(codec));
    if (!opened.context) return fail(LogEntry(how.component, kOpen).kv("reason", "allocateCodecContextFailed"));
    const int copied = facade.codecParametersToContext(opened.context, parameters);
    if (copied < 0) {
        return fail(LogEntry(how.component, kOpen)
                             .kv("reason", "copyCodecParametersToDecoderContextFailed")
                             .kv("error", AVWrapper::strerror(copied)));
    }
    LogEntry facts(how.component, kOpen);
    facts.kv("preferredFormat", config.preferredFormat).kv("supportedFormats", numbers(config.supportedFormats));
    facts.kv(how.framePath ? "layout" : "preferredLayout", config.preferredLayout)
        .kv("defaultRate", config.defaultRate)
        .kv("ratesSupported", numbers(config.ratesSupported))
        .kv("streamRate", how.streamRate);
    LogEntry::log(LogLevel::DEBUG_11, facts);

    AVCodecContext &context = *opened.context;
    // Both requests have to be in the context before codecOpen, since decoders look at them while
    // they initialize.
    setRequestedLayout(context, channelMaskOf(config.preferredLayout));
    context.request_sample_fmt = compatibleFormat(how, *codec, config);
    // Without a common format the opening goes on with no request; the decoder picks its own and
    // the grant deals with it.
    if (context.request_sample_fmt == AV_SAMPLE_FMT_NONE) {
        LogEntry::log(LogLevel::WARNING, LogEntry(how.component, kOpen)
                                             .kv("reason", "StreamFormatNotSupported")
                                             .m("compatibleFormatNotFound"));
    }
    LogEntry requested(how.component, kOpen);
    LogEntry::log(LogLevel::DEBUG, layoutPair(how, requested, "requestedChannelLayout", requestedLayout(context)));
    // Packets of the frame path are timed in nanoseconds, so a packet time of 20000000 is read as
    // 20 ms.
    if (how.framePath) context.pkt_timebase = kNanosecondBase;
    const int open = facade.codecOpen(opened.context, codec, nullptr);
    if (open < 0) {
        return fail(LogEntry(how.component, kOpen).kv("reason", "openCodecFailed").kv("error", AVWrapper::strerror(open)));
    }
    // Has to come before the grant, which reads the mask that this step fills in.
    if (!settleLayout(how, facade, context)) return false;
    grantFormatAndLayout(how, facade, config, keep, opened);
    return true;
}

}  // namespace lyrant
