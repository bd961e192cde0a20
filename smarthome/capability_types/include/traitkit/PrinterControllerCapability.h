/* The printer capability: the values of a print request (the document,
 * the paper, the print options), the statuses a print job ends with, their
 * texts, their maps to and from the keywords and numbers of IPP, the
 * property block that carries the printer's configuration, the bus schema
 * (one request, "Print") and the adapter's interfaces. */
#ifndef TRAITKIT_PRINTER_CONTROLLER_CAPABILITY_H
#define TRAITKIT_PRINTER_CONTROLLER_CAPABILITY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/ActionContext.h"
#include "traitkit/Capability.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/ICapabilityAction.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT PrinterControllerCapability {
public:
    class TRAITKIT_EXPORT File {
    public:
        enum CompressionMode : int32_t { NONE = 0, DEFLATE = 1, GZIP = 2, COMPRESS = 3, UNKNOWN = 4 };

        File(const std::string& url, const std::string& format, const CompressionMode& compressionMode)
                : mUrl(url), mFormat(format), mCompressionMode(compressionMode) {}
        const std::string& getUrl() const { return mUrl; }
        const std::string& getFormat() const { return mFormat; }
        CompressionMode getCompressionMode() const { return mCompressionMode; }
        bool operator==(const File& other) const {
            return mUrl == other.mUrl && mFormat == other.mFormat && mCompressionMode == other.mCompressionMode;
        }

        static std::string toString(const CompressionMode& mode);
        static CompressionMode toCompressionMode(const std::string& text);
        static std::map<CompressionMode, const char*> getCompressionModeEnumToIppAttrMap();
        static std::map<std::string, CompressionMode> getCompressionModesIppAttrToEnumMap();

    private:
        std::string mUrl;
        std::string mFormat;
        CompressionMode mCompressionMode;
    };

    class TRAITKIT_EXPORT Media {
    public:
        Media(const std::string& size, const std::string& type) : mSize(size), mType(type) {}
        const std::string& getSize() const { return mSize; }
        const std::string& getType() const { return mType; }
        bool operator==(const Media& other) const { return mSize == other.mSize && mType == other.mType; }

    private:
        std::string mSize;
        std::string mType;
    };

    class TRAITKIT_EXPORT PrintOptions {
    public:
        enum ColorMode : int32_t { COLOR = 0, GRAYSCALE = 1, UNKNOWN_COLOR_MODE = 2 };
        enum Layout : int32_t {
            PORTRAIT = 0,
            LANDSCAPE = 1,
            REVERSE_PORTRAIT = 2,
            REVERSE_LANDSCAPE = 3,
            UNKNOWN_LAYOUT = 4,
        };
        enum DuplexMode : int32_t {
            ONE_SIDED = 0,
            TWO_SIDED_LONG_EDGE = 1,
            TWO_SIDED_SHORT_EDGE = 2,
            UNKNOWN_DUPLEX_MODE = 3,
        };

        PrintOptions(ColorMode colorMode, Layout layout, DuplexMode duplexMode)
                : mColorMode(colorMode), mLayout(layout), mDuplexMode(duplexMode) {}
        ColorMode getColorMode() const { return mColorMode; }
        Layout getLayout() const { return mLayout; }
        DuplexMode getDuplexMode() const { return mDuplexMode; }
        bool operator==(const PrintOptions& other) const {
            return mColorMode == other.mColorMode && mLayout == other.mLayout && mDuplexMode == other.mDuplexMode;
        }

        // "UNKNOWN" for a value outside the table.
        static std::string toString(const ColorMode& mode);
        static std::string toString(const Layout& layout);
        static std::string toString(const DuplexMode& mode);
        static ColorMode toColorMode(const std::string& text);
        static Layout toLayout(const std::string& text);
        static DuplexMode toDuplexMode(const std::string& text);

        static std::map<ColorMode, const char*> getColorModeEnumToIppAttrMap();
        // The texts of the printer's "color-supported" boolean.
        static std::map<std::string, ColorMode> getColorModesIppAttrToEnumMap();
        static std::map<DuplexMode, const char*> getDuplexModeEnumToIppAttrMap();
        static std::map<std::string, DuplexMode> getDuplexModesIppAttrToEnumMap();
        // The "orientation-requested" enumeration values.
        static std::map<Layout, int> getLayoutEnumToIppAttrMap();
        static std::map<std::string, Layout> getLayoutsIppAttrToEnumMap();

    private:
        ColorMode mColorMode;
        Layout mLayout;
        DuplexMode mDuplexMode;
    };

    class TRAITKIT_EXPORT PrinterStatus {
    public:
        enum Value : int32_t {
            READY = 0,
            NO_PRINTER = 1,
            OUT_OF_PAPER = 2,
            OUT_OF_INK_OR_TONER = 3,
            DOOR_OPEN = 4,
            PAPER_JAM = 5,
            MECHANICAL_FAILURE = 6,
            UNSUPPORTED_MEDIA_SIZE = 7,
            UNSUPPORTED_COLOR_MODE = 8,
            UNSUPPORTED_COMPRESSION_MODE = 9,
            UNSUPPORTED_MEDIA_TYPE = 10,
            UNSUPPORTED_DUPLEX_MODE = 11,
            UNSUPPORTED_FILE_FORMAT = 12,
            UNSUPPORTED_LAYOUT = 13,
            FILE_SIZE_TOO_LARGE = 14,
            UNREACHABLE_FILE_URL = 15,
            PRINT_JOB_CANCELED = 16,
            UNKNOWN_STATUS = 17,
        };

        // "INVALID" for a value outside 0..16.
        static std::string toString(const Value& value);
        static Value toPrinterStatus(const std::string& text);
    };

    class TRAITKIT_EXPORT Action {
    public:
        static constexpr const char* kPrint = "Print";
        static constexpr const char* kReportState = "ReportState";
    };

    class TRAITKIT_EXPORT Property {
    public:
        // Neither proactively reported nor retrievable.
        explicit Property(std::shared_ptr<JsonValue> configuration);
        Property(std::shared_ptr<JsonValue> configuration, bool proactivelyReported, bool retrievable);

        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;
        std::shared_ptr<OrlinCapabilityCommonProperties> getCommonProperties() const { return mCommon; }

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommon;
    };

    explicit PrinterControllerCapability(std::shared_ptr<JsonValue> configuration);

    static Schema getSchema();

    Property property;
};

// What the adapter calls (any thread) with the outcome of the requests it
// took; the result number plays no part in the answer.
class TRAITKIT_EXPORT IPrinterControllerCapabilityCb : public virtual ICapabilityCallback {
public:
    ~IPrinterControllerCapabilityCb() override;
    virtual void onActionSuccess(std::shared_ptr<CapActionContext> context, int result) = 0;
    virtual void onActionFailure(std::shared_ptr<CapActionContext> context,
                                 const Capability::ErrorResponse::Value& error) = 0;
};

// What the adapter of network printers implements.
class TRAITKIT_EXPORT IPrinterControllerCapabilityAction : public virtual ICapabilityAction {
public:
    // True when the adapter took the job; media may be empty.
    virtual bool print(std::shared_ptr<CapActionContext> context, std::shared_ptr<PrinterControllerCapability::File> file,
                       std::shared_ptr<PrinterControllerCapability::Media> media,
                       std::shared_ptr<PrinterControllerCapability::PrintOptions> printOptions) = 0;
    virtual void registerPrinterControllerCapabilityCb(IPrinterControllerCapabilityCb* callback) = 0;
};

}  // namespace smarthome

#endif
