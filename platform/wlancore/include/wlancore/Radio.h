// Radio settings (country, power save, low-power duty cycle, transmit duty
// cycle) as driver commands through the supplicant, and the link-quality
// readings. The handlers run on the manager's thread; the readers on the
// caller's.
#ifndef WLANCORE_RADIO_H
#define WLANCORE_RADIO_H

#include <stdint.h>

#include <string>

namespace wlan {

class SupplicantControl;

class RadioControl {
public:
    explicit RadioControl(SupplicantControl &control) : control_(control) {}

    void doSetCountryCode(const std::string &code);
    // A text that is not a number raises std::invalid_argument or
    // std::out_of_range (the command loop ends on it).
    void doSetPowerSaveMode(const std::string &settings);
    void applyPowerSaveMode(int mode);
    void doSetLPMDutyCycle(const std::string &settings);
    void doSetTxDutyCycle(const std::string &percent);

    int getRssi();
    uint32_t getSpeed();
    int getOtherAntRssi();
    int switchAntenna();
    std::string wpaGetOtherAntRssi();
    std::string wpaSwitchAntenna();
    std::string getCountryCode();

    // Power save switched on for the thermal handler.
    bool thermalPowerSave() const { return thermalPowerSave_; }

private:
    std::string driverReply(const char *command);

    SupplicantControl &control_;
    bool thermalPowerSave_ = false;
};

}  // namespace wlan

#endif
