#include "traitkit/PrinterControllerCapability.h"

#include <sstream>
#include <utility>
#include <vector>

namespace smarthome {

namespace {

using File = PrinterControllerCapability::File;
using PrintOptions = PrinterControllerCapability::PrintOptions;
using PrinterStatus = PrinterControllerCapability::PrinterStatus;

constexpr char UNKNOWN_TEXT[] = "UNKNOWN";
constexpr char INVALID_STATUS_TEXT[] = "INVALID";

// The texts of an enumeration numbered from 0 without gaps.
template <typename Enum>
std::string textOf(Enum value, const std::vector<const char*>& texts, const char* other) {
    const auto index = static_cast<int32_t>(value);
    return index >= 0 && static_cast<size_t>(index) < texts.size() ? texts[index] : other;
}

// The value whose text is exactly `text`, or `other`.
template <typename Enum>
Enum valueOf(const std::string& text, const std::vector<const char*>& texts, Enum other) {
    for (size_t index = 0; index < texts.size(); ++index) {
        if (text == texts[index]) {
            return static_cast<Enum>(index);
        }
    }
    return other;
}

// The inverse of a value-to-keyword map.
template <typename Enum, typename Keyword>
std::map<std::string, Enum> inverted(const std::map<Enum, Keyword>& forward) {
    std::map<std::string, Enum> backward;
    for (const auto& entry : forward) {
        backward.emplace(entry.second, entry.first);
    }
    return backward;
}

const std::vector<const char*>& compressionTexts() {
    static const auto* texts = new std::vector<const char*>{"NONE", "DEFLATE", "GZIP", "COMPRESS"};
    return *texts;
}
const std::vector<const char*>& colorTexts() {
    static const auto* texts = new std::vector<const char*>{"COLOR", "GRAYSCALE"};
    return *texts;
}
const std::vector<const char*>& layoutTexts() {
    static const auto* texts =
        new std::vector<const char*>{"PORTRAIT", "LANDSCAPE", "REVERSE_PORTRAIT", "REVERSE_LANDSCAPE"};
    return *texts;
}
const std::vector<const char*>& duplexTexts() {
    static const auto* texts =
        new std::vector<const char*>{"ONE_SIDED", "TWO_SIDED_LONG_EDGE", "TWO_SIDED_SHORT_EDGE"};
    return *texts;
}
const std::vector<const char*>& statusTexts() {
    static const auto* texts = new std::vector<const char*>{
        "READY",
        "NO_PRINTER",
        "OUT_OF_PAPER",
        "OUT_OF_INK_OR_TONER",
        "DOOR_OPEN",
        "PAPER_JAM",
        "MECHANICAL_FAILURE",
        "UNSUPPORTED_MEDIA_SIZE",
        "UNSUPPORTED_COLOR_MODE",
        "UNSUPPORTED_COMPRESSION_MODE",
        "UNSUPPORTED_MEDIA_TYPE",
        "UNSUPPORTED_DUPLEX_MODE",
        "UNSUPPORTED_FILE_FORMAT",
        "UNSUPPORTED_LAYOUT",
        "FILE_SIZE_TOO_LARGE",
        "UNREACHABLE_FILE_URL",
        "PRINT_JOB_CANCELED",
    };
    return *texts;
}

// The state property the schema declares; the printer publishes none.
constexpr char STATE_SHAPE[] = "{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}";

}  // namespace

std::string File::toString(const CompressionMode& mode) { return textOf(mode, compressionTexts(), UNKNOWN_TEXT); }

File::CompressionMode File::toCompressionMode(const std::string& text) {
    return valueOf(text, compressionTexts(), UNKNOWN);
}

std::map<File::CompressionMode, const char*> File::getCompressionModeEnumToIppAttrMap() {
    return {{NONE, "none"}, {DEFLATE, "deflate"}, {GZIP, "gzip"}, {COMPRESS, "compress"}};
}

std::map<std::string, File::CompressionMode> File::getCompressionModesIppAttrToEnumMap() {
    return inverted(getCompressionModeEnumToIppAttrMap());
}

std::string PrintOptions::toString(const ColorMode& mode) { return textOf(mode, colorTexts(), UNKNOWN_TEXT); }
std::string PrintOptions::toString(const Layout& layout) { return textOf(layout, layoutTexts(), UNKNOWN_TEXT); }
std::string PrintOptions::toString(const DuplexMode& mode) { return textOf(mode, duplexTexts(), UNKNOWN_TEXT); }

PrintOptions::ColorMode PrintOptions::toColorMode(const std::string& text) {
    return valueOf(text, colorTexts(), UNKNOWN_COLOR_MODE);
}
PrintOptions::Layout PrintOptions::toLayout(const std::string& text) {
    return valueOf(text, layoutTexts(), UNKNOWN_LAYOUT);
}
PrintOptions::DuplexMode PrintOptions::toDuplexMode(const std::string& text) {
    return valueOf(text, duplexTexts(), UNKNOWN_DUPLEX_MODE);
}

std::map<PrintOptions::ColorMode, const char*> PrintOptions::getColorModeEnumToIppAttrMap() {
    return {{COLOR, "auto"}, {GRAYSCALE, "monochrome"}};
}

std::map<std::string, PrintOptions::ColorMode> PrintOptions::getColorModesIppAttrToEnumMap() {
    return {{"true", COLOR}, {"false", GRAYSCALE}};
}

std::map<PrintOptions::DuplexMode, const char*> PrintOptions::getDuplexModeEnumToIppAttrMap() {
    return {{ONE_SIDED, "one-sided"},
            {TWO_SIDED_LONG_EDGE, "two-sided-long-edge"},
            {TWO_SIDED_SHORT_EDGE, "two-sided-short-edge"}};
}

std::map<std::string, PrintOptions::DuplexMode> PrintOptions::getDuplexModesIppAttrToEnumMap() {
    return inverted(getDuplexModeEnumToIppAttrMap());
}

std::map<PrintOptions::Layout, int> PrintOptions::getLayoutEnumToIppAttrMap() {
    // orientation-requested: 3 portrait, 4 landscape, 5 reverse-landscape,
    // 6 reverse-portrait.
    return {{PORTRAIT, 3}, {LANDSCAPE, 4}, {REVERSE_PORTRAIT, 6}, {REVERSE_LANDSCAPE, 5}};
}

std::map<std::string, PrintOptions::Layout> PrintOptions::getLayoutsIppAttrToEnumMap() {
    return {{"portrait", PORTRAIT},
            {"landscape", LANDSCAPE},
            {"reverse-portrait", REVERSE_PORTRAIT},
            {"reverse-landscape", REVERSE_LANDSCAPE}};
}

std::string PrinterStatus::toString(const Value& value) { return textOf(value, statusTexts(), INVALID_STATUS_TEXT); }

PrinterStatus::Value PrinterStatus::toPrinterStatus(const std::string& text) {
    return valueOf(text, statusTexts(), UNKNOWN_STATUS);
}

PrinterControllerCapability::Property::Property(std::shared_ptr<JsonValue> configuration)
        : Property(std::move(configuration), false, false) {}

PrinterControllerCapability::Property::Property(std::shared_ptr<JsonValue> configuration, bool proactivelyReported,
                                                bool retrievable)
        : mCommon(std::make_shared<OrlinCapabilityCommonProperties>(
              OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
              OrlinCapabilityCommonProperties::ORLIN_PRINTER_CONTROLLER,
              OrlinCapabilityCommonProperties::ORLIN_VERSION_3, CommonCapabilityProperties::Names{},
              std::move(configuration), proactivelyReported, retrievable)) {}

std::unique_ptr<JsonDocument> PrinterControllerCapability::Property::getJsonObject() const {
    return mCommon->getJsonObject();
}

std::string PrinterControllerCapability::Property::toString() const { return mCommon->toString(); }

PrinterControllerCapability::PrinterControllerCapability(std::shared_ptr<JsonValue> configuration)
        : property(std::move(configuration)) {}

Schema PrinterControllerCapability::getSchema() {
    std::ostringstream text;
    text << Capability::toTableName(Capability::Name::PrinterControllerCapability)
         << CommonCapabilityProperties::getSOS() << "{properties:[" << STATE_SHAPE << "]}"
         << "#r." << Action::kPrint << "{}{}";
    return Schema(text.str());
}

IPrinterControllerCapabilityCb::~IPrinterControllerCapabilityCb() = default;

}  // namespace smarthome
