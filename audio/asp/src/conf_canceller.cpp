/*
 * Turns JSON nodes into the configuration records of echo, noise and beam cancellers, logging most
 * of them as they are filled. The common path writes defaults into a canceller, overlays the keys
 * of its node, then adds counts and rates that come from the caller and the filter bank. The AEC,
 * AIC and ABF readers share that path, and the serial and RRC readers nest whole AEC records
 * inside their own. Order matters: defaults precede keys, counts precede the tables they size, and
 * the beam former is read before the cancellers that take their input count from it. Only the AIC
 * and ABF readers can return 0.
 */
#include "voxdsp/conf_canceller.h"

#include <cstdio>
#include <string>

#include "record_print.h"

namespace voxdsp {
namespace {

// Passed on as the last argument of the readTag calls. No reader in this file branches on it, so
// the flag has an effect only inside those helpers.
constexpr int kReq = 1;
constexpr int kOpt = 0;
// Handed to AlignedBuffer::resize for the int tables that are built here element by element.
constexpr size_t kTableAlignment = 8;

const char *boolText(bool value) { return value ? "true" : "false"; }

// Names are left-aligned in 22 columns so that the equals signs line up. A longer name is not cut:
// m_ord2toOrd1RatioPercent has 24 characters and pushes its sign two columns to the right.
void textField(const char *indent, const char *name, const char *value) {
    vizivOraLog("%s%-22s = %s\n", indent, name, value);
}
void intField(const char *indent, const char *name, int32_t value) { vizivOraLog("%s%-22s = %d\n", indent, name, value); }
// Fifteen decimals show the stored float rather than the number typed in the JSON: 0.1 comes out
// as 0.100000001490116.
void floatField(const char *indent, const char *name, float value) {
    vizivOraLog("%s%-22s = %0.15f\n", indent, name, static_cast<double>(value));
}

// "%d " per item of an int buffer, then the line end.
void traceInts(const AlignedBuffer &buffer) {
    // The line is collected first so that the whole buffer goes out in one log call. An empty
    // buffer logs just the newline.
    std::string line;
    for (int32_t i = 0; i < buffer.count; ++i) line += std::to_string(buffer.ints()[i]) + " ";
    vizivOraLog("%s\n", line.c_str());
}

// Maps a name to its enum value by an exact, case-sensitive comparison. A null or unknown name
// gives SS_DISABLED without a log line of its own, so a caller can't tell it from an explicit
// "SS_DISABLED".
int32_t stepSizeTypeOf(const char *name) {
    static const struct {
        const char *name;
        StepSizeType type;
    } kTypes[] = {{"SS_DISABLED", SS_DISABLED}, {"SS_AEC_ORIGINAL", SS_AEC_ORIGINAL}, {"SS_ABF_ORIGINAL", SS_ABF_ORIGINAL}};
    // The null test has to come before the std::string is built, because constructing one from a
    // null pointer is undefined.
    for (const auto &entry : kTypes)
        if (name && std::string(name) == entry.name) return entry.type;
    return SS_DISABLED;
}

// Must run before any key is read into the record, since it would overwrite what was read. It does
// not touch m_taiLen, m_maxStepSize, divFactorThd, regFactorScale, m_smFactRefPwr, smFactStat,
// stepSizeType or inputReferences, so those keep what the record held until their own reads.
void setCancellerDefaults(ConfSBCanceler *r) {
    r->enable = true;
    r->m_nRefsPerInput = 2;
    r->numRefsRoundRobin = -1;
    r->reserved1 = 1;
    r->m_adaptBandLoHz = 0;
    r->m_adaptBandHiHz = 8000;
    r->m_leakyFactor = 1.0f;
    r->subDuplexMode = false;
    r->subDuplexSBstart = 4;
    r->subDuplexSBstop = 110;
    r->subDuplexNumVads = 10;
    r->subDuplexNoiseClsfrVAD = 5;
    r->subDuplexAttenuationDelay = 0;
    r->subDuplexVadMinNoiseReduction = 0.1f;
    r->subDuplexGainAttack = 0.0156f;
    r->subDuplexMinimumAttenuation = 0.0f;
    r->subDuplexMinimumAttnThresh = 0.1f;
    r->subDuplexVadEnvAttack = 0.25f;
    r->subDuplexVadEnvDecay = 0.015625f;
    r->subDuplexVadEnvFastDecay = 0.9f;
    r->subDuplexVadEnvCountLim = 20;
    r->subDuplexVadFlrAttack = 3.05e-5f;
    r->subDuplexVadFlrDecay = 0.025f;
    r->subDuplexVadFlrFastAttack = 0.00781f;
    r->subDuplexVadFlrCountLim = 1250;
    r->subDuplexVadFlrMinDelta = 8.0f;
    r->subDuplexVadInitialNoiseLevel = 0.001f;
    r->subDuplexVadMinNoiseLevel = 0.001f;
    r->subDuplexVadFlrMstatLength = 1000;
    r->subDuplexVadFlrMstatSubFrms = 2;
    r->m_stepSizeRednScale = 1.0f;
    r->m_bandBasedTailLen = false;
    r->m_bandBasedStepSize = false;
}

// The keys sit directly in the canceller's node, not in a nested object, and each is spelled like
// its field. All of them are read even when subDuplexMode is false. Each field also has a default
// in setCancellerDefaults, so a new optional one needs a line in both places.
void readSubDuplex(const JsonNode *node, ConfSBCanceler *r) {
    readTagBool(&r->subDuplexMode, node, "subDuplexMode", kOpt);
    readTagInt(&r->subDuplexSBstart, node, "subDuplexSBstart", kOpt);
    readTagInt(&r->subDuplexSBstop, node, "subDuplexSBstop", kOpt);
    readTagInt(&r->subDuplexNumVads, node, "subDuplexNumVads", kOpt);
    readTagInt(&r->subDuplexNoiseClsfrVAD, node, "subDuplexNoiseClsfrVAD", kOpt);
    readTagInt(&r->subDuplexAttenuationDelay, node, "subDuplexAttenuationDelay", kOpt);
    readTagFloat(&r->subDuplexGainAttack, node, "subDuplexGainAttack", kOpt);
    readTagFloat(&r->subDuplexMinimumAttenuation, node, "subDuplexMinimumAttenuation", kOpt);
    readTagFloat(&r->subDuplexMinimumAttnThresh, node, "subDuplexMinimumAttnThresh", kOpt);
    readTagFloat(&r->subDuplexVadEnvAttack, node, "subDuplexVadEnvAttack", kOpt);
    readTagFloat(&r->subDuplexVadEnvDecay, node, "subDuplexVadEnvDecay", kOpt);
    readTagFloat(&r->subDuplexVadEnvFastDecay, node, "subDuplexVadEnvFastDecay", kOpt);
    readTagInt(&r->subDuplexVadEnvCountLim, node, "subDuplexVadEnvCountLim", kOpt);
    readTagFloat(&r->subDuplexVadFlrAttack, node, "subDuplexVadFlrAttack", kOpt);
    readTagFloat(&r->subDuplexVadFlrDecay, node, "subDuplexVadFlrDecay", kOpt);
    readTagFloat(&r->subDuplexVadFlrFastAttack, node, "subDuplexVadFlrFastAttack", kOpt);
    readTagInt(&r->subDuplexVadFlrCountLim, node, "subDuplexVadFlrCountLim", kOpt);
    readTagFloat(&r->subDuplexVadFlrMinDelta, node, "subDuplexVadFlrMinDelta", kOpt);
    readTagFloat(&r->subDuplexVadInitialNoiseLevel, node, "subDuplexVadInitialNoiseLevel", kOpt);
    readTagFloat(&r->subDuplexVadMinNoiseLevel, node, "subDuplexVadMinNoiseLevel", kOpt);
    readTagFloat(&r->subDuplexVadMinNoiseReduction, node, "subDuplexVadMinNoiseReduction", kOpt);
    readTagInt(&r->subDuplexVadFlrMstatLength, node, "subDuplexVadFlrMstatLength", kOpt);
    readTagInt(&r->subDuplexVadFlrMstatSubFrms, node, "subDuplexVadFlrMstatSubFrms", kOpt);
}

// A missing key is logged but does not stop the parse. The field is assigned in either case, so a
// value from before the call never survives.
void readStepSizeType(const JsonNode *node, ConfSBCanceler *r) {
    bool found = false;
    const char *name = getMemberString(node, "stepSizeType", &found);
    if (!found) vizivOraLog("getString for %s on node %s failed!", "stepSizeType", jsonNodeName(node));
    r->stepSizeType = stepSizeTypeOf(name);
    // The name may be null here when the key was not found, and printing a null pointer with %s is
    // undefined, hence the substitute text.
    vizivOraLog("-------------------------------------------------------------- %s -> %d "
                "---------------------------------------------\n",
                name ? name : "", r->stepSizeType);
}

// Expects an array of arrays, one inner array per input, and turns each into its own int buffer.
// For [[0,1],[2]] the record ends up with two buffers, {0,1} and {2}. Each outer entry pushes
// exactly one buffer, so the position in inputReferences equals the position in the JSON.
void readInputReferences(const JsonNode *node, ConfSBCanceler *r) {
    const JsonNode *info = readTagNode(node, "Input-References Info", kOpt);
    // cJSON_IsArray is false for a null node too, so an absent key and a value of another type
    // both end here. The return comes before the clear below, which leaves any earlier lists in
    // place.
    if (!cJSON_IsArray(info)) {
        vizivOraLog("no input ref info array (AEC)\n");
        return;
    }
    vizivOraLog("input ref info ArraySize = %d\n", countJsonChildren(info));
    r->inputReferences.clear();
    for (const JsonNode *input = info->child; input; input = input->next) {
        AlignedBuffer indexes;
        indexes.resize(countJsonChildren(input), kTableAlignment);
        int32_t i = 0;
        // Bounded by the list as well as by the buffer, so a write can't run past the size that
        // was allocated from the child count.
        for (const JsonNode *item = input->child; item && i < indexes.count; item = item->next)
            indexes.ints()[i++] = jsonIntValue(item);
        // Has to come before the move below, after which the contents of the local buffer can no
        // longer be relied on.
        traceInts(indexes);
        r->inputReferences.push_back(std::move(indexes));
    }
}

}  // namespace

// Clearing first makes every element a freshly constructed one; a plain resize would keep old
// cancellers with their old values. A negative count is taken as 0, because converting -1 to
// size_t would ask for the largest possible size.
void resizeCancellerList(std::vector<ConfSBCanceler> *list, int32_t count) {
    list->clear();
    list->resize(static_cast<size_t>(count < 0 ? 0 : count));
}

// Fills one canceller from one node. The AEC and ABF readers pass their own node, so the
// canceller's keys lie beside the block's keys there, while the AIC reader passes each entry of
// its canceller list. The return value is 1 whatever the node holds.
int readGenericCanceller(const JsonNode *node, ConfSBCanceler *r) {
    vizivOraLog("---- Parse generic canceler\n");
    setCancellerDefaults(r);
    readTagBool(&r->enable, node, "Enable", kOpt);
    readTagInt(&r->m_nRefsPerInput, node, "Num Refs Per Input", kOpt);
    readTagInt(&r->numRefsRoundRobin, node, "Num Refs Round Robin", kOpt);
    readTagInt(&r->m_adaptBandLoHz, node, "adaptBandLoHz", kOpt);
    readTagInt(&r->m_adaptBandHiHz, node, "adaptBandHiHz", kOpt);
    readTagFloat(&r->m_leakyFactor, node, "leakyFactor", kOpt);
    // Unlike the keys above, this one and MaxStepSize have no default in setCancellerDefaults. The
    // AEC reader looks up the same TailLen key again for its own record, so block and canceller
    // hold separate copies.
    readTagInt(&r->m_taiLen, node, "TailLen", kReq);
    readTagFloat(&r->m_maxStepSize, node, "MaxStepSize", kReq);
    readTagFloat(&r->m_stepSizeRednScale, node, "stepSizeRednScale", kOpt);
    readTagBool(&r->m_bandBasedTailLen, node, "bandBasedTailLen", kOpt);
    readTagBool(&r->m_bandBasedStepSize, node, "bandBasedStepSize", kOpt);
    readTagFloat(&r->divFactorThd, node, "DivFactorThd", kReq);
    readTagFloat(&r->regFactorScale, node, "RegFactorScale", kReq);
    readTagFloat(&r->m_smFactRefPwr, node, "RefPowSmoothK", kOpt);
    readTagFloat(&r->smFactStat, node, "smFactStat", kOpt);
    readSubDuplex(node, r);
    readStepSizeType(node, r);
    readInputReferences(node, r);
    return 1;
}

// Logs the part that the AEC, AIC and ABF records have in common, then a selection of each
// canceller's fields. The enable flag, the sub-duplex settings and the input references are left
// out; the step size type and the references are logged while they are parsed instead.
void printGenericCanceller(const ConfSBGenericCanceller &r) {
    print::header("ConfSBGenericCanceller:\n");
    intField("", "m_nBands", r.m_nBands);
    intField("", "m_nInputs", r.m_nInputs);
    intField("", "m_nInputsToAdapt", r.m_nInputsToAdapt);
    intField("", "m_nRefs", r.m_nRefs);
    intField("", "m_samplingRate", r.m_samplingRate);
    intField("", "m_deciRate", r.m_deciRate);
    floatField("", "m_refSigEnThresh", r.m_refSigEnThresh);
    intField("", "m_adaptBandLoHz", r.m_adaptBandLoHz);
    intField("", "m_adaptBandHiHz", r.m_adaptBandHiHz);
    intField("", "m_taiLen", r.m_taiLen);
    textField("", "m_bandBasedTailLen", boolText(r.m_bandBasedTailLen));
    textField("", "m_bandBasedStepSize", boolText(r.m_bandBasedStepSize));
    floatField("", "m_maxStepSize", r.m_maxStepSize);
    floatField("", "m_stepSizeRednScale", r.m_stepSizeRednScale);
    floatField("", "m_leakyFactor", r.m_leakyFactor);
    for (size_t i = 0; i < r.cancellers.size(); ++i) {
        const ConfSBCanceler &c = r.cancellers[i];
        vizivOraLog("ConfSBCanceler #%d:\n", static_cast<int>(i));
        intField("    ", "m_nRefsPerInput", c.m_nRefsPerInput);
        intField("    ", "m_adaptBandLoHz", c.m_adaptBandLoHz);
        intField("    ", "m_adaptBandHiHz", c.m_adaptBandHiHz);
        intField("    ", "m_taiLen", c.m_taiLen);
        textField("    ", "m_bandBasedTailLen", boolText(c.m_bandBasedTailLen));
        textField("    ", "m_bandBasedStepSize", boolText(c.m_bandBasedStepSize));
        floatField("    ", "m_maxStepSize", c.m_maxStepSize);
        floatField("    ", "m_stepSizeRednScale", c.m_stepSizeRednScale);
        floatField("    ", "m_leakyFactor", c.m_leakyFactor);
        floatField("    ", "m_smFactRefPwr", c.m_smFactRefPwr);
    }
}

// Reads the optional list of adapted inputs and then logs the whole record. The block readers call
// this before they set their counts, so this first dump shows what the record held on entry, and a
// second dump follows at the end of each of them.
int readAdaptedInputs(const JsonNode *node, ConfSBGenericCanceller *r) {
    const JsonNode *indexes = readTagNode(node, "Adapted Inputs Indexes", kOpt);
    // When the key is absent or is not an array, adaptedInputs keeps its earlier content.
    if (cJSON_IsArray(indexes)) {
        vizivOraLog("nAdaptedInputs = %d\n", countJsonChildren(indexes));
        readIntArray(&r->adaptedInputs, node, "Adapted Inputs Indexes", 1, kOpt);
        traceInts(r->adaptedInputs);
    }
    printGenericCanceller(*r);
    return 1;
}

// Logs the shared part first and the AEC's own fields after it. readSbAec calls this at its end,
// and the serial and RRC readers call it again for their nested records, so the same block can
// appear in the log more than once.
void printSbAec(const ConfSBAEC &r) {
    printGenericCanceller(r);
    print::header("ConfSBAEC:\n");
    textField("", "m_bypass", boolText(r.m_bypass));
    floatField("", "m_stepSizeErrorScale", r.m_stepSizeErrorScale);
    textField("", "m_enableVSS", boolText(r.m_enableVSS));
    intField("", "m_ord2toOrd1RatioPercent", r.m_ord2toOrd1RatioPercent);
    // This field is an int, 0 or 1 once readSbAec has run. The ABF record keeps its round-robin
    // flag as a bool and prints it as text.
    intField("", "m_enableRoundRobin", r.m_enableRoundRobin);
    intField("", "numRefsRoundRobin", r.numRefsRoundRobin);
    textField("", "m_enableRvss", boolText(r.m_enableRvss));
    floatField("", "m_rvssDeltaMin", r.m_rvssDeltaMin);
    floatField("", "m_rvssDeltaInit", r.m_rvssDeltaInit);
    floatField("", "m_rvssTimeConstSec", r.m_rvssTimeConstSec);
}

// Builds an AEC with exactly one canceller, both filled from the same node. Input and reference
// counts come from the caller, not from the JSON: the serial reader passes the lengths of its
// index lists, and the RRC reader passes 1 and 1.
int readSbAec(const AfeConfigFile &, int32_t numInputs, int32_t numRefs, int32_t samplingRate,
              const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSBAEC *r) {
    readAdaptedInputs(node, r);
    // The list must have its one element before the next line takes a reference to element 0.
    resizeCancellerList(&r->cancellers, 1);
    readGenericCanceller(node, &r->cancellers[0]);
    readTagBool(&r->m_bypass, node, "bypass", kOpt);
    readTagFloat(&r->m_stepSizeErrorScale, node, "stepSizeErrorScale", kReq);
    readTagFloat(&r->m_refSigEnThresh, node, "RefSigEnThresh", kReq);
    readTagBool(&r->m_enableRvss, node, "Enable RVSS", kOpt);
    readTagFloat(&r->m_rvssDeltaMin, node, "RVSS Delta Min", kOpt);
    readTagFloat(&r->m_rvssDeltaInit, node, "RVSS Delta Init", kOpt);
    readTagFloat(&r->m_rvssTimeConstSec, node, "RVSS Time Constant (sec)", kOpt);
    readTagBool(&r->m_enableVSS, node, "Enable VSS", kReq);
    readTagInt(&r->m_ord2toOrd1RatioPercent, node, "Ord2 to Ord1 ratio Percent", kReq);
    // The block's own tail length, separate from the canceller's. readRrcAec takes its
    // firstTailLength from this copy.
    readTagInt(&r->m_taiLen, node, "TailLen", kReq);
    r->m_nInputs = numInputs;
    // Every input is adapted here, so both counts are equal. The AIC and ABF readers read this
    // count from "Num Beams" instead.
    r->m_nInputsToAdapt = numInputs;
    r->m_nRefs = numRefs;
    r->refsPerInput = numRefs;
    r->m_samplingRate = samplingRate;
    r->m_deciRate = filterBank.m_deciRate;
    // Half the FFT length by integer division, so 512 gives 256 bands. The other readers that
    // store a band count derive it in the same way, and they must agree with the filter bank.
    r->m_nBands = filterBank.m_fftLen / 2;
    r->m_enableRoundRobin = 0;
    // The record's field is an int while readTagBool writes a bool, so the value passes through a
    // local. With the field zeroed above and the local starting as false, the result is 0 unless a
    // true value was read.
    bool roundRobin = false;
    if (readTagBool(&roundRobin, node, "Enable RoundRobin", kOpt)) r->m_enableRoundRobin = roundRobin ? 1 : 0;
    readTagInt(&r->numRefsRoundRobin, node, "Num Refs Round Robin", kOpt);
    printSbAec(*r);
    return 1;
}

// Stores the number as it stands in the JSON, without limiting it to 0 or 1.
int readMotionInfo(const JsonNode *node, ConfMotionInfo *r) {
    readTagInt(&r->m_compensationen, node, "MotioncompEn", kReq);
    print::header("ConfMotionInfo\n");
    vizivOraLog("m_compensationen               = %d\n", r->m_compensationen);
    return 1;
}

// Takes its microphone and reference counts from the caller and the FFT length from the filter
// bank, then reads the rest as required keys. It stores the full FFT length, not the halved band
// count that the AEC reader keeps. No defaults are set, no ranges are checked and nothing is
// logged in this function.
int readAecV2(const AfeConfigFile &, int32_t numMics, int32_t numRefs, int32_t, const ConfDFTFilterBank &filterBank,
              const JsonNode *node, ConfAecV2 *r) {
    r->numMics = numMics;
    r->numRefs = numRefs;
    r->fftLen = filterBank.m_fftLen;
    readTagInt(&r->tailLength, node, "AEC_V2 Tail length", kReq);
    readTagFloat(&r->errStartFreq, node, "AEC_V2 Start Freq for Err", kReq);
    readTagFloat(&r->errStopFreq, node, "AEC_V2 Stop Freq for Err", kReq);
    readTagInt(&r->activeRefsInternal, node, "AEC_V2 Active num ref channels INT", kReq);
    readTagInt(&r->activeRefsNoPlayback, node, "AEC_V2 Active num ref channels NOPLAY", kReq);
    readTagInt(&r->activeRefsLineout, node, "AEC_V2 Active num ref channels LINEOUT", kReq);
    readTagInt(&r->activeRefsOxa, node, "AEC_V2 Active num ref channels OXA", kReq);
    readTagInt(&r->activeRefsBluetooth, node, "AEC_V2 Active num ref channels BT", kReq);
    return 1;
}

// The count decides the length of the buffer, not the array: with a count of 3, [4,5,6,7] gives 4,
// 5, 6 and the last entry is dropped. A negative count gives an empty buffer.
int readIntArrayN(const JsonNode *node, const char *key, AlignedBuffer *buffer, int32_t count) {
    const JsonNode *array = readTagNode(node, key, kReq);
    buffer->resize(count < 0 ? 0 : count, kTableAlignment);
    // Runs to the buffer's own count, which already reflects the clamp of a negative argument.
    for (int32_t i = 0; i < buffer->count; ++i) buffer->ints()[i] = jsonIntValue(getJsonChildAt(array, i));
    return 1;
}

// Works in two stages. The scalar keys come first, among them the merge and reference counts of
// each route, and those counts then set the dimensions of the index lists and matrices read at the
// end.
int readAraV2(const AfeConfigFile &, int32_t numBeams, int32_t, const ConfDFTFilterBank &filterBank,
              const JsonNode *node, ConfAraV2 *r) {
    r->numBeams = numBeams;
    readTagInt(&r->mergeInternal, node, "ARA_V2 Num beams to merge INT", kReq);
    readTagInt(&r->mergeNoPlayback, node, "ARA_V2 Num beams to merge NoPlay", kReq);
    readTagInt(&r->mergeOxa, node, "ARA_V2 Num beams to merge OXA", kReq);
    readTagInt(&r->mergeLineout, node, "ARA_V2 Num beams to merge Lineout", kReq);
    readTagInt(&r->mergeBluetooth, node, "ARA_V2 Num beams to merge BT", kReq);
    readTagInt(&r->maxRefBeams, node, "ARA_V2 Max num of reference beams", kReq);
    readTagInt(&r->refsInternal, node, "ARA_V2 Num of reference beams INT", kReq);
    readTagInt(&r->refsNoPlayback, node, "ARA_V2 Num of reference beams NOPLAY", kReq);
    readTagInt(&r->refsOxa, node, "ARA_V2 Num of reference beams OXA", kReq);
    readTagInt(&r->refsLineout, node, "ARA_V2 Num of reference beams LINEOUT", kReq);
    readTagInt(&r->refsBluetooth, node, "ARA_V2 Num of reference beams BT", kReq);
    r->fftLen = filterBank.m_fftLen;
    readTagFloat(&r->errStartFreq, node, "ARA_V2 Start freq Err", kReq);
    readTagFloat(&r->errStopFreq, node, "ARA_V2 Stop freq Err", kReq);
    readTagInt(&r->maxTailLength, node, "ARA_V2 Max tail length", kReq);
    readTagInt(&r->tailInternal, node, "ARA_V2 Tail length INT", kReq);
    readTagInt(&r->tailNoPlayback, node, "ARA_V2 Tail length NOPLAY", kReq);
    readTagInt(&r->tailLineout, node, "ARA_V2 Tail length LINEOUT", kReq);
    readTagInt(&r->tailOxa, node, "ARA_V2 Tail length OXA", kReq);
    readTagInt(&r->tailBluetooth, node, "ARA_V2 Tail length BT", kReq);
    // The row number is the route index used in mergeIndexes and targetToRef: INT, NoPlayback,
    // Lineout, OXA, BT. Reordering rows would move each table to another slot. The counts are
    // copied when this table is built, so it has to stay below the reads that fill them.
    const struct {
        const char *indexes;
        const char *matrix;
        int32_t merge;
        int32_t refs;
    } routes[kAraRoutes] = {
        {"ARA_V2 Beam Merge Indices INT", "ARA_V2 Target to Ref Beams INT", r->mergeInternal, r->refsInternal},
        {"ARA_V2 Beam Merge Indices NoPlayback", "ARA_V2 Target to Ref Beams NoPlayback", r->mergeNoPlayback,
         r->refsNoPlayback},
        {"ARA_V2 Beam Merge Indices Lineout", "ARA_V2 Target to Ref Beams Lineout", r->mergeLineout, r->refsLineout},
        {"ARA_V2 Beam Merge Indices OXA", "ARA_V2 Target to Ref Beams OXA", r->mergeOxa, r->refsOxa},
        {"ARA_V2 Beam Merge Indices BT", "ARA_V2 Target to Ref Beams BT", r->mergeBluetooth, r->refsBluetooth},
    };
    for (int route = 0; route < kAraRoutes; ++route)
        readIntArrayN(node, routes[route].indexes, &r->mergeIndexes[route], routes[route].merge);
    // The dimensions are the route's merge count followed by its reference count. A route that
    // merges 2 beams and has 3 reference beams asks for a 2 by 3 matrix.
    for (int route = 0; route < kAraRoutes; ++route)
        readIntMatrix(node, routes[route].matrix, &r->targetToRef[route], routes[route].merge, routes[route].refs);
    return 1;
}

// Reads the shared microphone list, then one AEC per stage together with its own reference list.
// Each stage sees as many inputs as the microphone list has entries and as many references as its
// own list has; the totals from the caller are only stored and logged.
int readSerialAec(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
                  const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfSerialAEC *r) {
    r->totalMics = numMics;
    r->totalRefs = numRefs;
    r->numAecs = 0;
    readTagInt(&r->numAecs, node, "NumAECs", kReq);
    // A negative number would turn into a huge size in the resize below. Zero gives a record
    // without stages.
    if (r->numAecs < 0) r->numAecs = 0;
    r->nBands = filterBank.m_fftLen / 2;
    vizivOraLog("Serial AEC: Num AECs = %d\n", r->numAecs);
    vizivOraLog("Serial AEC: Num Bands = %d\n", r->nBands);
    readIntArray(&r->micIndexes, node, "MicIndices", 1, kOpt);
    vizivOraLog("Serial AEC: Num Mics = %d, Total Mics: %d\n", r->micIndexes.count, numMics);
    for (int32_t i = 0; i < r->micIndexes.count; ++i)
        vizivOraLog("Serial AEC: Mic Channel%d, Mic Index:%d\n", i, r->micIndexes.ints()[i]);
    const JsonNode *configs = readTagNode(node, "AECConfigs", kOpt);
    // Both numbers are logged because they may differ. NumAECs drives the loop, so surplus
    // configurations are not read.
    vizivOraLog("Serial AEC: NumAECs: %d \t NumAECConfigs:%d\n", r->numAecs, countJsonChildren(configs));
    r->aecs.clear();
    r->refIndexes.clear();
    // Sized in full before the loop, so the reference taken to an element in each pass is not
    // invalidated by growth of the vector.
    r->refIndexes.resize(static_cast<size_t>(r->numAecs));
    for (int32_t i = 0; i < r->numAecs; ++i) {
        const JsonNode *item = getJsonChildAt(configs, i);
        AlignedBuffer &refs = r->refIndexes[static_cast<size_t>(i)];
        readIntArray(&refs, item, "RefIndices", 1, kReq);
        vizivOraLog("Serial AEC%d: Num Refs = %d\n", i, refs.count);
        for (int32_t j = 0; j < refs.count; ++j) vizivOraLog("Serial AEC%d: Ref%d = %d\n", i, j, refs.ints()[j]);
        // A record is created and stored even when the stage has no configuration node. That keeps
        // aecs and refIndexes the same length with matching positions, and it lets the print loop
        // below dereference every entry.
        auto aec = std::make_unique<ConfSBAEC>();
        if (item) readSbAec(config, r->micIndexes.count, refs.count, samplingRate, filterBank, item, aec.get());
        r->aecs.push_back(std::move(aec));
    }
    for (size_t i = 0; i < r->aecs.size(); ++i) {
        vizivOraLog("SerialAEC: AEC_%d", static_cast<int>(i));
        printSbAec(*r->aecs[i]);
    }
    return 1;
}

// Reads a nested serial AEC and a further AEC, along with a delay and the settings common to both.
// The serial part has to be read before firstTailLength, which is taken from its first stage.
int readRrcAec(const AfeConfigFile &config, int32_t numMics, int32_t numRefs, int32_t samplingRate,
               const ConfDFTFilterBank &filterBank, const JsonNode *node, ConfRRCAEC *r) {
    r->nBands = filterBank.m_fftLen / 2;
    r->deciRate = filterBank.m_deciRate;
    readTagInt(&r->adaptBandLoHz, node, "adaptBandLoHz", kReq);
    readTagInt(&r->adaptBandHiHz, node, "adaptBandHiHz", kReq);
    r->samplingRate = samplingRate;
    readSerialAec(config, numMics, numRefs, samplingRate, filterBank, readTagNode(node, "SerialAEC", kReq),
                  &r->serialAec);
    // With tail lengths of 128 and 64 in two stages this stores 128. Without any stage there is no
    // element 0 to look at, so it stores 0.
    r->firstTailLength = r->serialAec.aecs.empty() ? 0 : r->serialAec.aecs[0]->m_taiLen;
    // Allocated before the node is tested, because printSbAec below dereferences it even when "RRC
    // AEC" is absent.
    r->rrcAec = std::make_unique<ConfSBAEC>();
    const JsonNode *rrcNode = readTagNode(node, "RRC AEC", kReq);
    // This AEC is set up with one input and one reference, whatever the microphone and reference
    // totals are.
    if (rrcNode) readSbAec(config, 1, 1, samplingRate, filterBank, rrcNode, r->rrcAec.get());
    readTagInt(&r->rrcDelay, node, "RRC AEC Delay", kReq);
    readTagBool(&r->enableRoundRobin, node, "Enable Round Robin", kReq);
    printSbAec(*r->rrcAec);
    vizivOraLog("RRC Delay: %d\n", r->rrcDelay);
    vizivOraLog("Enable Round Robin: %d", r->enableRoundRobin ? 1 : 0);
    return 1;
}

namespace {

// The fixed beam former that "FixedBeamFormer" names, with its coefficients.
ConfSBBeamFormer readFixedBeamFormer(const AfeConfigFile &config, const ConfDFTFilterBank &filterBank,
                                     const JsonNode *node, AlignedBuffer *coefficients) {
    // Resolved in two steps: the node supplies a name, and that name is then the key looked up in
    // the shared algorithm definitions. The record is returned by value, while the coefficient
    // buffer belongs to the caller.
    ConfSBBeamFormer beamFormer;
    const char *name = nullptr;
    // Stays null when the name can't be read. readSbBeamFormer is called in that case too, with
    // the null definition.
    const JsonNode *definition = nullptr;
    if (readTagString(&name, node, "FixedBeamFormer", kReq))
        definition = readTagNode(config.algorithmDefinitions, name, kReq);
    readSbBeamFormer(config, filterBank, definition, &beamFormer, coefficients, 0);
    return beamFormer;
}

// A canceller over the beams of a fixed beam former adapts at most the
// beams it makes, each adapted input one of them: the canceller reads its
// inputs from the beams' frame.
bool adaptedBeamsFit(const ConfSBGenericCanceller &r, const char *block) {
    // Equality is allowed: with 6 source beams, adapting 6 passes and adapting 7 is refused.
    if (r.m_nInputsToAdapt > r.m_nInputs) {
        vizivOraLog("%s Num Beams %d is more than the %d source beams of its beam former\n", block,
                    r.m_nInputsToAdapt, r.m_nInputs);
        return false;
    }
    // The list holds zero-based beam numbers, so with 6 source beams 5 is accepted and 6 is
    // refused. The first one too high is logged and ends the check; an empty list passes.
    for (int32_t k = 0; k < r.adaptedInputs.count; ++k) {
        const int32_t beam = r.adaptedInputs.ints()[k];
        if (beam < r.m_nInputs) continue;
        vizivOraLog("%s Adapted Inputs Indexes names beam %d of the %d source beams of its beam former\n", block, beam,
                    r.m_nInputs);
        return false;
    }
    return true;
}

}  // namespace

// Reads the beam former first, as its source beam count becomes both the input and the reference
// count. The record is filled and logged completely before the final check, so a return of 0
// leaves a populated record that the caller has to reject.
int readSbAic(const AfeConfigFile &config, int32_t numMics, int32_t samplingRate, const ConfDFTFilterBank &filterBank,
              const JsonNode *node, ConfSBAIC *r, AlignedBuffer *coefficients) {
    ConfSBBeamFormer beamFormer = readFixedBeamFormer(config, filterBank, node, coefficients);
    readAdaptedInputs(node, r);
    const JsonNode *cancellers = readTagNode(node, "Generic Cancelers", kReq);
    // A missing or non-array list counts as zero cancellers and is not treated as an error here.
    int32_t count = cJSON_IsArray(cancellers) ? countJsonChildren(cancellers) : 0;
    vizivOraLog("nGenCancelers = %d\n", count);
    resizeCancellerList(&r->cancellers, count);
    for (int32_t i = 0; i < count; ++i) readGenericCanceller(getJsonChildAt(cancellers, i), &r->cancellers[static_cast<size_t>(i)]);
    r->m_nInputs = beamFormer.m_nSourceBeams;
    r->m_nRefs = beamFormer.m_nSourceBeams;
    readTagInt(&r->m_nInputsToAdapt, node, "Num Beams", kReq);
    readTagFloat(&r->m_stepSizeErrorScale, node, "stepSizeErrorScale", kReq);
    readTagFloat(&r->m_refSigEnThresh, node, "RefSigEnThresh", kReq);
    r->m_samplingRate = samplingRate;
    r->m_nMics = numMics;
    r->m_nBands = filterBank.m_fftLen / 2;
    r->m_deciRate = filterBank.m_deciRate;
    readTagFloat(&r->m_refSigEnThresh, node, "RefSigEnThresh", kReq);
    readTagInt(&r->m_VSSLoHz, node, "VSSLoHz", kReq);
    readTagInt(&r->m_VSSHiHz, node, "VSSHiHz", kReq);
    r->m_useVariableLeakyFactorANC = false;
    readTagBool(&r->m_useVariableLeakyFactorANC, node, "useVariableLeakyFactorANC", kReq);
    // This copies a pointer, not the coefficients. The local beam former goes away on return, so
    // the storage behind the pointer has to live as long as this record is used.
    r->m_coefs = beamFormer.m_coefs;
    r->m_nCoefs = beamFormer.m_nCoefs;
    printGenericCanceller(*r);
    print::header("ConfSBAIC: AEC specific part\n");
    vizivOraLog("    m_stepSizeErrorScale   = %0.15f\n", static_cast<double>(r->m_stepSizeErrorScale));
    print::header("ConfSBAIC: ANC specific part\n");
    intField("    ", "m_nMics", r->m_nMics);
    // Logs the address of the coefficients, not their values. The integer casts are there to match
    // the %lx conversion.
    vizivOraLog("    %-22s = %lx\n", "m_coefs", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->m_coefs)));
    intField("    ", "m_nCoefs", r->m_nCoefs);
    intField("    ", "m_VSSLoHz", r->m_VSSLoHz);
    intField("    ", "m_VSSHiHz", r->m_VSSHiHz);
    textField("    ", "m_useVariableLeakyFactorANC", boolText(r->m_useVariableLeakyFactorANC));
    // Placed last because it compares three things set at different points above: the source beam
    // count, "Num Beams" and the adapted input list.
    return adaptedBeamsFit(*r, "AIC") ? 1 : 0;
}

