/*
 * Keeps the endpoint's media state and connects the public pj:: audio classes and the C codec
 * functions to it. MediaEngine owns the bridge, the device set on it, the Opus defaults and the
 * DTLS context; init() must come before bridge() or devices(), which dereference their pointers
 * unchecked. The public calls hand onStack a lambda that reaches the engine through ep.media.
 * Results come back through captured references to locals, so the lambda must have finished when
 * onStack returns. CallMedia forwards to the AudioStream it owns.
 */
#include "media.h"

#include <cstring>

#include "bridge.h"
#include "core.h"
#include "devices.h"
#include "log.h"
#include "re_incl.h"
#include "stream.h"
#include "util.h"

namespace pjsipx {

namespace {

const char *kSender = "pjsua_media";
constexpr const char *kOpusId = "opus/48000/2";

// Accepts just the five listed sample rates, one or two channels and 20 ms frames. A bit rate of 0
// passes as "not set"; otherwise it must lie in 6000 to 510000, so 5999 is refused.
bool opusConfigValid(const pjmedia_codec_opus_config &cfg) {
    static const unsigned rates[] = {8000, 12000, 16000, 24000, 48000};
    bool rateOk = false;
    for (unsigned r : rates) rateOk = rateOk || cfg.sample_rate == r;
    return rateOk && (cfg.channel_cnt == 1 || cfg.channel_cnt == 2) && cfg.frm_ptime == 20 && cfg.complexity <= 10 &&
           cfg.packet_loss <= 100 && (cfg.bit_rate == 0 || (cfg.bit_rate >= 6000 && cfg.bit_rate <= 510000));
}

}  // namespace

MediaEngine::MediaEngine(EndpointCore &endpoint) : endpoint_(endpoint) {
    // The stack's Opus defaults until the application sets its own.
    opusConfig.sample_rate = 48000;
    opusConfig.channel_cnt = 1;
    opusConfig.frm_ptime = 20;
    // No fixed rate: pjsua_codec_get_param reports an average of 48000 bit/s for it.
    opusConfig.bit_rate = 0;
    opusConfig.packet_loss = 10;
    opusConfig.complexity = 5;
    opusConfig.cbr = PJ_FALSE;
}

MediaEngine::~MediaEngine() { shutdown(); }

void MediaEngine::init(const pj::MediaConfig &config) {
    config_ = config;
    // The bridge comes first because the device set is constructed with a reference to it.
    bridge_.reset(new Bridge());
    bridge_->configure(config.clockRate, config.audioFramePtime);
    devices_.reset(new DeviceSet(*bridge_));
    devices_->configure(config.sndAutoCloseTime);
    // This must stay the first port added: AudDevManager addresses the sound device by the fixed
    // id 0.
    bridge_->add(devices_.get());  // slot 0
}

void MediaEngine::shutdown() {
    // Both are stopped before either is freed, and the device set goes before the bridge it refers
    // to. The null checks let the destructor repeat an explicit shutdown, or run without init().
    if (devices_) devices_->shutdown();
    if (bridge_) bridge_->stop();
    devices_.reset();
    bridge_.reset();
    // mem_deref returns null, which clears the member in the same step, and it accepts null when
    // no context was made.
    dtls_ = static_cast<struct tls *>(mem_deref(dtls_));
}

std::vector<CodecEntry> MediaEngine::codecs() const { return {{kOpusId, opusPriority_}}; }

void MediaEngine::setPriority(const std::string &prefix, int priority) {
    std::string wanted = lowerCase(prefix);
    // An empty prefix would match any id, so it is refused explicitly. "Opus" is lowered and
    // matches; "opus/8000" does not.
    if (wanted.empty() || !startsWith(kOpusId, wanted)) {
        throwError(PJ_ENOTFOUND, "Endpoint::codecSetPriority()", "no codec \"" + prefix + "\"");
    }
    // A priority of 0 or less makes opusEnabled() false.
    opusPriority_ = priority;
    logf(kLogInfo, kSender, "codec %s priority %d", kOpusId, priority);
}

struct tls *MediaEngine::dtlsContext() {
    // One attempt only: a failure is remembered, and later calls return null at once without
    // generating an RSA key again.
    if (dtls_ || dtlsTried_) return dtls_;
    dtlsTried_ = true;
    // Each later step runs only while err is 0, so the first failure skips the rest and is the one
    // logged.
    int err = tls_alloc(&dtls_, TLS_METHOD_DTLS, nullptr, nullptr);
    if (!err) err = tls_set_selfsigned_rsa(dtls_, "pjsipx", 2048);
    if (!err) err = tls_set_srtp(dtls_, "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32");
    // As the accepting side too, the peer's certificate is asked for: it is
    // checked against the fingerprint of its description.
    if (!err) tls_set_verify_client(dtls_);
    uint8_t md[32];
    if (!err) err = tls_fingerprint(dtls_, TLS_FINGERPRINT_SHA256, md, sizeof md);
    if (err) {
        logf(kLogError, kSender, "DTLS context: %s", strerror(err));
        // Drops a partly configured context, so that dtls_ is either fully set up or null.
        dtls_ = static_cast<struct tls *>(mem_deref(dtls_));
        return nullptr;
    }
    // Set only after every step succeeded, so a failed setup leaves the fingerprint empty.
    fingerprint_ = formatFingerprint("sha-256", md, sizeof md);
    return dtls_;
}

std::string MediaEngine::dtlsFingerprint() {
    // Called for its side effect: the first use creates the context and fills fingerprint_.
    dtlsContext();
    return fingerprint_;
}

//------------------------------------------------------------------------------
// CallMedia: the call's view of its stream.

CallMedia::CallMedia(EndpointCore &endpoint, CallMediaEvents &events, const MediaSettings &settings, int callId)
    : stream_(new AudioStream(endpoint, events, settings, callId)) {}
// Defined here because AudioStream is only declared in media.h, and unique_ptr needs the complete
// type to delete it.
CallMedia::~CallMedia() = default;
pj_status_t CallMedia::prepare(std::function<void(pj_status_t)> ready) { return stream_->prepare(std::move(ready)); }
bool CallMedia::ready() const { return stream_->ready(); }
std::string CallMedia::localSdp() { return stream_->localSdp(); }
pj_status_t CallMedia::applyRemote(const std::string &sdp, bool offer, std::string &why) {
    return stream_->applyRemote(sdp, offer, why);
}
bool CallMedia::negotiated() const { return stream_->negotiated(); }
void CallMedia::start() { stream_->start(); }
void CallMedia::stop() { stream_->stop(); }
bool CallMedia::active() const { return stream_->active(); }
std::string CallMedia::remoteSessionName() const { return stream_->remoteSessionName(); }
int CallMedia::portId() const { return stream_->portId(); }
bool CallMedia::supportsDtmf() const { return stream_->supportsDtmf(); }
pj_status_t CallMedia::dialDtmf(const std::string &digits) { return stream_->dialDtmf(digits); }
pj::StreamStat CallMedia::stats() const { return stream_->stats(); }
void CallMedia::transportInfo(pjmedia_transport_info &info) const { stream_->transportInfo(info); }
std::string CallMedia::dump(const std::string &indent) const { return stream_->dump(indent); }

}  // namespace pjsipx

