// Arbitrary JSON handed to the record readers whose storage grows only with
// the input: each member of the document is read as every such block, and
// mode tuning is applied to it and removed again.
#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp/conf_arbitration.h"
#include "voxdsp/conf_driver_correction.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/json_mode_config.h"

using namespace voxdsp;

namespace {

// Each target is a fresh local and its result is dropped, so no values carry over between calls
// except through the node itself, which later readers and later calls see again.
void readAsEveryBlock(const AfeConfigFile &config, JsonNode *node) {
    ConfSNRBeamSelector selector;
    readSnrBeamSelector(node, &selector, 4);
    ConfReferenceBeamSelector reference;
    readReferenceBeamSelector(node, &reference, 4);
    ConfGroupBeamMerger groups;
    readGroupBeamMerger(node, &groups);
    ConfSBCanceler canceller;
    readGenericCanceller(node, &canceller);
    ConfSBAEC aec;
    ConfDFTFilterBank bank;
    bank.m_fftLen = 256;
    readSbAec(config, 2, 2, 16000, bank, node, &aec);
    NoiseReductorConfig noise;
    readNoiseReductor(node, &noise, nullptr);
    AfrConfig afr;
    readAfr(node, &afr);
    GainRampUpConfig ramp;
    readGainRampUp(node, &ramp);
    ConfMBCL mbcl;
    parseMBCLConfig(node, &mbcl);
    ConfGenericMBC generic;
    parseGenericMBC(node, &generic);
    ConfMBLimiter limiter;
    parseMBLimiter(node, &limiter);
    ConfLimiterV2 limiterV2;
    parseLimiterV2(node, &limiterV2);
    ConfChannelMapper mapper;
    parseChannelMapper(node, &mapper);
    ConfDeviceArbitration arbitration;
    parseDeviceArbitration(node, &arbitration);
    ConfAECARAUtilsV2 utils;
    parseAECARAUtilsV2(node, &utils);
    ConfVELMDriverCorrectionChannel driver;
    parseDriverCorrectionChannel(node, &driver);
    ConfParametricEQ eq;
    // The parser runs only when the list holds at least as many entries as the declared count: 3
    // definitions with NumBiquads 3 are read, with NumBiquads 5 they are skipped.
    if (countJsonChildren(readTagNode(node, "Biquad Definitions", 0)) >= jsonIntValue(readTagNode(node, "NumBiquads", 0)))
        parseParametricEQ(node, &eq);
    std::vector<int32_t> modes;
    std::vector<float> settings;
    parseThrottlingLimiterSettings(node, &modes, &settings);
    JSONModeConfig modeConfig;
    // The inner call runs first and its result tells the outer one what to remove, so each of the
    // six modes is undone before the next is applied.
    for (int32_t mode = -1; mode <= 4; ++mode) modeConfig.removeModeTuning(node, modeConfig.applyModeTuning(node, mode));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The input is const and has no terminator; the copy supplies both a writable buffer and a
    // closing zero, even when size is 0.
    std::string text(reinterpret_cast<const char *>(data), size);
    minifyJsonText(&text[0]);
    JsonNode *root = parseJsonText(text.c_str());
    if (!root) return 0;
    AfeConfigFile config;
    readAsEveryBlock(config, root);
    // Only direct members are visited: {"a":{},"b":1} gives three passes, the root, a and b.
    for (JsonNode *member = root->child; member; member = member->next) readAsEveryBlock(config, member);
    freeJsonTree(root);
    return 0;
}
