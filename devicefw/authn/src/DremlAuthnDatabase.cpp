#include "dreml/DremlAuthnDatabase.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "dreml/DremlLogger.h"
#include "port/dreml/SecretSealer.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kNotSupported = 2;
constexpr int32_t kFatal = 6;
constexpr char kDatabase[] = "AuthnDatabase";
constexpr char kPolicyTable[] = "PolicyTable";
constexpr char kKeyTable[] = "PrivateKeyTable";
constexpr char kCertificateTable[] = "CertificateTable";
constexpr char kRowId[] = "1";

const DremlLogger& dbLog() {
    static const DremlLogger logger("DremlAuthnDatabase");
    return logger;
}

const DremlLogger& storeLog() {
    static const DremlLogger logger("AuthnCertificateDBHelper");
    return logger;
}

// The column lists, made once at load; operations name columns by their
// place here.
const ColumnSpecs kPolicyColumns = {{"ID", {"INTEGER", "PRIMARY KEY AUTOINCREMENT"}},
                                    {"Policy", {"TEXT", "NOT NULL"}},
                                    {"FetchTime", {"TEXT", "NOT NULL"}},
                                    {"PayloadVersion", {"TEXT", "NOT NULL"}}};
const ColumnSpecs kKeyColumns = {{"ID", {"INTEGER", "PRIMARY KEY AUTOINCREMENT"}},
                                 {"Format", {"TEXT", "NOT NULL"}},
                                 {"Key", {"TEXT", "NOT NULL"}}};
const ColumnSpecs kCertificateColumns = {{"Format", {"TEXT", "NOT NULL"}},
                                         {"Certificate", {"TEXT", "NOT NULL"}},
                                         {"FetchTime", {"TEXT", "NOT NULL"}},
                                         {"PayloadVersion", {"TEXT", "NOT NULL"}},
                                         {"KeyID", {"INTEGER", "NOT NULL"}},
                                         {"PolicyID", {"INTEGER", "NOT NULL"}}};
const std::string kCertificateConstraint =
    std::string("FOREIGN KEY (KeyID) REFERENCES ") + kKeyTable + " (ID) ON UPDATE CASCADE ON DELETE CASCADE, " +
    "FOREIGN KEY (PolicyID) REFERENCES " + kPolicyTable + " (ID) ON UPDATE CASCADE ON DELETE CASCADE, " +
    "PRIMARY KEY (KeyID, PolicyID)";

const std::string& column(const ColumnSpecs& specs, size_t index) { return specs[index].first; }

std::string encodingName(::port::dreml::DremlCertEncodingFormat encoding) {
    return encoding == ::port::dreml::DREML_CERT_ENCODING_PEM ? "PEM" : "PKCS12";
}