//------------------------------------------------------------------------------
// pj::Media, pj::AudioMedia, pj::AudDevManager

namespace pj {

using pjsipx::EndpointCore;
using pjsipx::onStack;

Media::~Media() = default;

AudioMedia::AudioMedia() : Media(PJMEDIA_TYPE_AUDIO) {}
AudioMedia::~AudioMedia() = default;

AudioMedia *AudioMedia::typecastFromMedia(Media *media) {
    // The cast is unchecked at run time, so the type tag decides; null and non-audio media give
    // null.
    return media && media->getType() == PJMEDIA_TYPE_AUDIO ? static_cast<AudioMedia *>(media) : nullptr;
}

void AudioMedia::startTransmit(const AudioMedia &sink) const {
    // One direction only, from this port to the sink; a two-way conversation needs a second call
    // with the roles swapped.
    onStack("AudioMedia::startTransmit()", [&](EndpointCore &ep) { ep.media->bridge().connect(id, sink.id); });
}

void AudioMedia::stopTransmit(const AudioMedia &sink) const {
    onStack("AudioMedia::stopTransmit()", [&](EndpointCore &ep) { ep.media->bridge().disconnect(id, sink.id); });
}

void AudioMedia::adjustRxLevel(float level) {
    onStack("AudioMedia::adjustRxLevel()", [&](EndpointCore &ep) { ep.media->bridge().setRxLevel(id, level); });
}

void AudioMedia::adjustTxLevel(float level) {
    onStack("AudioMedia::adjustTxLevel()", [&](EndpointCore &ep) { ep.media->bridge().setTxLevel(id, level); });
}

float AudioMedia::getRxLevel() const {
    float level = 0;
    onStack("AudioMedia::getRxLevel()", [&](EndpointCore &ep) { level = ep.media->bridge().rxLevel(id); });
    return level;
}

float AudioMedia::getTxLevel() const {
    float level = 0;
    onStack("AudioMedia::getTxLevel()", [&](EndpointCore &ep) { level = ep.media->bridge().txLevel(id); });
    return level;
}

// Slot 0 is where MediaEngine::init() puts the device set. The capture and playback getters both
// return this object: as a source it is the microphone, as a sink the speaker.
AudDevManager::AudDevManager() { devMedia.id = 0; }

int AudDevManager::getCaptureDev() const {
    int dev = 0;
    onStack("AudDevManager::getCaptureDev()", [&](EndpointCore &ep) { dev = ep.media->devices().capture(); });
    return dev;
}

AudioMedia &AudDevManager::getCaptureDevMedia() { return devMedia; }

int AudDevManager::getPlaybackDev() const {
    int dev = 0;
    onStack("AudDevManager::getPlaybackDev()", [&](EndpointCore &ep) { dev = ep.media->devices().playback(); });
    return dev;
}

AudioMedia &AudDevManager::getPlaybackDevMedia() { return devMedia; }

void AudDevManager::setCaptureDev(int capture_dev) const {
    onStack("AudDevManager::setCaptureDev()", [&](EndpointCore &ep) { ep.media->devices().setCapture(capture_dev); });
}

void AudDevManager::setPlaybackDev(int playback_dev) const {
    onStack("AudDevManager::setPlaybackDev()",
            [&](EndpointCore &ep) { ep.media->devices().setPlayback(playback_dev); });
}

void AudDevManager::setNullDev() {
    onStack("AudDevManager::setNullDev()", [&](EndpointCore &ep) { ep.media->devices().setNull(); });
}

AudioDevInfoVector2 AudDevManager::enumDev2() const {
    AudioDevInfoVector2 out;
    onStack("AudDevManager::enumDev2()", [&](EndpointCore &ep) { out = ep.media->devices().list(); });
    return out;
}

unsigned AudDevManager::getDevCount() const { return unsigned(enumDev2().size()); }

AudioDevInfo AudDevManager::getDevInfo(int id) const {
    AudioDevInfoVector2 all = enumDev2();
    // An id is an index into the list enumDev2() returns: with 3 devices, 0 to 2 are valid. The
    // negative test comes before the cast to size_t.
    if (id < 0 || size_t(id) >= all.size()) {
        pjsipx::throwError(PJMEDIA_EAUD_NODEV, "AudDevManager::getDevInfo()", "no device " + std::to_string(id));
    }
    return all[size_t(id)];
}

int AudDevManager::lookupDev(const string &drv_name, const string &dev_name) const {
    int index = -1;
    onStack("AudDevManager::lookupDev()",
            [&](EndpointCore &ep) { index = ep.media->devices().lookup(drv_name, dev_name); });
    return index;
}

void AudDevManager::refreshDevs() {}

}  // namespace pj

