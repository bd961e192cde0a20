/*
 * Turns ambient light readings into a brightness between 0.005 and 1.0. Constructing the engine
 * sets up the smoothing filter from the range-checked configuration, then replaces the configured
 * lux caps with the sensor's own limits. Each brightness() call reads the sensor, clamps the
 * reading to those limits, smooths it, and maps it through a cubic curve scaled by the brightness
 * cap. The filter remembers earlier samples, so a result depends on past calls, and the response
 * time holds only if calls come at the configured sample rate.
 */
#include "AmbientEngine.h"

#include <android/log.h>
#include <ujohal_als.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace corvane {
namespace {

// Natural logarithm of 100: it makes the filter close 99% of a step within the response time.
constexpr double kLn100 = 4.605170185988091;
constexpr double kMinBrightness = 0.005;
constexpr double kMaxBrightness = 1.0;
constexpr double kThousandths = 1000.0;
constexpr double kPercent = 100.0;
// Also bounds what the sensor reports: a maximum of 500 makes the engine's constructor throw.
constexpr unsigned kMaxLux = 400;
constexpr const char* kFilterTag = "TesselAmbientEngineHal";
constexpr const char* kFilterError = "FilterEma cannot have 0 responseSecs or 0 sampleRateHz";

// Setters call this before assigning, so a rejected value leaves the old one in place.
void check(bool inRange, const char* field) {
    if (!inRange) throw std::runtime_error(std::string("Ambient Light Engine Config: ") + field + " out of bound");
}

// A failed call reads as 0.0, the same as darkness. For the maximum, that ends in the empty-range
// exception.
double readDouble(int (*call)(void*)) {
    double value = 0.0;
    unsigned char bytes[sizeof(double)] = {};
    if (call(bytes) == 0) std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The sensor's reading truncated to a lux cap (negative readings count as 0).
unsigned truncatedLux(double lux) { return lux <= 0.0 ? 0u : lux >= 1e9 ? 1000000000u : static_cast<unsigned>(lux); }

}  // namespace

AmbientEngineConfig::AmbientEngineConfig(unsigned responseTime, unsigned sampleRate, unsigned brightnessCap,
                                         unsigned luxCapMin, unsigned luxCapMax) {
    setResponseTime(responseTime);
    setSampleRate(sampleRate);
    setBrightnessCap(brightnessCap);
    setLuxCapMin(luxCapMin);
    setLuxCapMax(luxCapMax);
}

void AmbientEngineConfig::setResponseTime(unsigned seconds) {
    check(seconds >= 1 && seconds <= 60, "ResponseTime");
    responseTime_ = seconds;
}

void AmbientEngineConfig::setSampleRate(unsigned perSecond) {
    check(perSecond >= 1 && perSecond <= 40, "sampleRate");
    sampleRate_ = perSecond;
}

void AmbientEngineConfig::setBrightnessCap(unsigned percent) {
    check(percent <= 100, "brightnessCap");
    brightnessCap_ = percent;
}

void AmbientEngineConfig::setLuxCapMin(unsigned lux) {
    check(lux <= kMaxLux, "luxCapMin");
    luxCapMin_ = lux;
}

void AmbientEngineConfig::setLuxCapMax(unsigned lux) {
    check(lux <= kMaxLux, "luxCapMax");
    luxCapMax_ = lux;
}

// With 1 second at 10 Hz, samples is 10 and alpha is 1 - exp(-0.4605), about 0.369. The smoothed
// state is kept across a reconfiguration.
void FilterEma::configure(unsigned responseSecs, unsigned sampleRateHz) {
    const double samples = static_cast<double>(responseSecs) * sampleRateHz;
    if (samples == 0.0) {
        __android_log_print(ANDROID_LOG_DEBUG, kFilterTag, "%s", kFilterError);
        throw std::runtime_error(kFilterError);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    alpha_ = 1.0 - std::exp(-kLn100 / samples);
}

// From state 0, a steady 100 gives about 36.9, then 60.2. The lock keeps the read and update of
// the state together.
double FilterEma::sample(double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = alpha_ * value + (1.0 - alpha_) * state_;
    return state_;
}

double FilterEma::alpha() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alpha_;
}

std::shared_ptr<AmbientLightSensor> AmbientLightSensor::get() {
    // Held through construction, so simultaneous first callers share one sensor. The weak pointer
    // lets it close once the last holder is gone.
    static std::mutex mutex;
    static std::weak_ptr<AmbientLightSensor> shared;
    std::lock_guard<std::mutex> lock(mutex);
    auto sensor = shared.lock();
    if (!sensor) {
        sensor.reset(new AmbientLightSensor());
        shared = sensor;
    }
    return sensor;
}

AmbientLightSensor::AmbientLightSensor() : opened_(ujoAmbientLightSensorHal_open() == 0) {}

AmbientLightSensor::~AmbientLightSensor() {
    ujoAmbientLightSensorHal_close();
    opened_ = false;
}

double AmbientLightSensor::lux() const { return readDouble(ujoAmbientLightSensorHal_getLux); }
double AmbientLightSensor::minLux() const { return readDouble(ujoAmbientLightSensorHal_getMinLux); }
double AmbientLightSensor::maxLux() const { return readDouble(ujoAmbientLightSensorHal_getMaxLux); }

AmbientEngine::AmbientEngine(AmbientEngineConfig config, std::shared_ptr<AmbientLightSensor> sensor)
    : config_(config), sensor_(std::move(sensor)) {
    filter_.configure(config_.responseTime(), config_.sampleRate());
    // Limits lose their fraction here, so a range of 0.2 to 0.9 becomes 0 to 0 and is refused
    // below.
    config_.setLuxCapMax(truncatedLux(sensor_->maxLux()));
    config_.setLuxCapMin(truncatedLux(sensor_->minLux()));
    // An empty range would divide by zero on every sample.
    if (config_.luxCapMin() >= config_.luxCapMax()) {
        throw std::runtime_error("Ambient Light Engine Config: empty lux range");
    }
}

double AmbientEngine::brightness() {
    const double low = config_.luxCapMin();
    const double high = config_.luxCapMax();
    double lux = sensor_->lux();
    if (lux > high) {
        lux = high;
    } else if (lux < low) {
        lux = low;
    }
    // Clamping comes first so that one extreme reading cannot drag the average past the limits.
    const double state = filter_.sample(lux);
    const double x = (state - low) / (high - low);
    // Cubic in Horner form. With limits 0 and 400, a state of 100 gives x = 0.25.
    const double curve = config_.c0 + x * (config_.c1 + x * (config_.c2 + x * config_.c3));
    // A cap of 50 and a curve value of 800 give 0.5 * 0.8 = 0.4. A cap of 0 ends at the 0.005
    // floor.
    double b = (config_.brightnessCap() / kPercent) * (curve / kThousandths);
    if (b > kMaxBrightness) b = kMaxBrightness;
    if (b < kMinBrightness) b = kMinBrightness;
    return b;
}

}  // namespace corvane
