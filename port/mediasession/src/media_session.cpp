// Sessions that negotiate audio in SDP and report on their own thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "port/mediasession/media_session.h"

namespace port {
namespace mediasession {

namespace {

constexpr int kPcmu = 0;
constexpr int kPcma = 8;
constexpr int kOfferedTelephoneEvent = 101;
constexpr int kFirstAudioPort = 40000;
constexpr int kAudioPortsPerSession = 2;  // RTP and RTCP
constexpr int kAudioPortSpan = 20000;
constexpr size_t kMinCandidateWords = 8;  // foundation ... "typ" type

// One thread running reports in order. It owns itself through the
// shared pointer its loop holds, so the session may go from a report.
class Reporter : public std::enable_shared_from_this<Reporter> {
public:
    // Separate from the constructor, because shared_from_this() needs a shared_ptr that already
    // owns the object. The copy in the lambda keeps the Reporter alive until loop() returns.
    void start() {
        auto self = shared_from_this();
        thread_ = std::thread([self] { self->loop(); });
    }
    void post(std::function<void()> report) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        queue_.push_back(std::move(report));
        wake_.notify_one();
    }
    // Drops what is not reported yet; waits for a report running on
    // another thread, not for one on this thread (it is the caller).
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            // The waiting reports point at the session, which may be gone once close() returns, so
            // they must not run.
            queue_.clear();
            wake_.notify_one();
        }
        // A thread cannot join itself, so when a report destroys its session the thread is let go
        // instead. Once that report returns, loop() sees closing_ and ends, with the mutex still
        // there thanks to its own shared pointer.
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();
        } else if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // Tested before the queue, so closing wins over reports still waiting.
            if (closing_) return;
            std::function<void()> report = std::move(queue_.front());
            queue_.pop_front();
            // A report runs without the lock, so it may post further reports or close the
            // Reporter.
            lock.unlock();
            report();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::thread thread_;
};

// One wrong character refuses the whole string: "12#" passes, while "12a" does not, as only
// capital A to D count.
bool dtmfTones(const std::string &tones) {
    if (tones.empty()) return false;
    for (char c : tones) {
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'A' && c <= 'D';
        if (!digit && !letter && c != '*' && c != '#') return false;
    }
    return true;
}

// A check of form only: enough words, with "typ" somewhere among them. Its position and the other
// fields are not looked at.
bool candidate(const std::string &value) {
    std::istringstream in(value);
    std::string word;
    size_t count = 0;
    bool typ = false;
    while (in >> word) {
        ++count;
        if (word == "typ") typ = true;
    }
    return count >= kMinCandidateWords && typ;
}

struct Codec {
    int payloadType;
    const char *rtpmap;
};
// Decides both which payload types are accepted from the remote side and how they are described. A
// new entry is accepted in remote offers, but this side's own offer lists its codecs separately in
// negotiate().
constexpr Codec kCodecs[] = {{kPcmu, "PCMU/8000"}, {kPcma, "PCMA/8000"}};

// Null means not supported. describe() uses the result without a check, so codecs_ may hold only
// types from the table.
const Codec *codecFor(int payloadType) {
    for (const Codec &codec : kCodecs) {
        if (codec.payloadType == payloadType) return &codec;
    }
    return nullptr;
}

// Public methods change the state under mutex_ and queue the matching report. Reports run on the
// Reporter's thread without mutex_, so a listener may call back into the session.
class StandInSession : public Session {
public:
    StandInSession(SessionListener *listener, const std::string &address, uint64_t originId, int audioPort)
        : listener_(listener), address_(address), originId_(originId), audioPort_(audioPort),
          reporter_(std::make_shared<Reporter>()) {
        reporter_->start();
    }
    // Closes before any member goes, since the queued reports use `this`.
    ~StandInSession() override { reporter_->close(); }

    bool start(const std::string &remoteOffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starts once only. A refused offer leaves started_ false, so another start() may follow.
        if (started_ || stopped_) return false;
        if (!negotiate(remoteOffer)) return false;
        started_ = true;
        return true;
    }
    bool restart(const std::string &remoteOffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_ || stopped_) return false;
        // Cleared before the offer is looked at, so it stays false even when the offer is refused.
        iceConnected_ = false;
        return negotiate(remoteOffer);
    }
    bool setRemoteDescription(const std::string &sdp, bool isOffer) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_ || stopped_) return false;
        if (isOffer) {
            // While this side's own offer is open, a remote offer is refused and changes nothing.
            if (awaitingAnswer_ || !answer(sdp)) return false;
            describe(false);
            return true;
        }
        AudioDescription remote;
        if (!awaitingAnswer_ || !parseAudioDescription(sdp, remote)) return false;
        std::vector<int> agreed;
        for (int type : remote.payloadTypes) {
            // An answer may only choose from what was offered. The remote order is kept: after
            // offering 0 and 8, an answer with 8, 96, 0 leaves 8, 0.
            if (codecFor(type) && std::find(codecs_.begin(), codecs_.end(), type) != codecs_.end()) {
                agreed.push_back(type);
            }
        }
        if (agreed.empty()) return false;
        // Nothing is changed before this point, so after a bad answer the session still waits for
        // a good one.
        codecs_ = agreed;
        remoteEvents_ = remote.telephoneEventPayload >= 0;
        telephoneEvent_ = remoteEvents_ ? remote.telephoneEventPayload : -1;
        awaitingAnswer_ = false;
        return true;
    }
    bool addRemoteCandidate(const std::string &value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The candidate is only judged, not kept.
        return started_ && !stopped_ && candidate(value);
    }
    bool supportsDtmf() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return remoteEvents_;
    }
    void insertDtmf(const std::string &tones) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        // A refused insertion is reported too, with false, and leaves inserted_ alone.
        const bool inserted = remoteEvents_ && dtmfTones(tones);
        if (inserted) inserted_ += tones;
        post([this, inserted, tones] { listener_->onDtmfResult(inserted, tones); });
    }
    void requestStats() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        // Copied now, so that a later setStats() does not change a report already queued.
        Stats stats = stats_;
        post([this, stats] { listener_->onStats(stats); });
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        end();
    }
    bool iceConnected() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return iceConnected_;
    }
    std::string insertedDtmf() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return inserted_;
    }
    void reportIceState(IceState state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        iceConnected_ = state == IceState::Connected;
        post([this, state] { listener_->onIceState(state); });
    }
    void reportCandidate(const std::string &value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        post([this, value] { listener_->onCandidate(value); });
    }
    void reportMediaStopped() override {
        std::lock_guard<std::mutex> lock(mutex_);
        end();
    }
    void setStats(const Stats &stats) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_ = stats;
    }

