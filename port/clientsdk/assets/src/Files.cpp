/*
 * Does the disk and network work for artifacts: HTTPS download to a file, SHA-256 digests, archive
 * unpacking, whole-file reads and writes, and folder handling. The functions share no state and
 * can be used on their own, reporting failure by false or an empty string, while removeTree
 * reports nothing. A failed download removes its file, but a failed unpack leaves the entries
 * already written, so its caller has to clear the target folder.
 */
#include "Files.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "clientsdk/Logger.h"
#include "clientsdk/cloud/Curl.h"

namespace assetfiles {

using orlinClientSDK::qvxCommon::utils::libcurlUtils::CurlEasyHandleWrapper;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
namespace logger = orlinClientSDK::qvxCommon::utils::logger;
namespace fs = std::filesystem;

namespace {

// Limits the whole transfer, not just a stall: a download still making progress after two minutes
// fails.
constexpr long kTimeoutMs = 120000;
constexpr size_t kBlock = 64 * 1024;

// State of one download, handed to libcurl's write callback. A limit of 0 means no limit.
struct Sink {
    std::FILE* file = nullptr;
    size_t written = 0;
    size_t limit = 0;
    bool overflow = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Returning less than n makes libcurl abort the transfer. With limit 100 and 90 written, a
    // block of 10 is accepted, while one of 11 is refused whole. The overflow flag lets the log
    // tell this from a failed write.
    if (sink->limit && sink->written + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->written += n;
    return std::fwrite(data, 1, n, sink->file);
}

std::string hex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: 0x3a gives "3", then "a", so a 32-byte digest becomes 64 lower-case
        // characters.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

// Logs the reason and returns false, so that unpack can leave with a single return. libarchive may
// have no error text, hence the fallback.
bool refused(archive* which) {
    const char* reason = archive_error_string(which);
    logger::ocsdkError(LogEntry("AssetUnpack", "unpackFailed").d("error", reason ? reason : "unknown"));
    return false;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool downloadToFile(const Download& download, const std::string& file) {
    CurlEasyHandleWrapper handle;
    // Empties an existing file at once, so its old content is gone even when the download then
    // fails.
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        logger::ocsdkError(LogEntry("AssetDownload", "openFailed").d("file", file));
        return false;
    }
    Sink sink{out, 0, download.maxBytes, false};
    // The first option that cannot be set ends the chain, and no transfer is started with only
    // part of the settings.
    bool ok = handle.isValid() && handle.setopt(CURLOPT_URL, download.url.c_str()) &&
              handle.setopt(CURLOPT_PROTOCOLS_STR, "https") && handle.setopt(CURLOPT_NOSIGNAL, 1L) &&
              handle.setopt(CURLOPT_TIMEOUT_MS, kTimeoutMs) && handle.setopt(CURLOPT_HTTPGET, 1L) &&
              orlinClientSDK::qvxCommon::utils::libcurlUtils::applyTlsVerification(&handle) &&
              (download.certificatePath.empty() || handle.setopt(CURLOPT_CAINFO, download.certificatePath.c_str())) &&
              handle.setopt(CURLOPT_WRITEFUNCTION, &writeToFile) && handle.setopt(CURLOPT_WRITEDATA, &sink);
    if (ok && !download.bearerToken.empty()) {
        ok = handle.addHTTPHeader("Authorization: Bearer " + download.bearerToken) &&
             handle.setopt(CURLOPT_HTTPHEADER, handle.getHeaderList());
    }
    CURLcode result = CURLE_FAILED_INIT;
    if (ok) result = curl_easy_perform(handle.getCurlHandle());
    const long code = ok ? handle.getResponseCode() : 0;
    // Closing writes out buffered data and can fail, for instance on a full disk, so its result
    // counts towards success.
    const bool closed = std::fclose(out) == 0;
    // CURLE_OK only says that the transfer finished; an error page sent with status 404 must still
    // be rejected and removed.
    if (result == CURLE_OK && closed && code >= 200 && code < 300) return true;
    logger::ocsdkError(LogEntry("AssetDownload", "downloadFailed")
                           .d("error", curl_easy_strerror(result))
                           .d("status", std::to_string(code))
                           .d("tooLarge", sink.overflow));
    ::unlink(file.c_str());
    return false;
}

std::string sha256OfFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!in || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
    std::string block(kBlock, '\0');
    while (in) {
        in.read(&block[0], block.size());
        // The last read usually falls short and sets the stream's fail state, yet its bytes count:
        // a file of 100000 bytes is hashed as 65536 and then 34464.
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), block.data(), size_t(in.gcount())) != 1) return "";
    }
    // The loop also ends on a read error; only end of file means the digest covers everything.
    if (!in.eof()) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
    return hex(digest, length);
}

std::string sha256OfText(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
    return hex(digest, length);
}

bool unpack(const std::string& archivePath, const std::string& into) {
    std::unique_ptr<archive, int (*)(archive*)> in(archive_read_new(), archive_read_free);
    std::unique_ptr<archive, int (*)(archive*)> out(archive_write_disk_new(), archive_write_free);
    if (!in || !out) return false;
    archive_read_support_filter_all(in.get());
    archive_read_support_format_all(in.get());
    // Makes libarchive refuse paths containing "..", such as "a/../../b", which the name checks
    // below do not look for.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archivePath.c_str(), kBlock) != ARCHIVE_OK) return refused(in.get());
    int entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(in.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Warnings are refused too, not only errors.
        if (status != ARCHIVE_OK) return refused(in.get());
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR) return false;  // no links, devices or pipes
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Entries are placed under `into`: one naming an absolute path is refused.
        if (name.empty() || name[0] == '/') return false;
        // The archive's own top folder ("." or "./") is the folder unpacked into.
        if (type == AE_IFDIR && (name == "." || name == "./")) continue;
        archive_entry_set_pathname(entry, (into + "/" + name).c_str());
        // Replaces the archive's permissions, so an unpacked file is never executable by them.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return refused(out.get());
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int block;
        while ((block = archive_read_data_block(in.get(), &data, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(out.get(), data, size, offset) != ARCHIVE_OK) return refused(out.get());
        }
        // The loop stops at any status but ARCHIVE_OK; only ARCHIVE_EOF means the entry's data was
        // read in full.
        if (block != ARCHIVE_EOF) return refused(in.get());
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return refused(out.get());
        ++entries;
    }
    // The skipped top folder is not counted, so an archive holding nothing else fails.
    return entries > 0;
}

bool readFile(const std::string& file, std::string& text, size_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The caller must go by the result: text has already been replaced when the file turns out too
    // large.
    return text.size() <= maxBytes;
}

bool writeFileAtomically(const std::string& file, const std::string& text) {
    // Written beside the target and then renamed over it, so a reader opening the file finds the
    // old text or the new, not a half-written one.
    const std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Brings out write errors before the stream is tested, while the old file is still in
        // place.
        out.flush();
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

bool makeFolder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    // Tests the outcome, because create_directories also returns false when the folder already
    // exists.
    return fs::is_directory(folder, error);
}

void removeTree(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

unsigned long long treeBytes(const std::string& path) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) return fs::file_size(path, error);
    unsigned long long total = 0;
    // Adds up regular files only: files of 1000 and 500 bytes give 1500 however deep they lie. A
    // missing path sets the error at once and gives 0.
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) total += it->file_size(error);
    }
    return total;
}

}  // namespace assetfiles
