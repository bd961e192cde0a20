// Loudspeaker driver correction records: one channel record per external
// tuning file of the "VELM Driver Correction" module.
#ifndef VOXDSP_CONF_DRIVER_CORRECTION_H
#define VOXDSP_CONF_DRIVER_CORRECTION_H

#include <string>
#include <vector>

#include "voxdsp/config_file.h"
#include "voxdsp_export.h"

namespace voxdsp {

// Every member at its default; values outside the warning bounds are logged
// and still stored.
struct ConfVELMDriverCorrectionChannel {
    std::string vendorID;
    // The switches from here to FrEffect start on, Mute included, while useBackVolumeTemperature
    // starts off. A default-constructed record is therefore not a neutral or disabled one.
    bool correction = true;
    bool xSlow = true;
    bool xFast = true;
    bool xCrash = true;
    bool vCompressor = true;
    bool hpCompressor = true;
    bool thermalCompressor = true;
    bool thermalCorrection = true;
    bool BLxCorrection = true;
    bool KmsCorrection = true;
    bool LeCorrection = true;
    bool Mute = true;
    bool FrEffect = true;
    bool useBackVolumeTemperature = false;
    float xSlowAttack = 0.0f;
    float xFastAttack = 0.0f;
    float voltageAttack = 0.0f;
    float hpBandVAttack = 0.0f;
    float xSlowRelease = 0.0f;
    float xFastRelease = 0.0f;
    // The release defaults are not uniform: the two excursion releases above start at 0, this one
    // and hpBandVRelease at 1.
    float voltageRelease = 1.0f;
    float hpBandVRelease = 1.0f;
    float xSlowThreshold = 0.1f;
    float xFastThreshold = 0.1f;
    float xCrashThreshold = 1.0f;
    float voltageThreshold = 10.0f;
    float hpBandVThreshold = 10.0f;
    float thermalThreshold = 25.0f;
    float magnetThreshold = 25.0f;
    float hpBandCorner = 3000.0f;
    float gain = 1.0f;
    float rConnection = 0.0f;
    float voltageAmpGain = 10.0f;
    bool dcCoupled = false;
    float Rvc_vel = 0.0f;
    float Rvc_vel_2 = 0.0f;
    float Rvc_vel_3 = 0.0f;
    float hw_BLx_offset = 0.0f;
    float hw_Kms_offset = 0.0f;
    float hw_BLx_x_scaling = 0.0f;
    float hw_Kms_x_scaling = 0.0f;
    float hw_BL_c1 = 0.0f;
    float hw_BL_c2 = 0.0f;
    float hw_BL_c3 = 0.0f;
    // The only one of the four coefficients that starts at 1; the Kms coefficients further down
    // all start at 0.
    float hw_BL_c4 = 1.0f;
    float hw_Kms_scaling = 1.0f;
    float hw_BL0scaling = 1.0f;
    // The scaling members have no common default. This one, Rms_scaling and Mms_scaling start at
    // 0.1, hw_Kms_scaling and hw_BL0scaling at 1, and the two x_scaling members at 0, so check
    // each before relying on a key being optional.
    float hw_vBox_scaling = 0.1f;
    float Rms_scaling = 0.1f;
    float Mms_scaling = 0.1f;
    float Rvc_25 = 0.1f;
    float BL_gap_effective = 0.1f;
    float Le = 0.021f;
    float Rms = 0.1f;
    float Sd = 1.0f;
    float vB = 10.0f;
    float Mms = 0.1f;
    float Kms = 0.1f;
    float aKms_coef = 0.0f;
    float bKms_coef = 0.0f;
    float cKms_coef = 0.0f;
    float dKms_coef = 0.0f;
    // The default Kms range spans 0 to 1, whereas the Le range below has both ends at 0 and so
    // zero width.
    float xKms_max = 1.0f;
    float xKms_min = 0.0f;
    float xLe_max = 0.0f;
    float xLe_min = 0.0f;
    float a_Lex_coef = 0.0f;
    float b_Lex_coef = 0.0f;
    float c_Lex_coef = 0.0f;
    float d_Lex_coef = 0.0f;
    // The three x-effect switches start off although the correction switches of the same
    // quantities start on; setting one does not set the other.
    bool BL_x_effect = false;
    bool Kms_x_effect = false;
    bool Le_x_effect = false;
    float backVolumeTemperature = 20.0f;
    float ac0 = 1.0f;
    float ac1 = 0.0f;
    float ac2 = 0.0f;
    float bc1 = 0.0f;
    float bc2 = 0.0f;
    float hw_gain_adjust = 1.0f;
    float R_tv = 0.1f;
    float R_tm = 0.1f;
    float R_tc = 0.1f;
    float C_tv = 0.1f;
    // Ten times its neighbours: by default R_tm × C_tm is 0.1 × 1 = 0.1, while R_tv × C_tv is 0.1
    // × 0.1 = 0.01.
    float C_tm = 1.0f;
    float V_maxsafe = 0.1f;
    float alpha_BL_i_vc = 0.0f;
    float BL_modulation = 0.0f;
};

// Works on one tree that is already loaded; finding the files and applying the prefix need the
// config object and belong to parseDriverCorrection.
VOXDSP_API int parseDriverCorrectionChannel(const JsonNode *root, ConfVELMDriverCorrectionChannel *record);
// One record per "External Config" file (the vendor-prefixed name first,
// the plain name when that cannot be parsed).
VOXDSP_API int parseDriverCorrection(const AfeConfigFile &config, const JsonNode *module,
                                     std::vector<ConfVELMDriverCorrectionChannel> *channels, bool *debug,
                                     const std::string &prefix);

}  // namespace voxdsp

#endif