// Follows the AIC reader in taking its inputs from a fixed beam former, but has a single canceller
// that is filled from the block's own node, as in the AEC reader.
int readSbAbf(const AfeConfigFile &config, int32_t numMics, int32_t samplingRate, const ConfDFTFilterBank &filterBank,
              const JsonNode *node, ConfSBABF *r, AlignedBuffer *coefficients) {
    ConfSBBeamFormer beamFormer = readFixedBeamFormer(config, filterBank, node, coefficients);
    readAdaptedInputs(node, r);
    resizeCancellerList(&r->cancellers, 1);
    readGenericCanceller(node, &r->cancellers[0]);
    r->m_nInputs = beamFormer.m_nSourceBeams;
    // No reference channels are counted for this block, whereas the AIC reader sets this to the
    // number of source beams.
    r->m_nRefs = 0;
    readTagInt(&r->m_nInputsToAdapt, node, "Num Beams", kReq);
    readTagFloat(&r->m_refSigEnThresh, node, "RefSigEnThresh", kReq);
    readTagInt(&r->m_VSSLoHz, node, "VSSLoHz", kReq);
    readTagInt(&r->m_VSSHiHz, node, "VSSHiHz", kReq);
    readTagInt(&r->m_powLoHz, node, "PowLoHz", kOpt);
    readTagInt(&r->m_powHiHz, node, "PowHiHz", kOpt);
    readTagFloat(&r->m_smFactPwr, node, "PowSmoothK", kOpt);
    readTagFloat(&r->m_sigMidPntVSS, node, "sigMidPntVSS", kOpt);
    readTagFloat(&r->m_sigSlopeVSS, node, "sigSlopeVSS", kOpt);
    readTagFloat(&r->m_divFactorThdVss, node, "DivFactorThdVss", kOpt);
    readTagFloat(&r->m_smStatVSSAtt, node, "VSSAttK", kOpt);
    readTagFloat(&r->m_smStatVSSRel, node, "VSSRelK", kOpt);
    readTagFloat(&r->m_minSNR, node, "MinSNR", kOpt);
    readTagFloat(&r->m_maxSNR, node, "MaxSNR", kOpt);
    readTagBool(&r->m_enableVSS, node, "Enable VSS", kReq);
    readTagBool(&r->m_enableRoundRobin, node, "Enable RoundRobin", kReq);
    r->m_samplingRate = samplingRate;
    r->m_nMics = numMics;
    r->m_nBands = filterBank.m_fftLen / 2;
    r->m_deciRate = filterBank.m_deciRate;
    // Shared with the beam former's storage in the same way as in readSbAic, so the same lifetime
    // rule applies.
    r->m_coefs = beamFormer.m_coefs;
    r->m_nCoefs = beamFormer.m_nCoefs;
    printGenericCanceller(*r);
    print::header("ConfSBABF:\n");
    intField("", "m_nMics", r->m_nMics);
    vizivOraLog("%-22s = %lx\n", "m_coefs", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r->m_coefs)));
    intField("", "m_nCoefs", r->m_nCoefs);
    intField("", "m_VSSLoHz", r->m_VSSLoHz);
    intField("", "m_VSSHiHz", r->m_VSSHiHz);
    floatField("", "m_stepSizeErrorScale", r->m_stepSizeErrorScale);
    floatField("", "m_divFactorThdVss", r->m_divFactorThdVss);
    textField("", "m_enableVSS", boolText(r->m_enableVSS));
    textField("", "m_enableRoundRobin", boolText(r->m_enableRoundRobin));
    intField("", "m_powLoHz", r->m_powLoHz);
    intField("", "m_powHiHz", r->m_powHiHz);
    floatField("", "m_smStatVSSAtt", r->m_smStatVSSAtt);
    floatField("", "m_smStatVSSRel", r->m_smStatVSSRel);
    floatField("", "m_minSNR", r->m_minSNR);
    floatField("", "m_maxSNR", r->m_maxSNR);
    floatField("", "m_smFactPwr", r->m_smFactPwr);
    floatField("", "m_sigMidPntVSS", r->m_sigMidPntVSS);
    floatField("", "m_sigSlopeVSS", r->m_sigSlopeVSS);
    // Applies the same limits as the AIC reader. The text only labels the log lines.
    return adaptedBeamsFit(*r, "ABF") ? 1 : 0;
}

}  // namespace voxdsp