private:
    // Called with mutex_ held, which keeps the reports in the order of the state changes behind
    // them.
    void post(std::function<void()> report) { reporter_->post(std::move(report)); }
    void end() {
        // Makes onStopped come once, whichever of stop() and reportMediaStopped() is first.
        // Reports queued earlier still go out before it, and later calls see stopped_ and queue
        // nothing.
        if (stopped_) return;
        stopped_ = true;
        post([this] { listener_->onStopped(); });
    }
    // A new negotiation: this session's offer when there is no remote one,
    // else the answer to it. False, describing nothing, for an offer it
    // cannot take.
    bool negotiate(const std::string &remoteOffer) {
        if (remoteOffer.empty()) {
            // A fresh offer starts from the full codec list again, whatever an earlier negotiation
            // had narrowed it to. DTMF is unsupported until the answer agrees to it.
            codecs_ = {kPcmu, kPcma};
            telephoneEvent_ = kOfferedTelephoneEvent;
            remoteEvents_ = false;
            awaitingAnswer_ = true;
            describe(true);
            return true;
        }
        if (!answer(remoteOffer)) return false;
        awaitingAnswer_ = false;
        describe(false);
        return true;
    }
    // The codecs and events of a remote offer this session takes.
    bool answer(const std::string &offer) {
        AudioDescription remote;
        if (!parseAudioDescription(offer, remote)) return false;
        std::vector<int> agreed;
        for (int type : remote.payloadTypes) {
            // Keeps the order of the offer: 96, 8, 0 becomes 8, 0. With nothing left it fails
            // before any member is changed.
            if (codecFor(type)) agreed.push_back(type);
        }
        if (agreed.empty()) return false;
        codecs_ = agreed;
        remoteEvents_ = remote.telephoneEventPayload >= 0;
        telephoneEvent_ = remote.telephoneEventPayload;
        return true;
    }
    // Reports the next local description, its version one higher.
    void describe(bool isOffer) {
        std::ostringstream sdp;
        // The origin id stays the same while the version grows by one, so a first offer carries 1
        // and the one after a restart 2. The first session of a manager offers "m=audio 40000
        // RTP/AVP 0 8 101".
        sdp << "v=0\r\n"
            << "o=- " << originId_ << " " << ++version_ << " IN IP4 " << address_ << "\r\n"
            << "s=-\r\n"
            << "c=IN IP4 " << address_ << "\r\n"
            << "t=0 0\r\n"
            << "m=audio " << audioPort_ << " RTP/AVP";
        for (int type : codecs_) sdp << " " << type;
        if (telephoneEvent_ >= 0) sdp << " " << telephoneEvent_;
        sdp << "\r\n";
        for (int type : codecs_) sdp << "a=rtpmap:" << type << " " << codecFor(type)->rtpmap << "\r\n";
        if (telephoneEvent_ >= 0) {
            sdp << "a=rtpmap:" << telephoneEvent_ << " telephone-event/8000\r\n"
                << "a=fmtp:" << telephoneEvent_ << " 0-15\r\n";
        }
        sdp << "a=sendrecv\r\n";
        const std::string text = sdp.str();
        post([this, text, isOffer] { listener_->onLocalDescription(text, isOffer); });
    }

    // Not owned: it has to outlive the session's last report.
    SessionListener *const listener_;
    const std::string address_;
    const uint64_t originId_;
    const int audioPort_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool stopped_ = false;
    bool awaitingAnswer_ = false;
    bool remoteEvents_ = false;
    bool iceConnected_ = false;
    int telephoneEvent_ = -1;
    uint64_t version_ = 0;
    std::vector<int> codecs_;
    std::string inserted_;
    Stats stats_;
    // Shared with its own thread, which may outlast the session when a report destroys it.
    std::shared_ptr<Reporter> reporter_;
};

}  // namespace

struct Manager::State {
    SessionOptions options;
    uint64_t originBase = 0;
    std::atomic<int> created{0};
};

Manager::Manager(SessionOptions options) : state_(new State) {
    state_->options = std::move(options);
    // Seconds since the epoch, so that managers made at different times start from different
    // origin ids.
    state_->originBase = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

Manager::~Manager() = default;

std::unique_ptr<Session> Manager::createSession(SessionListener *listener) {
    if (!listener) return nullptr;
    // The atomic increment gives concurrent callers different indexes, and with them different
    // origin ids. A null listener returns earlier and is not counted.
    const int index = state_->created++;
    // Ports go 40000, 40002 and so on up to 59998; index 10000 gives 20000 % 20000 = 0 and starts
    // again at 40000.
    const int port = kFirstAudioPort + (index * kAudioPortsPerSession) % kAudioPortSpan;
    return std::make_unique<StandInSession>(listener, state_->options.address, state_->originBase + index, port);
}

int Manager::created() const { return state_->created; }

}  // namespace mediasession
}  // namespace port