std::string now() {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

int64_t secondsOf(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return errno != 0 || end == text.c_str() ? 0 : value;
}

std::string valueOf(const TableRow& row) { return row.empty() ? std::string() : row.front().second; }

class AuthnCertificateDBHelper : public IAuthnCertificateDBHelper {
public:
    AuthnCertificateDBHelper() : mDb(DremlDbManager::getInstance(kDatabase)) {}

    int32_t initialize() override {
        if (!mDb) {
            storeLog().e("%s:msg=databaseManagerUnavailable", "initialize");
            return kFatal;
        }
        int32_t status = mDb->createTableIfNotExists(kKeyTable, kKeyColumns, true, "");
        if (status != kOk) {
            storeLog().e("%s:msg=failedToCreatePrivateKeyTable, error=%d", "initialize", status);
            return status;
        }
        status = mDb->createTableIfNotExists(kCertificateTable, kCertificateColumns, true, kCertificateConstraint);
        if (status != kOk) {
            storeLog().e("%s:msg=failedToCreateCertificateTable, error=%d", "initialize", status);
        }
        return status;
    }

    int32_t addOrUpdateCertificateAndPrivateKey(const std::string& certificate, const std::string& key,
                                                ::port::dreml::DremlCertEncodingFormat encoding,
                                                const std::string& payloadVersion) override {
        const char* fn = "addOrUpdateCertificateAndPrivateKey";
        std::string sealed;
        if (!mDb || !::port::dreml::SecretSealer::seal(key, sealed)) {
            storeLog().e("%s:msg=failedToSealPrivateKey", fn);
            return kFatal;
        }
        int32_t status = mDb->beginTransaction();
        if (status != kOk) {
            storeLog().e("%s:msg=failedToBeginTransaction, error=%d", fn, status);
            return status;
        }
        const std::string name = encodingName(encoding);
        status = mDb->updateTableRecord(
            kKeyTable, {{column(kKeyColumns, 0), kRowId}, {column(kKeyColumns, 1), name}, {column(kKeyColumns, 2), sealed}});
        if (status != kOk) {
            storeLog().e("%s:msg=failedToUpdatePrivateKey, error=%d", fn, status);
            return rollback(fn);
        }
        status = mDb->updateTableRecord(kCertificateTable, {{column(kCertificateColumns, 0), name},
                                                            {column(kCertificateColumns, 1), certificate},
                                                            {column(kCertificateColumns, 2), now()},
                                                            {column(kCertificateColumns, 3), payloadVersion},
                                                            {column(kCertificateColumns, 4), kRowId},
                                                            {column(kCertificateColumns, 5), kRowId}});
        if (status != kOk) {
            storeLog().e("%s:msg=failedToUpdateCertificate, error=%d", fn, status);
            return rollback(fn);
        }
        status = mDb->commit();
        if (status != kOk) {
            storeLog().e("%s:msg=failedToCommit, error=%d", fn, status);
        }
        return status;
    }

    int32_t deleteCertificateAndPrivateKey() override {
        const char* fn = "deleteCertificateAndPrivateKey";
        if (!mDb) return kFatal;
        int32_t status = mDb->deleteAllTableRecords(kKeyTable);
        if (status != kOk) {
            storeLog().e("%s:msg=failedToDeletePrivateKeyFromDB, error=%d", fn, status);
            return status;
        }
        status = mDb->deleteAllTableRecords(kCertificateTable);
        if (status != kOk) {
            storeLog().e("%s:msg=failedToDeleteCertificateFromDB, error=%d", fn, status);
        }
        return status;
    }

    std::string getCertificate(::port::dreml::DremlCertEncodingFormat encoding) override {
        const char* fn = "getCertificate";
        const std::string name = encodingName(encoding);
        const std::string payload = read(kCertificateTable, column(kCertificateColumns, 0), name,
                                         column(kCertificateColumns, 1));
        if (payload.empty()) {
            storeLog().i("%s:msg=noRecordFound, format=%s", fn, name.c_str());
            return "";
        }
        std::string format = name;
        std::string certificate;
        const auto status = ::port::dreml::AuthnV3Helper::parseSetCertificateDirective(payload, format, certificate);
        if (status != ::port::dreml::DREML_STATUS_OK) {
            storeLog().e("%s:msg=failedToParseSetCertificateDirective, error=%d", fn, status);
            return "";
        }
        return certificate;
    }

    std::string getPrivateKey(::port::dreml::DremlCertEncodingFormat encoding) override {
        const char* fn = "getPrivateKey";
        const std::string name = encodingName(encoding);
        const std::string stored = read(kKeyTable, column(kKeyColumns, 1), name, column(kKeyColumns, 2));
        if (stored.empty()) {
            storeLog().d("%s:msg=noRecordFound, format=%s", fn, name.c_str());
            return "";
        }
        std::string key;
        if (!::port::dreml::SecretSealer::unseal(stored, key)) {
            storeLog().e("%s:msg=failedToUnsealPrivateKey", fn);
            return "";
        }
        return key;
    }

    int64_t getCertificateFetchTime(::port::dreml::DremlCertEncodingFormat encoding) override {
        const std::string name = encodingName(encoding);
        const std::string text = read(kCertificateTable, column(kCertificateColumns, 0), name,
                                      column(kCertificateColumns, 2));
        if (text.empty()) {
            storeLog().i("%s:msg=noRecordFound, format=%s", "getCertificateFetchTime", name.c_str());
            return 0;
        }
        return secondsOf(text);
    }

    int32_t addOrUpdateTZAlias(const std::string&, ::port::dreml::DremlCertEncodingFormat) override {
        return kNotSupported;
    }
    int32_t deleteTZAlias() override { return kNotSupported; }
    int64_t getTZAliasFetchTime(::port::dreml::DremlCertEncodingFormat) override { return 0; }

private:
    std::string read(const char* table, const std::string& keyColumn, const std::string& key,
                     const std::string& wanted) {
        return mDb ? valueOf(mDb->findColumnsForPrimaryKey(table, keyColumn, key, {wanted})) : "";
    }

    int32_t rollback(const char* fn) {
        const int32_t status = mDb->rollback();
        if (status != kOk) {
            storeLog().e("%s:msg=failedToRollback, error=%d", fn, status);
            return status;
        }
        return kFatal;
    }

    std::shared_ptr<IDremlDbManager> mDb;
};

std::mutex gInstanceMutex;
std::shared_ptr<DremlAuthnDatabase> gInstance;

}  // namespace

