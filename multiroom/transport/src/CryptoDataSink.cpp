/*
 * Runs a stream of chunks through AES-128-CBC, in the direction the operation selects, and pushes
 * the result on. The constructor sets up one cipher context that process feeds chunk by chunk and
 * eos finishes, so the chunks have to come in stream order. Output sizes differ from input sizes
 * because the cipher works in 16-byte blocks and keeps a remainder between calls. Delivered bytes
 * and processing time add up across calls for the summary that eos logs.
 */
#include "oxad/CryptoDataSink.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr size_t kKeySize = 16;
// Room for what the cipher may emit beyond the input length, and the whole buffer for the final
// block; either is at most one 16-byte block.
constexpr size_t kSlack = 32;
constexpr size_t kErrorTextSize = 256;
constexpr int kLogCipher = 14;
constexpr const char *kProcessFunction = "virtual void Oxad::CryptoDataSink::process(Oxad::Chunk)";
constexpr const char *kEosFunction = "virtual void Oxad::CryptoDataSink::eos()";

int64_t elapsedNs(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}
}  // namespace

CryptoDataSink::CryptoDataSink(Operation operation, const CryptoKeyData &keyData, const std::string &caller)
    : mKey(keyData.key()), mIV(keyData.iv()), mOperation(operation), mCaller(caller) {
    if (mKey.size() != kKeySize) {
        OXAD_LOG(kLogError, "CryptoDataSink:CryptoDataSink:invalidKeySize,expected=%u,got=%zu", unsigned(kKeySize),
                 mKey.size());
        throw std::runtime_error("invalidKeySize");
    }
    if (mIV.size() != kKeySize) {
        OXAD_LOG(kLogError, "CryptoDataSink:CryptoDataSink:invalidIVSize,expected=%u,got=%zu", unsigned(kKeySize),
                 mIV.size());
        throw std::runtime_error("invalidIVSize");
    }
    OXAD_LOG(kLogCipher, "CryptoDataSink:CryptoDataSink:encrypt=%d", int(mOperation));
    mCipherContext = EVP_CIPHER_CTX_new();
    if (!mCipherContext) {
        OXAD_LOG(kLogError, "CryptoDataSink:CryptoDataSink:failedToInitializeSymmetricCipherContext");
        throw std::runtime_error("failedToInitializeSymmetricCipherContext");
    }
    if (EVP_CipherInit_ex(mCipherContext, EVP_aes_128_cbc(), nullptr, mKey.data(), mIV.data(), int(mOperation)) != 1) {
        OXAD_LOG(kLogError, "CryptoDataSink:CryptoDataSink:failedToInitAES-CBCCipher");
        // The destructor does not run when the constructor throws, so the context is freed here.
        EVP_CIPHER_CTX_free(mCipherContext);
        mCipherContext = nullptr;
        throw std::runtime_error("failedToInitializeSymmetricCipherAlgorithm");
    }
}

CryptoDataSink::~CryptoDataSink() {
    disconnectAll();
    if (mCipherContext) EVP_CIPHER_CTX_free(mCipherContext);
}

const void *CryptoDataSink::typeId() const { return &constants::kKindCryptoDataSink; }

// Takes the oldest error off this thread's queue; later ones stay.
void CryptoDataSink::logOpenSSLError(const char *function) {
    const unsigned long code = ERR_get_error();
    char text[kErrorTextSize];
    ERR_error_string_n(code, text, sizeof text);
    OXAD_LOG(kLogError, "CryptoDataSink:%s:failedToRunCipher,encrypt=%d,caller=%s,err=%ld,errStr=%s", function,
             int(mOperation), mCaller.c_str(), long(code), text);
}

// Hands on a chunk without a timestamp. A runtime_error from downstream ends here as false, so the
// stream goes on and the callers leave those bytes out of the count.
bool CryptoDataSink::pushOutput(std::shared_ptr<Chunk::Data> data, std::shared_ptr<std::function<void()>> completion) {
    Chunk out(std::move(data), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr);
    out.releaseCallback = std::move(completion);
    try {
        push(std::move(out));
    } catch (const std::runtime_error &e) {
        OXAD_LOG(kLogError, "CryptoDataSink:process:failedToSendDataToSink,what=%s", e.what());
        return false;
    }
    return true;
}

void CryptoDataSink::process(Chunk chunk) {
    const auto t0 = std::chrono::steady_clock::now();
    const size_t n = chunk.data ? chunk.data->size : 0;
    const unsigned char *in = n > 0 ? chunk.data->buffer : nullptr;
    auto data = std::make_shared<Chunk::Data>(new uint8_t[n + kSlack], uint32_t(n + kSlack), true);
    int outLen = 0;
    if (EVP_CipherUpdate(mCipherContext, data->buffer, &outLen, in, int(n)) != 1) logOpenSSLError(kProcessFunction);
    OXAD_LOG(kLogCipher, "CryptoDataSink:process:beforeLen=%#zx,afterLen=%#x,beforetext=%#x,aftertext=%#x", n,
             unsigned(outLen), n > 0 ? unsigned(in[0]) : 0u, outLen > 0 ? unsigned(data->buffer[0]) : 0u);
    const auto t1 = std::chrono::steady_clock::now();
    // Allocation, cipher and the log call are timed, the push is not, so slow receivers do not
    // lower the logged throughput.
    mCpuTimeNs += elapsedNs(t0, t1);
    // Less than a block may yield nothing yet: when encrypting, 10 bytes give 0 and the next 10
    // give 16, with 4 kept in the context.
    if (outLen <= 0) return;
    data->shrink(uint32_t(outLen));
    mCpuTimeNs += elapsedNs(t1, std::chrono::steady_clock::now());
    if (pushOutput(std::move(data), chunk.releaseCallback)) mBytes += uint32_t(outLen);
}

void CryptoDataSink::eos() {
    auto data = std::make_shared<Chunk::Data>(new uint8_t[kSlack], uint32_t(kSlack), true);
    int outLen = 0;
    // Finishing a decryption that was fed nothing fails for want of a padded block; with no output
    // at all, such a failure is not logged.
    if (EVP_CipherFinal_ex(mCipherContext, data->buffer, &outLen) != 1 && uint32_t(outLen) + mBytes != 0) {
        logOpenSSLError(kEosFunction);
    }
    // OpenSSL's state of this thread (the stream's queued errors among it)
    // goes with the stream: a pipeline thread can outlive its streams by far.
    OPENSSL_thread_stop();
    // The throughput of the cipher time, before the final block.
    const float seconds = float(mCpuTimeNs) / 1e9f;
    // 1000000 bytes in 10 ms of measured time are 800 Mbps; no measured time gives 0.
    const float throughput = seconds > 0 ? float(uint32_t(mBytes * 8)) / seconds / 1e6f : 0.0f;
    std::ostringstream text;
    text << "CryptoDataSink" << ":" << "eos" << ":" << "encrypt=" << int(mOperation) << ",caller=" << mCaller
         << ",dataOutSize=" << outLen << ",bytes=" << mBytes << ",CPUTimeTakenNs=" << mCpuTimeNs
         << ",throughputMbps=" << throughput;
    OXAD_LOG(kLogDetail, "%s", text.str().c_str());
    // Encryption pads even a full last block, so 32 bytes in give 48 out in total, the last 16
    // from here.
    if (outLen > 0) {
        data->shrink(uint32_t(outLen));
        if (pushOutput(std::move(data), nullptr)) mBytes += uint32_t(outLen);
    }
    pushEos();
}

}  // namespace Oxad
