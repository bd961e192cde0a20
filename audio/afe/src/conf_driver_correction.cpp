/*
 * Loads one driver correction record per loudspeaker channel, each from its own JSON file, and
 * logs everything it ends up with. A single table, kFields, links JSON keys to members of the
 * channel record and drives reading, range checks and the dump alike. parseDriverCorrection walks
 * the list of file names, opens each file, passes its root to parseDriverCorrectionChannel and
 * appends the record to the caller's vector. Problems along the way are logged or leave defaults
 * in place; they do not stop the load.
 */
#include "voxdsp/conf_driver_correction.h"

#include <cstdlib>

#include "voxdsp/afe_log.h"
#include "voxdsp/json_mode_config.h"

namespace voxdsp {
namespace {

using Channel = ConfVELMDriverCorrectionChannel;

constexpr int kReq = 1;
// Both rules already end in a newline, so they are printed through a bare %s.
constexpr const char *kRule = "======================================================================\n";
constexpr const char *kThinRule = "----------------------------------------------------------------------\n";

// One numeric or boolean key in table order; bounds are texts as written.
struct Field {
    const char *key;
    // Used only for the dump label; the member actually written is chosen by the pointers below.
    const char *member;
    // Exactly one of number and flag is set in a row. The code tests flag and otherwise goes
    // through number, so a row with both null would dereference a null member pointer.
    float Channel::*number;
    bool Channel::*flag;
    // A null bound means that side is not checked. The text is converted when a value is compared
    // and printed unchanged in the message, so the log shows the limit just as the table spells
    // it.
    const char *minimum;
    const char *maximum;
};

// Row order is the order of reading and of the dump, but no row depends on another. To add a
// numeric or boolean setting, add the member to the channel record and one row here; the parser
// and the dump then pick it up. Boolean rows carry no bounds, as only numbers are checked. The
// attack rows have an upper bound alone, so a negative attack time brings no message.
const Field kFields[] = {
    {"hw_correction", "correction", nullptr, &ConfVELMDriverCorrectionChannel::correction, nullptr, nullptr},
    {"enable_xavg_compressor", "xSlow", nullptr, &ConfVELMDriverCorrectionChannel::xSlow, nullptr, nullptr},
    {"enable_xpk_compressor", "xFast", nullptr, &ConfVELMDriverCorrectionChannel::xFast, nullptr, nullptr},
    {"enable_x_crash_limiter", "xCrash", nullptr, &ConfVELMDriverCorrectionChannel::xCrash, nullptr, nullptr},
    {"enable_v_compressor", "vCompressor", nullptr, &ConfVELMDriverCorrectionChannel::vCompressor, nullptr, nullptr},
    {"enable_hp_v_compressor", "hpCompressor", nullptr, &ConfVELMDriverCorrectionChannel::hpCompressor, nullptr, nullptr},
    {"enable_t_compressor", "thermalCompressor", nullptr, &ConfVELMDriverCorrectionChannel::thermalCompressor, nullptr, nullptr},
    {"hw_thermal_correction", "thermalCorrection", nullptr, &ConfVELMDriverCorrectionChannel::thermalCorrection, nullptr, nullptr},
    {"hw_blx_correction", "BLxCorrection", nullptr, &ConfVELMDriverCorrectionChannel::BLxCorrection, nullptr, nullptr},
    {"hw_kms_correction", "KmsCorrection", nullptr, &ConfVELMDriverCorrectionChannel::KmsCorrection, nullptr, nullptr},
    {"hw_le_correction", "LeCorrection", nullptr, &ConfVELMDriverCorrectionChannel::LeCorrection, nullptr, nullptr},
    {"silence_output", "Mute", nullptr, &ConfVELMDriverCorrectionChannel::Mute, nullptr, nullptr},
    {"hw_fr_enabled", "FrEffect", nullptr, &ConfVELMDriverCorrectionChannel::FrEffect, nullptr, nullptr},
    {"use_back_volume_temperature", "useBackVolumeTemperature", nullptr, &ConfVELMDriverCorrectionChannel::useBackVolumeTemperature, nullptr, nullptr},
    {"attack_xavg", "xSlowAttack", &ConfVELMDriverCorrectionChannel::xSlowAttack, nullptr, nullptr, "1000"},
    {"attack_xpk", "xFastAttack", &ConfVELMDriverCorrectionChannel::xFastAttack, nullptr, nullptr, "1000"},
    {"attack_voltage", "voltageAttack", &ConfVELMDriverCorrectionChannel::voltageAttack, nullptr, nullptr, "1000"},
    {"attack_hpband_voltage", "hpBandVAttack", &ConfVELMDriverCorrectionChannel::hpBandVAttack, nullptr, nullptr, "1000"},
    {"release_xavg", "xSlowRelease", &ConfVELMDriverCorrectionChannel::xSlowRelease, nullptr, nullptr, "1000"},
    {"release_xpk", "xFastRelease", &ConfVELMDriverCorrectionChannel::xFastRelease, nullptr, nullptr, "1000"},
    {"release_voltage", "voltageRelease", &ConfVELMDriverCorrectionChannel::voltageRelease, nullptr, "1.0", "1000"},
    {"release_hpband_voltage", "hpBandVRelease", &ConfVELMDriverCorrectionChannel::hpBandVRelease, nullptr, "1.0", "1000"},
    {"threshold_xavg", "xSlowThreshold", &ConfVELMDriverCorrectionChannel::xSlowThreshold, nullptr, "0.1", "50"},
    {"threshold_xpk", "xFastThreshold", &ConfVELMDriverCorrectionChannel::xFastThreshold, nullptr, "0.1", "50"},
    {"threshold_xcrash", "xCrashThreshold", &ConfVELMDriverCorrectionChannel::xCrashThreshold, nullptr, "0.1", "50"},
    {"threshold_voltage", "voltageThreshold", &ConfVELMDriverCorrectionChannel::voltageThreshold, nullptr, "0.1", "50"},
    {"threshold_hpband_voltage", "hpBandVThreshold", &ConfVELMDriverCorrectionChannel::hpBandVThreshold, nullptr, "0.1", "50"},
    {"threshold_temperature", "thermalThreshold", &ConfVELMDriverCorrectionChannel::thermalThreshold, nullptr, "25.0", "250"},
    {"threshold_magnet", "magnetThreshold", &ConfVELMDriverCorrectionChannel::magnetThreshold, nullptr, "25.0", "250"},
    {"hpband_compressor_corner_frequency", "hpBandCorner", &ConfVELMDriverCorrectionChannel::hpBandCorner, nullptr, "1000.0", "10000"},
    {"hw_input_scaling", "gain", &ConfVELMDriverCorrectionChannel::gain, nullptr, "0.1", "100"},
    {"hw_r_connection", "rConnection", &ConfVELMDriverCorrectionChannel::rConnection, nullptr, nullptr, "5"},
    {"hw_output_scaling", "voltageAmpGain", &ConfVELMDriverCorrectionChannel::voltageAmpGain, nullptr, "1.0", "100"},
    {"dc_coupled", "dcCoupled", nullptr, &ConfVELMDriverCorrectionChannel::dcCoupled, nullptr, nullptr},
    {"rvc_vel", "Rvc_vel", &ConfVELMDriverCorrectionChannel::Rvc_vel, nullptr, nullptr, nullptr},
    {"rvc_vel_2", "Rvc_vel_2", &ConfVELMDriverCorrectionChannel::Rvc_vel_2, nullptr, nullptr, nullptr},
    {"rvc_vel_3", "Rvc_vel_3", &ConfVELMDriverCorrectionChannel::Rvc_vel_3, nullptr, nullptr, nullptr},
    {"hw_blx_offset", "hw_BLx_offset", &ConfVELMDriverCorrectionChannel::hw_BLx_offset, nullptr, "-10.0", "10"},
    {"hw_kms_offset", "hw_Kms_offset", &ConfVELMDriverCorrectionChannel::hw_Kms_offset, nullptr, "-10.0", "10"},
    {"hw_blx_x_scaling", "hw_BLx_x_scaling", &ConfVELMDriverCorrectionChannel::hw_BLx_x_scaling, nullptr, "-2.0", "2"},
    {"hw_kms_x_scaling", "hw_Kms_x_scaling", &ConfVELMDriverCorrectionChannel::hw_Kms_x_scaling, nullptr, "-2.0", "2"},
    {"hw_bl_c1", "hw_BL_c1", &ConfVELMDriverCorrectionChannel::hw_BL_c1, nullptr, nullptr, nullptr},
    {"hw_bl_c2", "hw_BL_c2", &ConfVELMDriverCorrectionChannel::hw_BL_c2, nullptr, nullptr, nullptr},
    {"hw_bl_c3", "hw_BL_c3", &ConfVELMDriverCorrectionChannel::hw_BL_c3, nullptr, nullptr, nullptr},
    {"hw_bl_c4", "hw_BL_c4", &ConfVELMDriverCorrectionChannel::hw_BL_c4, nullptr, nullptr, nullptr},
    {"hw_kms_scaling", "hw_Kms_scaling", &ConfVELMDriverCorrectionChannel::hw_Kms_scaling, nullptr, "0.1", nullptr},
    {"hw_bl0scaling", "hw_BL0scaling", &ConfVELMDriverCorrectionChannel::hw_BL0scaling, nullptr, "0.1", nullptr},
    {"hw_vbox_scaling", "hw_vBox_scaling", &ConfVELMDriverCorrectionChannel::hw_vBox_scaling, nullptr, "0.1", nullptr},
    {"rms_scaling", "Rms_scaling", &ConfVELMDriverCorrectionChannel::Rms_scaling, nullptr, "0.1", nullptr},
    {"mms_scaling", "Mms_scaling", &ConfVELMDriverCorrectionChannel::Mms_scaling, nullptr, "0.1", nullptr},
    {"rvc_25", "Rvc_25", &ConfVELMDriverCorrectionChannel::Rvc_25, nullptr, "0.1", nullptr},
    {"bl_gap_effective", "BL_gap_effective", &ConfVELMDriverCorrectionChannel::BL_gap_effective, nullptr, "0.1", nullptr},
    {"le", "Le", &ConfVELMDriverCorrectionChannel::Le, nullptr, "0.021", nullptr},
    {"rms", "Rms", &ConfVELMDriverCorrectionChannel::Rms, nullptr, "0.1", nullptr},
    {"sd", "Sd", &ConfVELMDriverCorrectionChannel::Sd, nullptr, "0.1", nullptr},
    {"vb", "vB", &ConfVELMDriverCorrectionChannel::vB, nullptr, "0.1", nullptr},
    {"mms", "Mms", &ConfVELMDriverCorrectionChannel::Mms, nullptr, "0.1", nullptr},
    {"kms", "Kms", &ConfVELMDriverCorrectionChannel::Kms, nullptr, "0.1", nullptr},
    {"akms_coef", "aKms_coef", &ConfVELMDriverCorrectionChannel::aKms_coef, nullptr, nullptr, nullptr},
    {"bkms_coef", "bKms_coef", &ConfVELMDriverCorrectionChannel::bKms_coef, nullptr, nullptr, nullptr},
    {"ckms_coef", "cKms_coef", &ConfVELMDriverCorrectionChannel::cKms_coef, nullptr, nullptr, nullptr},
    {"dkms_coef", "dKms_coef", &ConfVELMDriverCorrectionChannel::dKms_coef, nullptr, nullptr, nullptr},
    {"xkms_max", "xKms_max", &ConfVELMDriverCorrectionChannel::xKms_max, nullptr, nullptr, nullptr},
    {"xkms_min", "xKms_min", &ConfVELMDriverCorrectionChannel::xKms_min, nullptr, nullptr, nullptr},
    {"xle_max", "xLe_max", &ConfVELMDriverCorrectionChannel::xLe_max, nullptr, nullptr, nullptr},
    {"xle_min", "xLe_min", &ConfVELMDriverCorrectionChannel::xLe_min, nullptr, nullptr, nullptr},
    {"a_lex_coef", "a_Lex_coef", &ConfVELMDriverCorrectionChannel::a_Lex_coef, nullptr, nullptr, nullptr},
    {"b_lex_coef", "b_Lex_coef", &ConfVELMDriverCorrectionChannel::b_Lex_coef, nullptr, nullptr, nullptr},
    {"c_lex_coef", "c_Lex_coef", &ConfVELMDriverCorrectionChannel::c_Lex_coef, nullptr, nullptr, nullptr},
    {"d_lex_coef", "d_Lex_coef", &ConfVELMDriverCorrectionChannel::d_Lex_coef, nullptr, nullptr, nullptr},
    {"bl_x_effect", "BL_x_effect", nullptr, &ConfVELMDriverCorrectionChannel::BL_x_effect, nullptr, nullptr},
    {"kms_x_effect", "Kms_x_effect", nullptr, &ConfVELMDriverCorrectionChannel::Kms_x_effect, nullptr, nullptr},
    {"le_x_effect", "Le_x_effect", nullptr, &ConfVELMDriverCorrectionChannel::Le_x_effect, nullptr, nullptr},
    {"back_volume_temperature", "backVolumeTemperature", &ConfVELMDriverCorrectionChannel::backVolumeTemperature, nullptr, nullptr, nullptr},
    {"ac0", "ac0", &ConfVELMDriverCorrectionChannel::ac0, nullptr, nullptr, nullptr},
    {"ac1", "ac1", &ConfVELMDriverCorrectionChannel::ac1, nullptr, nullptr, nullptr},
    {"ac2", "ac2", &ConfVELMDriverCorrectionChannel::ac2, nullptr, nullptr, nullptr},
    {"bc1", "bc1", &ConfVELMDriverCorrectionChannel::bc1, nullptr, nullptr, nullptr},
    {"bc2", "bc2", &ConfVELMDriverCorrectionChannel::bc2, nullptr, nullptr, nullptr},
    {"hw_gain_adjust_with_correction", "hw_gain_adjust", &ConfVELMDriverCorrectionChannel::hw_gain_adjust, nullptr, "-2.0", "2"},
    {"r_tv", "R_tv", &ConfVELMDriverCorrectionChannel::R_tv, nullptr, "0.1", nullptr},
    {"r_tm", "R_tm", &ConfVELMDriverCorrectionChannel::R_tm, nullptr, "0.1", nullptr},
    {"r_tc", "R_tc", &ConfVELMDriverCorrectionChannel::R_tc, nullptr, "0.1", nullptr},
    {"c_tv", "C_tv", &ConfVELMDriverCorrectionChannel::C_tv, nullptr, "0.001", nullptr},
    {"c_tm", "C_tm", &ConfVELMDriverCorrectionChannel::C_tm, nullptr, "1.0", nullptr},
    {"v_maxsafe", "V_maxsafe", &ConfVELMDriverCorrectionChannel::V_maxsafe, nullptr, "0.1", nullptr},
    {"alpha_bl_i_vc", "alpha_BL_i_vc", &ConfVELMDriverCorrectionChannel::alpha_BL_i_vc, nullptr, nullptr, nullptr},
    {"bl_modulation", "BL_modulation", &ConfVELMDriverCorrectionChannel::BL_modulation, nullptr, "-100.0", "100"},
};

void checkBounds(const Field &field, float value) {
    if (field.minimum && value < std::strtof(field.minimum, nullptr))
        vizivOraLog("value for %s is lower than min_val: (%f < %s)\n", field.key, static_cast<double>(value), field.minimum);
    if (field.maximum && value > std::strtof(field.maximum, nullptr))
        vizivOraLog("value for %s is higher than max_val: (%f > %s)\n", field.key, static_cast<double>(value), field.maximum);
}

// Shared by the dump of a single channel and the dump of the whole list, which passes an empty
// title.
void dumpHeader(const char *title) {
    vizivOraLog("%s", kRule);
    vizivOraLog("%s dump()\n", title);
    vizivOraLog("autogenerated by  on 16/06/2022 19:01:49\n\n");
    vizivOraLog("<json name> (<conf struct member name(if different)>):  <loaded value>\n");
    vizivOraLog("%s", kThinRule);
}

// Prints the record as it stands, so members whose keys were missing appear with the values they
// had before parsing.
void dumpChannel(const Channel &r) {
    dumpHeader("ConfVELMDriverCorrectionChannel");
    // Handled outside the table because a row can point only to a float or a bool, not to a
    // string.
    vizivOraLog("vendor (vendorID): %s\n", r.vendorID.c_str());
    for (const Field &field : kFields) {
        // Building a std::string makes this compare the characters; comparing the two const char
        // pointers would compare addresses. Case counts, so "ac0" is printed alone, while
        // "rvc_vel" becomes "rvc_vel (Rvc_vel)" and "attack_xavg" becomes "attack_xavg
        // (xSlowAttack)".
        bool sameName = std::string(field.key) == field.member;
        std::string label = sameName ? std::string(field.key) : std::string(field.key) + " (" + field.member + ")";
        if (field.flag) vizivOraLog("%s: %d\n", label.c_str(), r.*field.flag ? 1 : 0);
        else vizivOraLog("%s: %f\n", label.c_str(), static_cast<double>(r.*field.number));
    }
}

}  // namespace

// Fills r key by key from an already parsed root and then dumps it. The result is 1 even when keys
// are missing or values lie out of range, so callers cannot use it to detect a bad file.
int parseDriverCorrectionChannel(const JsonNode *root, Channel *r) {
    readTagStdString(&r->vendorID, root, "vendor", kReq);
    for (const Field &field : kFields) {
        if (field.flag) {
            readTagBool(&(r->*field.flag), root, field.key, kReq);
            continue;
        }
        // The range check runs only for a value that was actually read; a default left in place by
        // a missing key is not reported as out of bounds.
        if (readTagFloat(&(r->*field.number), root, field.key, kReq)) checkBounds(field, r->*field.number);
    }
    dumpChannel(*r);
    return 1;
}

// Appends to channels without clearing it, so a second call with the same vector adds to the
// earlier records, and the closing dump lists them all. Starting from an empty vector, record i
// belongs to entry i of "External Config".
int parseDriverCorrection(const AfeConfigFile &config, const JsonNode *module, std::vector<Channel> *channels,
                          bool *debug, const std::string &prefix) {
    readTagBool(debug, module, "enable_debug", 0);
    vizivOraLog(*debug ? "VELMDRiver: debug mode ON\n" : "VELMDRiver: debug mode OFF\n");
    const JsonNode *files = readTagNode(module, "External Config", kReq);
    // cJSON keeps array elements as a linked list, so the walk follows child and next. If the key
    // is missing or is not an array, the loop is skipped and no channel is added.
    for (const JsonNode *entry = cJSON_IsArray(files) ? files->child : nullptr; entry; entry = entry->next) {
        // An entry that is not a string still takes part, with an empty name, so that it keeps its
        // place in the channel order.
        const char *name = cJSON_IsString(entry) ? entry->valuestring : "";
        std::string fileName = prefixedFileName(prefix, name);
        vizivOraLog("VELMDriverCorrection External Config Name = %s\n", fileName.c_str());
        // Declared inside the loop so that each entry starts with a fresh object, which stays
        // alive until root has been read into the record.
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName.c_str());
        // The prefixed name is tried first, so a prefixed variant of a file takes precedence; the
        // name as listed is the fallback. The "(actual)" message marks that the fallback was
        // tried, not that it succeeded.
        if (!root) {
            root = file.parse(config.directory, name);
            vizivOraLog("VELMDriverCorrection External Config Name (actual) = %s\n", name);
        }
        // If neither name could be parsed, the default-constructed record is still appended.
        // Skipping it would shift later channels down by one: with three files and the second
        // missing, the third must remain at index 2.
        Channel record;
        if (root) parseDriverCorrectionChannel(root, &record);
        channels->push_back(record);
    }
    dumpHeader("");
    // A second look at the result as a whole. Channels read from a file were already dumped while
    // parsing; those left at their defaults appear only here.
    for (size_t i = 0; i < channels->size(); ++i) {
        vizivOraLog("channel_configurations num %d\n", static_cast<int>(i));
        dumpChannel((*channels)[i]);
    }
    return 1;
}

}  // namespace voxdsp