std::unique_ptr<IAuthnCertificateDBHelper> IAuthnCertificateDBHelper::createAuthnCertificateDBHelper() {
    return std::make_unique<AuthnCertificateDBHelper>();
}

DremlAuthnDatabase::DremlAuthnDatabase()
        : mDb(DremlDbManager::getInstance(kDatabase)),
          mStore(IAuthnCertificateDBHelper::createAuthnCertificateDBHelper()) {}

std::shared_ptr<DremlAuthnDatabase> DremlAuthnDatabase::createAuthnDatabase() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance) {
        auto instance = std::make_shared<DremlAuthnDatabase>();
        const int32_t status = instance->initialize();
        if (status != kOk) {
            dbLog().e("%s:msg=authnDatabaseInitializationFailed, error=%d", "createAuthnDatabase", status);
            return nullptr;
        }
        gInstance = instance;
    }
    return gInstance;
}

int32_t DremlAuthnDatabase::initialize() {
    const char* fn = "initialize";
    if (!mDb) {
        dbLog().e("%s:msg=databaseManagerUnavailable", fn);
        return kFatal;
    }
    const int32_t policy = mDb->createTableIfNotExists(kPolicyTable, kPolicyColumns, true, "");
    if (policy != kOk) {
        dbLog().e("%s:msg=failedToCreatePolicyTable, error=%d", fn, policy);
    }
    const int32_t status = mStore ? mStore->initialize() : kFatal;
    if (status != kOk) {
        dbLog().e("%s:msg=authnCertificateDBInitializationFailed, error=%d", fn, status);
    }
    return status;
}

int32_t DremlAuthnDatabase::addOrUpdatePolicy(const std::string& policy, const std::string& payloadVersion) {
    if (!mDb) return kFatal;
    const int32_t status = mDb->updateTableRecord(kPolicyTable, {{column(kPolicyColumns, 0), kRowId},
                                                                 {column(kPolicyColumns, 1), policy},
                                                                 {column(kPolicyColumns, 2), now()},
                                                                 {column(kPolicyColumns, 3), payloadVersion}});
    if (status != kOk) {
        dbLog().e("%s:msg=failedToUpdatePolicy, error=%d", "addOrUpdatePolicy", status);
    }
    return status;
}

std::shared_ptr<AuthNPolicy> DremlAuthnDatabase::getPolicy() {
    const char* fn = "getPolicy";
    const std::string payload =
        mDb ? valueOf(mDb->findColumnsForPrimaryKey(kPolicyTable, column(kPolicyColumns, 0), kRowId,
                                                    {column(kPolicyColumns, 1)}))
            : "";
    if (payload.empty()) {
        dbLog().e("%s:msg=noRecordFoundForPolicy", fn);
        return nullptr;
    }
    auto policy = std::make_shared<AuthNPolicy>();
    const auto status = ::port::dreml::AuthnV3Helper::parseSetPolicyDirective(payload, *policy);
    if (status != ::port::dreml::DREML_STATUS_OK) {
        dbLog().e("%s:msg=failedToParsePolicy, DremlStatus=%d", fn, status);
        return nullptr;
    }
    return policy;
}