//------------------------------------------------------------------------------
// Codec parameters.

pj_status_t pjsua_codec_get_param(const pj_str_t *codec_id, pjmedia_codec_param *param) {
    if (!codec_id || !param) return PJ_EINVAL;
    // pj_str_t carries a length and need not end in a zero byte, hence the copy by slen. A null
    // ptr becomes an empty id, which ends as PJ_ENOTFOUND.
    std::string id = codec_id->ptr ? std::string(codec_id->ptr, size_t(codec_id->slen)) : "";
    pj_status_t status = PJ_ENOTFOUND;
    try {
        pjsipx::onStack("pjsua_codec_get_param()", [&](pjsipx::EndpointCore &ep) {
            id = pjsipx::lowerCase(id);
            // Returning here keeps the initial PJ_ENOTFOUND and leaves the caller's struct
            // untouched. A prefix such as "OPUS" is enough to match.
            if (id.empty() || !pjsipx::startsWith(pjsipx::kOpusId, id)) return;
            const pjmedia_codec_opus_config &oc = ep.media->opusConfig;
            // Fields not assigned below read as zero instead of what the caller's memory held.
            memset(param, 0, sizeof *param);
            param->info.clock_rate = 48000;
            param->info.channel_cnt = oc.channel_cnt;
            // With bit_rate 0 this gives 48000 and a maximum of 96000; with 24000 it gives 24000
            // and 48000.
            param->info.avg_bps = oc.bit_rate ? oc.bit_rate : 48000;
            param->info.max_bps = param->info.avg_bps * 2;
            param->info.frm_ptime = pj_uint16_t(oc.frm_ptime);
            param->info.pcm_bits_per_sample = 16;
            param->info.pt = 96;
            param->setting.frm_per_pkt = 1;
            param->setting.vad = ep.media->opusVad ? 1 : 0;
            param->setting.plc = ep.media->opusPlc ? 1 : 0;
            status = PJ_SUCCESS;
        });
    } catch (const pj::Error &error) {
        // Callers of this C-style function expect a status, so the exception is turned into its
        // code here.
        status = error.status;
    }
    return status;
}

