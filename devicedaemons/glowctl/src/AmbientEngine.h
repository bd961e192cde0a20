// Room light to LED brightness: the engine configuration with its bounds,
// the exponential filter, the brightness curve and the shared light sensor.
#ifndef GLOWCTL_AMBIENT_ENGINE_H
#define GLOWCTL_AMBIENT_ENGINE_H

#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

// Each setter raises std::runtime_error for a value outside its range.
class AmbientEngineConfig {
public:
    AmbientEngineConfig(unsigned responseTime, unsigned sampleRate, unsigned brightnessCap, unsigned luxCapMin,
                        unsigned luxCapMax);
    void setResponseTime(unsigned seconds);
    void setSampleRate(unsigned perSecond);
    void setBrightnessCap(unsigned percent);
    void setLuxCapMin(unsigned lux);
    void setLuxCapMax(unsigned lux);

    unsigned responseTime() const { return responseTime_; }
    unsigned sampleRate() const { return sampleRate_; }
    unsigned brightnessCap() const { return brightnessCap_; }
    unsigned luxCapMin() const { return luxCapMin_; }
    unsigned luxCapMax() const { return luxCapMax_; }

    // The curve's coefficients, in thousandths.
    int32_t c0 = 0;
    int32_t c1 = 915;
    int32_t c2 = 252;
    int32_t c3 = -168;

private:
    unsigned responseTime_ = 0;
    unsigned sampleRate_ = 0;
    unsigned brightnessCap_ = 0;
    unsigned luxCapMin_ = 0;
    unsigned luxCapMax_ = 0;
};

class FilterEma {
public:
    // Reaches 99 % of a step after responseSecs seconds at sampleRateHz;
    // raises std::runtime_error when either is 0. The state is kept.
    void configure(unsigned responseSecs, unsigned sampleRateHz);
    double sample(double value);
    double alpha() const;

private:
    mutable std::mutex mutex_;
    double alpha_ = 1.0;
    double state_ = 0.0;
};

// The platform light sensor, one per process, closed with its last user.
class AmbientLightSensor {
public:
    static std::shared_ptr<AmbientLightSensor> get();
    ~AmbientLightSensor();
    double lux() const;
    double minLux() const;
    double maxLux() const;
    bool opened() const { return opened_; }

private:
    AmbientLightSensor();
    bool opened_ = false;
};

class AmbientEngine {
public:
    // Takes the sensor's range as the lux caps; raises std::runtime_error
    // for a range beyond the bounds or an empty one (minimum equal to
    // maximum: no automatic brightness).
    AmbientEngine(AmbientEngineConfig config, std::shared_ptr<AmbientLightSensor> sensor);

    // One sample: a fraction from 0.005 to 1.0.
    double brightness();
    double lux() const { return sensor_->lux(); }
    unsigned responseTime() const { return config_.responseTime(); }
    unsigned sampleRate() const { return config_.sampleRate(); }
    void setFilterRate(unsigned rate) { filter_.configure(config_.responseTime(), rate); }
    bool sensorOpen() const { return sensor_->opened(); }
    double filterAlpha() const { return filter_.alpha(); }
    const AmbientEngineConfig& config() const { return config_; }

private:
    AmbientEngineConfig config_;
    std::shared_ptr<AmbientLightSensor> sensor_;
    FilterEma filter_;
};

}  // namespace corvane

#endif