int64_t DremlAuthnDatabase::getPolicyFetchTime() {
    const std::string text =
        mDb ? valueOf(mDb->findColumnsForPrimaryKey(kPolicyTable, column(kPolicyColumns, 0), kRowId,
                                                    {column(kPolicyColumns, 2)}))
            : "";
    if (text.empty()) {
        dbLog().e("%s:msg=noRecordFoundForPolicy", "getPolicyFetchTime");
        return 0;
    }
    return secondsOf(text);
}

int32_t DremlAuthnDatabase::deletePolicy() {
    const int32_t status = mDb ? mDb->deleteAllTableRecords(kPolicyTable) : kFatal;
    if (status != kOk) {
        dbLog().e("%s:msg=failedToDeletePolicyFromDB, error=%d", "deletePolicy", status);
    }
    return status;
}

int32_t DremlAuthnDatabase::addOrUpdateCertificateAndPrivateKey(const std::string& certificate,
                                                                const std::string& key,
                                                                ::port::dreml::DremlCertEncodingFormat encoding,
                                                                const std::string& payloadVersion) {
    const char* fn = "addOrUpdateCertificateAndPrivateKey";
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", fn);
        return kFatal;
    }
    const int32_t status = mStore->addOrUpdateCertificateAndPrivateKey(certificate, key, encoding, payloadVersion);
    if (status != kOk) {
        dbLog().e("%s:msg=failedToUpdateCertificateAndPrivateKey error=%d", fn, status);
    }
    return status;
}

int32_t DremlAuthnDatabase::deleteCertificateAndPrivateKey() {
    const char* fn = "deleteCertificateAndPrivateKey";
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", fn);
        return kFatal;
    }
    const int32_t status = mStore->deleteCertificateAndPrivateKey();
    if (status != kOk) {
        dbLog().e("%s:msg=failedToDelateCertificateAndPrivateKey error=%d", fn, status);
    }
    return status;
}

std::string DremlAuthnDatabase::getCertificate(::port::dreml::DremlCertEncodingFormat encoding) {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "getCertificate");
        return "";
    }
    return mStore->getCertificate(encoding);
}

int64_t DremlAuthnDatabase::getCertificateFetchTime(::port::dreml::DremlCertEncodingFormat encoding) {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "getCertificateFetchTime");
        return 0;
    }
    return mStore->getCertificateFetchTime(encoding);
}

std::string DremlAuthnDatabase::getPrivateKey(::port::dreml::DremlCertEncodingFormat encoding) {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "getPrivateKey");
        return "";
    }
    return mStore->getPrivateKey(encoding);
}

int32_t DremlAuthnDatabase::addOrUpdateTZAlias(const std::string& alias,
                                               ::port::dreml::DremlCertEncodingFormat encoding) {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "addOrUpdateTZAlias");
        return kFatal;
    }
    const int32_t status = mStore->addOrUpdateTZAlias(alias, encoding);
    if (status != kOk) {
        dbLog().e("%s:msg=failedToUpdateTZAlias error=%d", "addOrUpdateTZAlias", status);
    }
    return status;
}

int32_t DremlAuthnDatabase::deleteTZAlias() {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "deleteTZAlias");
        return kFatal;
    }
    const int32_t status = mStore->deleteTZAlias();
    if (status != kOk) {
        dbLog().e("%s:msg=failedToDeleteTZAliasFromDB, error=%d", "deleteTZAlias", status);
    }
    return status;
}

int64_t DremlAuthnDatabase::getTZAliasFetchTime(::port::dreml::DremlCertEncodingFormat encoding) {
    if (!mStore) {
        dbLog().e("%s:msg=certificateDBHelperNotAvailable", "getTZAliasFetchTime");
        return 0;
    }
    return mStore->getTZAliasFetchTime(encoding);
}

}  // namespace dreml
}  // namespace devicefw
