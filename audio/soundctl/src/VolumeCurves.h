// The per-device volume curves: for the speaker, the line-out and
// Bluetooth, one curve each for music, TTS, voice calls and alarms, mapping
// the 31 volume steps to stream volumes. Read once from an XML file.
#ifndef SOUNDCTL_VOLUME_CURVES_H
#define SOUNDCTL_VOLUME_CURVES_H

#include <array>
#include <cstddef>
#include <string>

namespace audioctrl {

constexpr int kDeviceSpeaker = 0;
constexpr int kDeviceLineOut = 1;
constexpr int kDeviceBluetooth = 2;
constexpr int kDeviceCount = 3;

constexpr int kCurveMusic = 0;
constexpr int kCurveTts = 1;
constexpr int kCurveVoip = 2;
constexpr int kCurveAlarm = 3;
constexpr int kCurveCount = 4;

constexpr int kCurveSteps = 31;

using Curve = std::array<int, kCurveSteps>;

struct VolumeCurves {
    // [device][curve][step]; a curve the file does not give stays all 0.
    std::array<std::array<Curve, kCurveCount>, kDeviceCount> curves{};
};

// Stores the integers of `text`, separated by runs of `separator`, in
// out[0], out[1], ... (at most kCurveSteps of them). A run that is not a
// decimal integer in int range is logged and ends the curve there; the
// entries after it keep their values. Returns the number stored.
int AddCurve(const char *text, char separator, Curve &out);

// Reads the curves file at the host path `path` into `curves`; a file that
// cannot be loaded or has no "volume_curves" root is logged and leaves
// `curves` as it was. Returns whether the curves were read.
bool ReadVolumeCurves(const std::string &path, VolumeCurves &curves);

// The same for a document in memory (no log line on success).
bool ParseVolumeCurves(const char *text, size_t size, VolumeCurves &curves);

}  // namespace audioctrl

#endif