pj_status_t pjmedia_codec_opus_get_config(pjmedia_codec_opus_config *cfg) {
    if (!cfg) return PJ_EINVAL;
    pj_status_t status = PJ_SUCCESS;
    try {
        pjsipx::onStack("pjmedia_codec_opus_get_config()", [&](pjsipx::EndpointCore &ep) { *cfg = ep.media->opusConfig; });
    } catch (const pj::Error &error) {
        status = error.status;
    }
    return status;
}

pj_status_t pjmedia_codec_opus_set_default_param(const pjmedia_codec_opus_config *cfg,
                                                  const pjmedia_codec_param *param) {
    // Checked before anything is stored, so a refused configuration leaves the current defaults as
    // they were.
    if (!cfg || !param || !pjsipx::opusConfigValid(*cfg)) return PJ_EINVAL;
    pj_status_t status = PJ_SUCCESS;
    try {
        pjsipx::onStack("pjmedia_codec_opus_set_default_param()", [&](pjsipx::EndpointCore &ep) {
            ep.media->opusConfig = *cfg;
            // Only the vad and plc settings are taken from `param`; its other fields are ignored,
            // and rate and channels come from `cfg`.
            ep.media->opusVad = param->setting.vad != 0;
            ep.media->opusPlc = param->setting.plc != 0;
            pjsipx::logf(pjsipx::kLogInfo, pjsipx::kSender,
                         "opus defaults: %u Hz, %u channel(s), %u bit/s, complexity %u, %s, vad %d, plc %d",
                         cfg->sample_rate, cfg->channel_cnt, cfg->bit_rate, cfg->complexity, cfg->cbr ? "cbr" : "vbr",
                         int(param->setting.vad), int(param->setting.plc));
        });
    } catch (const pj::Error &error) {
        status = error.status;
    }
    return status;
}
