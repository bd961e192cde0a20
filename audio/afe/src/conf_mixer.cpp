/*
 * Loads the settings of mixers, channel mapping, speech enhancement and a few small gain and curve
 * modules from JSON into records, and logs them. The mixer parsers read the channel counts first,
 * since these size the matrices, delays and filter tables that follow, and they open further
 * documents named in the node for equalisers and filters. Gains are kept in two ways:
 * parseMatrixMixer stores linear factors with the inversion folded into the sign, while
 * parseMatrixMixerV2 leaves input and output gains in dB with separate invert flags. Code that
 * uses these records has to know which form it gets.
 */
#include "voxdsp/conf_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"

namespace voxdsp {
namespace {

constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kAlignment = 8;
// Upper limit that readBoost applies to both the left/right and the centre boost.
constexpr float kMaxSpeechBoostDb = 10.0f;
// Limits only how much of each filter the log shows, not what is stored.
constexpr int32_t kCoefficientsShown = 5;

double d(float value) { return static_cast<double>(value); }
// Amplitude conversion, 10^(dB/20), with 0.05 standing for 1/20: 0 dB gives 1, 20 dB gives 10 and
// -20 dB gives 0.1.
float dbToLinear(float db) { return std::pow(10.0f, 0.05f * db); }

// Callers pass the record's current value as the fallback, so a missing key keeps it. Negative
// results become 0, because these counts are used as sizes and loop limits.
int32_t readCount(const JsonNode *node, const char *key, int32_t fallback) {
    int32_t value = fallback;
    readTagInt(&value, node, key, kOpt);
    return value < 0 ? 0 : value;
}

// A matrix of rows × rowLength values, item j of row i at j + i * rowLength.
void readMatrix(const JsonNode *node, const char *key, int32_t rows, int32_t rowLength, AlignedBuffer *matrix,
                bool asInt) {
    const JsonNode *array = readTagNode(node, key, kReq);
    // The product is formed in 64 bits, since for example 50000 * 50000 = 2500000000 does not fit
    // an int32_t, and the request is then capped at INT32_MAX.
    matrix->resize(static_cast<int32_t>(std::min<int64_t>(int64_t(rows) * rowLength, INT32_MAX)), kAlignment);
    for (int32_t i = 0; i < rows; ++i) {
        // When no row node is found the inner loop is skipped, and that row's cells stay as resize
        // left them. With a row length of 4, item 2 of row 1 goes to index 6.
        const JsonNode *row = getJsonChildAt(array, i);
        for (int32_t j = 0; j < rowLength && row; ++j) {
            const JsonNode *item = getJsonChildAt(row, j);
            if (asInt) matrix->ints()[j + i * rowLength] = jsonIntValue(item);
            else (*matrix)[j + i * rowLength] = static_cast<float>(jsonDoubleValue(item));
        }
    }
}

// Crossover equalisers: one document per name, listing the biquads of all
// inputs one after the other.
int32_t readCrossovers(const AfeConfigFile &config, const JsonNode *node, int32_t frameLength, int32_t inputs,
                       int32_t samplingRate, std::vector<std::unique_ptr<ConfParametricEQ>> *crossovers) {
    const JsonNode *names = readTagNode(node, "Crossovers", kReq);
    // Overwritten on each pass, so the last listed document decides the returned count; with no
    // names it stays 0.
    int32_t biquadsPerInput = 0;
    for (const JsonNode *name = cJSON_IsArray(names) ? names->child : nullptr; name; name = name->next) {
        const char *fileName = cJSON_IsString(name) ? name->valuestring : "";
        vizivOraLog("PEQ External Config Name = %s\n", fileName);
        auto eq = std::make_unique<ConfParametricEQ>();
        // Length, channel count and rate come from the mixer and are in place before
        // parseParametricEQ sees the record.
        eq->frameLength = frameLength;
        eq->numChannels = inputs;
        eq->samplingRate = samplingRate;
        JsonConfigFile file;
        const JsonNode *root = file.parse(config.directory, fileName);
        // Without a root the record keeps these values and is still appended, so each name adds
        // exactly one entry to the list.
        if (root) parseParametricEQ(root, eq.get());
        // The document lists the biquads of all inputs together, so 8 biquads for 2 inputs are 4
        // each. The test avoids dividing by zero. This must precede the move below, which leaves
        // eq null.
        biquadsPerInput = inputs > 0 ? static_cast<int32_t>(eq->numBiquads) / inputs : 0;
        crossovers->push_back(std::move(eq));
    }
    return biquadsPerInput;
}

void dumpMixerHead(bool bypass, int32_t frameLength, int32_t rate, int32_t inputs, int32_t outputs, int32_t biquads) {
    vizivOraLog("Conf Matrix Mixer:\n");
    vizivOraLog("bypass          = %d\n", bypass ? 1 : 0);
    vizivOraLog("Frame Length    = %d\n", frameLength);
    vizivOraLog("sampling Rate   = %d\n", rate);
    vizivOraLog("Num Input Channels = %d\n", inputs);
    vizivOraLog("Num Output Channels = %d\n", outputs);
    vizivOraLog("numBiquads      = %d\n", biquads);
}

// Sized by count and not by the row itself, so the buffer has one entry per input and surplus
// items in the row are ignored.
void readIntRow(const JsonNode *row, int32_t count, AlignedBuffer *values) {
    values->resize(count, kAlignment);
    for (int32_t i = 0; i < count; ++i) values->ints()[i] = jsonIntValue(getJsonChildAt(row, i));
}

}  // namespace

// The record holds dB; the linear value is worked out only for the log. Output stops at the
// smaller of numChannels and the number of gains.
void dumpGain(const ConfGain &r) {
    vizivOraLog("bypass          = %d\n", r.bypass ? 1 : 0);
    vizivOraLog("Frame Length    = %d\n", r.frameLength);
    vizivOraLog("Num Channels    = %d\n", r.numChannels);
    for (int32_t c = 0; c < r.numChannels && c < r.gainsDb.count; ++c) {
        // A channel beyond the end of the invert array is shown as not inverted.
        bool inverted = c < r.invert.count && r.invert[c] != 0;
        vizivOraLog("Channel %d:\tGaindB:%fdB\t GainLin:%f\t invert:%s\n", c, d(r.gainsDb[c]), d(dbToLinear(r.gainsDb[c])),
                    inverted ? "true" : "false");
    }
}

// Looks use cases up in two steps: "UseCase" lists names, and each name is in turn a key of the
// same node that holds a gain matrix. Matrix i in useCaseGains belongs to the i-th name. Its size
// comes from the JSON rows, not from the two channel counts.
int parseChannelMapper(const JsonNode *node, ConfChannelMapper *r) {
    int32_t value = 0;
    if (readTagInt(&value, node, "num_input_channels", kReq)) r->numInputChannels = static_cast<uint32_t>(value);
    if (readTagInt(&value, node, "num_output_channels", kReq)) r->numOutputChannels = static_cast<uint32_t>(value);
    const JsonNode *useCases = readTagNode(node, "UseCase", kReq);
    for (const JsonNode *useCase = cJSON_IsArray(useCases) ? useCases->child : nullptr; useCase; useCase = useCase->next) {
        // The slot is added before the lookup, so a name without a usable matrix still takes its
        // position, with an empty buffer. The reference stays valid because the vector does not
        // grow again during this pass.
        r->useCaseGains.emplace_back();
        AlignedBuffer &matrix = r->useCaseGains.back();
        const JsonNode *rows = readTagNode(node, cJSON_IsString(useCase) ? useCase->valuestring : "", kReq);
        int32_t rowCount = cJSON_IsArray(rows) ? countJsonChildren(rows) : 0;
        // The first row sets the width, and the other rows are read at that same width.
        int32_t columns = rowCount > 0 ? countJsonChildren(rows->child) : 0;
        matrix.resize(rowCount * columns, kAlignment);
        // Stored column by column, with row j and column k at j + k * rowCount, unlike readMatrix,
        // which stores row by row. In a matrix of 2 rows and 3 columns, row 1 and column 2 land at
        // index 5.
        for (int32_t j = 0; j < rowCount; ++j)
            for (int32_t k = 0; k < columns; ++k)
                matrix[j + k * rowCount] = static_cast<float>(jsonDoubleValue(getJsonChildAt(getJsonChildAt(rows, j), k)));
    }
    vizivOraLog("Conf Channel Mapper:\n");
    vizivOraLog("bypass          = %d\n", r->bypass ? 1 : 0);
    vizivOraLog("Frame Length    = %d\n", r->frameLength);
    vizivOraLog("Num Input Channels = %d\n", static_cast<int>(r->numInputChannels));
    vizivOraLog("Num Output Channels = %d\n", static_cast<int>(r->numOutputChannels));
    for (size_t i = 0; i < r->useCaseGains.size(); ++i)
        for (int32_t e = 0; e < r->useCaseGains[i].count; ++e)
            vizivOraLog("Mixer Gain usecase %d: %f\n", static_cast<int>(i), d(r->useCaseGains[i][e]));
    return 1;
}

// Leaves gains ready to multiply: input and output gains are turned into linear factors, and
// inversion becomes a negative sign. MixerGains are stored as given, one row per output with one
// item per input.
int parseMatrixMixer(const AfeConfigFile &config, const JsonNode *node, ConfMatrixMixer *r) {
    r->numInputChannels = readCount(node, "num_input_channels", r->numInputChannels);
    r->numOutputChannels = readCount(node, "num_output_channels", r->numOutputChannels);
    readFloatArray(&r->inputGains, node, "InputGains", 1, kReq);
    // Converts in place, so from here on the buffer no longer holds dB and must not be converted
    // again.
    for (int32_t i = 0; i < r->inputGains.count; ++i) r->inputGains[i] = dbToLinear(r->inputGains[i]);
    vizivOraLog("Load input gains complete\n");
    r->numBiquads = readCrossovers(config, node, r->frameLength, r->numInputChannels, r->samplingRate, &r->crossovers);
    readMatrix(node, "MixerGains", r->numOutputChannels, r->numInputChannels, &r->mixerGains, false);
    // Records the shape that readMatrix just used, which is needed to find a cell at column + row
    // * mixerRowLength.
    r->mixerRowLength = r->numInputChannels;
    r->mixerRows = r->numOutputChannels;
    // Needed only during the parse, as its flags end up in the sign of outputGains.
    AlignedByteBuffer invert;
    readBoolArray(&invert, node, "OutputInvert", 1, kReq);
    readFloatArray(&r->outputGains, node, "OutputGains", 1, kReq);
    for (int32_t i = 0; i < r->outputGains.count; ++i) {
        r->outputGains[i] = dbToLinear(r->outputGains[i]);
        // The sign is applied after the conversion, because a dB value cannot express inversion: 6
        // dB gives about 1.995, inverted -1.995. Outputs without a flag stay positive.
        if (i < invert.count && invert[i]) r->outputGains[i] = -r->outputGains[i];
    }
    readIntArray(&r->outputDelays, node, "OutputDelays", 1, kReq);
    dumpMixerHead(r->bypass, r->frameLength, r->samplingRate, r->numInputChannels, r->numOutputChannels, r->numBiquads);
    for (int32_t i = 0; i < r->inputGains.count; ++i) vizivOraLog("Input Gain%d: %f\n", i, d(r->inputGains[i]));
    for (int32_t i = 0; i < r->mixerGains.count; ++i) vizivOraLog("Mixer Gain%d: %f\n", i, d(r->mixerGains[i]));
    // The delay list may be shorter than the gain list; 0 is then logged for the missing entries.
    for (int32_t i = 0; i < r->outputGains.count; ++i)
        vizivOraLog("Output Gain%d: %f\tOutput Delay:%d\n", i, d(r->outputGains[i]),
                    i < r->outputDelays.count ? r->outputDelays.ints()[i] : 0);
    return 1;
}

// Builds on the same keys as parseMatrixMixer, but splits them into gain and delay records and
// adds a delay and an optional filter for each input/output pair. Input and output gains stay in
// dB here, so dbToLinear is used only when dumpGain logs them.
int parseMatrixMixerV2(const AfeConfigFile &config, const JsonNode *node, ConfMatrixMixerV2 *r) {
    r->numInputChannels = readCount(node, "num_input_channels", r->numInputChannels);
    r->numOutputChannels = readCount(node, "num_output_channels", r->numOutputChannels);
    const int32_t inputs = r->numInputChannels;
    const int32_t outputs = r->numOutputChannels;
    r->inputGain.numChannels = inputs;
    r->inputGain.frameLength = r->frameLength;
    r->inputGain.bypass = false;
    readFloatArray(&r->inputGain.gainsDb, node, "InputGains", 1, kReq);
    // The configuration has no invert key for inputs, so this buffer is just given one entry per
    // input.
    r->inputGain.invert.resize(inputs, kAlignment);
    r->numBiquads = readCrossovers(config, node, r->frameLength, inputs, r->samplingRate, &r->crossovers);
    readMatrix(node, "MixerGains", outputs, inputs, &r->mixerGains, false);
    r->mixerRowLength = inputs;
    r->mixerRows = outputs;
    r->outputGain.numChannels = outputs;
    r->outputGain.frameLength = r->frameLength;
    readFloatArray(&r->outputGain.gainsDb, node, "OutputGains", 1, kReq);
    readBoolArray(&r->outputGain.invert, node, "OutputInvert", 1, kReq);
    r->outputDelay.numChannels = outputs;
    r->outputDelay.frameLength = r->frameLength;
    readIntArray(&r->outputDelay.delays, node, "OutputDelays", 1, kReq);
    const JsonNode *matrixDelays = readTagNode(node, "MatrixDelays", kReq);
    // Clearing before the resize gives fresh ConfDelay objects, so nothing from an earlier parse
    // remains. There is one object per output, each holding one delay per input.
    r->matrixDelays.clear();
    r->matrixDelays.resize(static_cast<size_t>(outputs));
    for (int32_t i = 0; i < outputs; ++i) {
        ConfDelay &delay = r->matrixDelays[static_cast<size_t>(i)];
        delay.numChannels = inputs;
        delay.frameLength = r->frameLength;
        readIntRow(getJsonChildAt(matrixDelays, i), inputs, &delay.delays);
    }
    r->biquads.clear();
    // One slot per pair, indexed like the mixer gains by column + row * inputs; with 3 inputs, row
    // 1 and column 2 use slot 5.
    r->biquads.resize(static_cast<size_t>(int64_t(inputs) * outputs));
    const JsonNode *filters = readTagNode(node, "BiquadFilters", kReq);
    for (int32_t row = 0; row < outputs; ++row) {
        const JsonNode *names = getJsonChildAt(filters, row);
        for (int32_t column = 0; column < inputs && names; ++column) {
            const JsonNode *name = getJsonChildAt(names, column);
            // An empty or non-string name means that this pair has no filter. Its slot stays an
            // empty buffer, which the log loop below recognises by a count of 0.
            if (!cJSON_IsString(name) || name->valuestring[0] == '\0') continue;
            vizivOraLog("Row:%d\tCol:%d\tFilename: %s\n", row, column, name->valuestring);
            // Each named filter has a document of its own, and its coefficients are read while
            // that document object is in scope.
            JsonConfigFile file;
            const JsonNode *root = file.parse(config.directory, name->valuestring);
            readFloatArray(&r->biquads[static_cast<size_t>(column + row * inputs)], root, "Coefficients", 1, kReq);
        }
    }
    dumpMixerHead(r->bypass, r->frameLength, r->samplingRate, inputs, outputs, r->numBiquads);
    vizivOraLog("Input Gain Module:\n");
    dumpGain(r->inputGain);
    vizivOraLog("MatrixDelays:\n");
    for (int32_t i = 0; i < outputs; ++i) {
        vizivOraLog("Out Channel:%d\n", i);
        dumpDelay(r->matrixDelays[static_cast<size_t>(i)]);
    }
    for (size_t b = 0; b < r->biquads.size(); ++b) {
        if (r->biquads[b].count == 0) continue;
        std::string line = "First few biquad coefficients of Biquad" + std::to_string(b) + ":\t";
        for (int32_t i = 0; i < kCoefficientsShown && i < r->biquads[b].count; ++i) {
            char text[32];
            // snprintf stays within the 32 bytes and always ends the text with a terminator; a
            // longer number is cut off in the log only.
            std::snprintf(text, sizeof text, "%f\t", d(r->biquads[b][i]));
            line += text;
        }
        vizivOraLog("%s\n", line.c_str());
    }
    vizivOraLog("MixerGains:\n");
    // Puts one output on each log line with its inputs from left to right, matching the row order
    // in which readMatrix stored the gains.
    for (int32_t row = 0; row < outputs; ++row) {
        std::string line;
        for (int32_t j = 0; j < inputs; ++j) {
            char text[32];
            std::snprintf(text, sizeof text, "%f\t", d(r->mixerGains[j + row * inputs]));
            line += text;
        }
        vizivOraLog("%s\n", line.c_str());
    }
    vizivOraLog("Output Gain Module:\n");
    dumpGain(r->outputGain);
    vizivOraLog("Output Delay:\t");
    dumpDelay(r->outputDelay);
    return 1;
}

// Keeps the three offsets in dB exactly as read; no range limit or linear conversion is applied at
// this stage.
int parseChannelRemapper(const JsonNode *node, ChannelRemapperConfig *r) {
    readTagBool(&r->m_bypassChannelRemapper, node, "Bypass", kReq);
    readTagFloat(&r->m_gainCompensationOffsetTTS_dB, node, "TTS_GainCompOffset_dB", kReq);
    readTagFloat(&r->m_gainCompensationOffsetMusicSingle_dB, node, "Music_Single_GainCompOffset_dB", kReq);
    readTagFloat(&r->m_gainCompensationOffsetMusicTuple_dB, node, "Music_Tuple_GainCompOffset_dB", kReq);
    vizivOraLog("\nChannelRemapperConfig:\n");
    vizivOraLog("m_bypassChannelRemapper                = %d\n", r->m_bypassChannelRemapper ? 1 : 0);
    vizivOraLog("m_gainCompensationOffsetTTS_dB         = %f\n", d(r->m_gainCompensationOffsetTTS_dB));
    vizivOraLog("m_gainCompensationOffsetMusicSingle_dB = %f\n", d(r->m_gainCompensationOffsetMusicSingle_dB));
    vizivOraLog("m_gainCompensationOffsetMusicTuple_dB  = %f\n", d(r->m_gainCompensationOffsetMusicTuple_dB));
    return 1;
}

namespace {

// Reads a boost in dB clamped to 0 .. 10 dB, warning when it was clamped.
void readBoost(const JsonNode *node, const char *key, float *boost) {
    // asked starts at 0, so a key that supplies nothing gives a boost of 0 dB without a warning. A
    // request of 14 is stored as 10 and one of -3 as 0, both with a warning.
    float asked = 0.0f;
    readTagFloat(&asked, node, key, kReq);
    *boost = std::min(std::max(asked, 0.0f), kMaxSpeechBoostDb);
    // An exact float comparison works here because min and max return one of their arguments
    // unchanged, so the values differ only if a limit took effect.
    if (*boost != asked)
        vizivOraLog("SpchEnhn Warning: The gain level for speech enhancement has been limited to %f instead of %f \n",
                    d(*boost), d(asked));
}

// Returns the fallback when readTagInt reports 0. Callers pass the field's present value, so a
// failed read leaves the index as it was.
uint32_t readUnsigned(const JsonNode *node, const char *key, uint32_t fallback) {
    int32_t value = 0;
    return readTagInt(&value, node, key, kReq) ? static_cast<uint32_t>(value) : fallback;
}

}  // namespace

// The stream format comes from the caller, not from the JSON, and is copied into both the
// enhancement record and its default equaliser. Left and right have separate channel indices but
// share one boost.
int parseSpeechEnhancement(const AfeConfigFile &config, const JsonNode *node, SpeechEnhancementConfig *r,
                           int32_t numChannels, int32_t frameLength, int32_t samplingRate) {
    r->m_centerChannelAvailable = false;
    r->m_numChannels = numChannels;
    r->m_playbackframeLength = frameLength;
    r->m_samplingRate = samplingRate;
    // These fields are filled before readParametricEq receives the record, so the equaliser's
    // format is already known when its settings are read.
    r->defaultEq.frameLength = frameLength;
    r->defaultEq.numChannels = numChannels;
    r->defaultEq.samplingRate = samplingRate;
    r->defaultEq.bypass = false;
    r->defaultEq.commonCoefficients = true;
    readParametricEq(config, node, &r->defaultEq);
    r->m_spchEnhnLeftChannelIdx = readUnsigned(node, "LeftChannelIdx", r->m_spchEnhnLeftChannelIdx);
    r->m_spchEnhnRightChannelIdx = readUnsigned(node, "RightChannelIdx", r->m_spchEnhnRightChannelIdx);
    readBoost(node, "LeftRightChannelBoost_dB", &r->m_spchEnhnLeftRightContentBoost_dB);
    readTagBool(&r->m_centerChannelAvailable, node, "CenterChannelAvailable", kReq);
    // The centre keys are required only when a centre channel is declared. Without one, both
    // centre fields keep their earlier values and the log leaves them out.
    if (r->m_centerChannelAvailable) {
        r->m_spchEnhnCenterChannelIdx = readUnsigned(node, "CenterChannelIdx", r->m_spchEnhnCenterChannelIdx);
        readBoost(node, "CenterChannelBoost_dB", &r->m_spchEnhnCtrContentBoost_dB);
    }
    vizivOraLog("\nSpchEnhn: SpeechEnhancementConfig\n");
    vizivOraLog("SpchEnhn: m_spchEnhnLeftRightContentBoost_dB -> %f", d(r->m_spchEnhnLeftRightContentBoost_dB));
    vizivOraLog("SpchEnhn: m_spchEnhnLeftChannelIdx           -> %d", static_cast<int>(r->m_spchEnhnLeftChannelIdx));
    vizivOraLog("SpchEnhn: m_spchEnhnRightChannelIdx          -> %d", static_cast<int>(r->m_spchEnhnRightChannelIdx));
    vizivOraLog("SpchEnhn: m_centerChannelAvailable           -> %d", r->m_centerChannelAvailable ? 1 : 0);
    if (r->m_centerChannelAvailable) {
        vizivOraLog("SpchEnhn: m_spchEnhnCtrContentBoost_dB       -> %f", d(r->m_spchEnhnCtrContentBoost_dB));
        vizivOraLog("SpchEnhn: m_spchEnhnCenterChannelIdx         -> %d", static_cast<int>(r->m_spchEnhnCenterChannelIdx));
    }
    vizivOraLog("SpchEnhn: m_numChannels                      -> %d", r->m_numChannels);
    vizivOraLog("SpchEnhn: m_playbackframeLength              -> %d", r->m_playbackframeLength);
    vizivOraLog("SpchEnhn: m_samplingRate                     -> %d", r->m_samplingRate);
    vizivOraLog("\nSpchEnhn: SpeechEnhancementDefaultEQDump\n");
    printParametricEQ(r->defaultEq);
    return 1;
}

// Reads one named curve as two arrays paired by position, inputs[i] with outputs[i]. A null curve
// makes the call do nothing.
void parseInterpolationCurve(const JsonNode *node, const char *name, ConfInterpolationCurve *curve) {
    if (!curve) return;
    const JsonNode *member = readTagNode(node, name, kReq);
    std::string type;
    // Matching is exact and case-sensitive. An absent or unknown type leaves curve->type as the
    // caller had it.
    if (readTagStdString(&type, member, "interpolation type", kReq)) {
        if (type == "step") curve->type = kInterpolationStep;
        else if (type == "linear") curve->type = kInterpolationLinear;
        else if (type == "hermite") curve->type = kInterpolationHermite;
    }
    readFloatArray(&curve->inputs, member, "inputs", 1, kReq);
    readFloatArray(&curve->outputs, member, "outputs", 1, kReq);
    // The point count follows the outputs array, so inputs needs at least as many entries for each
    // point to have a pair.
    curve->numPoints = curve->outputs.count;
}

// The threshold update is optional. Without it the function returns 1 and does not touch
// levelToThreshold, so callers must not take the result as a sign that a curve exists.
int parseBatteryLevelHandler(const JsonNode *node, ConfBatteryLevelHandler *r) {
    vizivOraLog("parseConfigBatteryLevelHandler\n");
    const JsonNode *update = readTagNode(node, "Playback FBL Threshold Update", kOpt);
    if (!update) return 1;
    // A new curve is allocated on each parse instead of changing the old one, so other holders of
    // the earlier shared pointer keep their curve unchanged.
    r->levelToThreshold = std::make_shared<ConfInterpolationCurve>();
    parseInterpolationCurve(update, "Level to Thresh Curve", r->levelToThreshold.get());
    return 1;
}

// The log line reads *value whether or not the key was found, so the caller has to initialise it
// first.
int parseCrossoverRamp(const JsonNode *node, float *value) {
    readTagFloat(value, node, "Linear Ramp Factor", kReq);
    vizivOraLog("Crossover GainLinearK = %f dB \n", d(*value));
    return 1;
}

// Stores the trim in dB as read and leaves the linear conversion to its user. As above, *gainDb
// needs a value before the call.
int parseOutputTrim(const JsonNode *node, float *gainDb) {
    readTagFloat(gainDb, node, "GaindB", kReq);
    vizivOraLog("Output Trim Gain = %f dB \n", d(*gainDb));
    return 1;
}

}  // namespace voxdsp
