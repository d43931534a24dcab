#include "storage/EncryptedStorage.h"

#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/Failure.h"
#include "storage/StorageConfig.h"

namespace mnemix {

namespace {

constexpr std::size_t keySize = crypto_aead_chacha20poly1305_ietf_KEYBYTES;
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == EncryptedStorage::nonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == EncryptedStorage::tagSize);

std::string errorText(EncryptedStorageError::Code code, bool fromPassword) {
    switch (code) {
        case EncryptedStorageError::Code::incorrectKeySize:
            return "the encryption key is not 32 bytes long";
        case EncryptedStorageError::Code::incorrectParameterSize:
            return "the stored object is too short to be sealed data";
        case EncryptedStorageError::Code::authenticationFailure:
            return fromPassword ? "this password does not open the stored data (or the data was changed)"
                                : "this key does not open the stored data (or the data was changed)";
    }
    return {};
}

SymmetricKey keyOfText(const std::string& text) {
    auto key = SymmetricKey::fromBase64(text);
    return key ? std::move(*key) : SymmetricKey(Data{});
}

}  // namespace

EncryptedStorageError::EncryptedStorageError(Code code, bool fromPassword)
    : code_(code), text_(errorText(code, fromPassword)) {}

EncryptedStorage::EncryptedStorage(std::string id, std::shared_ptr<Storage> storage, SymmetricKey key,
                                   std::optional<std::string> passwordSalt, bool fromPassword)
    : WrappingStorage(std::move(id), std::move(storage)),
      key_(std::move(key)),
      passwordSalt_(std::move(passwordSalt)),
      fromPassword_(fromPassword) {}

EncryptedStorage::EncryptedStorage(std::string id, std::shared_ptr<Storage> storage,
                                   const std::string& keyText, std::optional<std::string> passwordSalt)
    : EncryptedStorage(std::move(id), std::move(storage), keyOfText(keyText), passwordSalt,
                       passwordSalt.has_value()) {}

std::shared_ptr<EncryptedStorage> EncryptedStorage::withLegacyPassword(std::string id,
                                                                       std::shared_ptr<Storage> storage,
                                                                       const std::string& password) {
    return std::make_shared<EncryptedStorage>(std::move(id), std::move(storage),
                                              SymmetricKey::legacyPasswordKey(password), std::nullopt, true);
}

namespace {

// What the check of a parameters object seals: opening it tells a wrong
// password before any data is read.
constexpr char keyCheckText[] = "pilvar password key check";

}  // namespace

EncryptedStorage::PasswordKey EncryptedStorage::passwordKeyFor(Storage& storage,
                                                               const std::string& password) {
    if (password.empty()) throw TextError("an empty password cannot protect stored data");
    if (storage.exists(passwordKeyObject)) {
        const Data bytes = storage.read(passwordKeyObject, false);
        nlohmann::json stored;
        std::optional<SymmetricKey> salt, check;
        try {
            stored = nlohmann::json::parse(bytes.begin(), bytes.end());
            salt = SymmetricKey::fromBase64(stored.at("salt").get<std::string>());
            check = SymmetricKey::fromBase64(stored.at("check").get<std::string>());
        } catch (const nlohmann::json::exception&) {
        }
        if (!salt || !check || stored.value("kdf", "") != "argon2id13" ||
            salt->bytes().size() != SymmetricKey::passwordSaltSize)
            throw TextError(std::string("the destination's ") + passwordKeyObject + " is damaged");
        SymmetricKey key = SymmetricKey::passwordKey(password, salt->bytes(), stored.value("opsLimit", 0ull),
                                                     stored.value("memLimit", std::size_t{0}));
        open(check->bytes(), key, true);
        return {std::move(key), salt->base64Encoded(), std::nullopt};
    }
    const Data salt = SymmetricKey::newPasswordSalt();
    SymmetricKey key = SymmetricKey::passwordKey(password, salt);
    const std::string checkText = keyCheckText;
    const nlohmann::json parameters = {
        {"kdf", "argon2id13"},
        {"keyVersion", argon2idKeyVersion},
        {"salt", SymmetricKey(salt).base64Encoded()},
        {"opsLimit", SymmetricKey::passwordOpsLimit()},
        {"memLimit", SymmetricKey::passwordMemLimit()},
        {"check", SymmetricKey(seal(Data(checkText.begin(), checkText.end()), key, true)).base64Encoded()},
    };
    const std::string text = parameters.dump(2) + "\n";
    return {std::move(key), SymmetricKey(salt).base64Encoded(), Data(text.begin(), text.end())};
}

void EncryptedStorage::keepPasswordKey(Storage& storage, const PasswordKey& key) {
    if (key.newParameters) storage.write(*key.newParameters, passwordKeyObject, false, {});
}

std::shared_ptr<EncryptedStorage> EncryptedStorage::withPasswordKey(std::string id,
                                                                    std::shared_ptr<Storage> storage,
                                                                    const PasswordKey& key) {
    return std::make_shared<EncryptedStorage>(std::move(id), std::move(storage), key.key, key.salt, true);
}

std::string EncryptedStorage::generateKey() {
    return SymmetricKey::random().base64Encoded();
}

const QUuid& EncryptedStorage::encKeyExtraEncodindKeyId() {
    static const QUuid id(QStringLiteral("CBD35214-5F63-463E-8024-A76498BBDC2F"));
    return id;
}

Data EncryptedStorage::seal(const Data& plain, const SymmetricKey& key, bool fromPassword) {
    ensureSodium();
    Data nonce(nonceSize);
    ::randombytes_buf(nonce.data(), nonce.size());
    return seal(plain, key, nonce, fromPassword);
}

Data EncryptedStorage::seal(const Data& plain, const SymmetricKey& key, const Data& nonce,
                            bool fromPassword) {
    if (key.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword);
    if (nonce.size() != nonceSize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectParameterSize, fromPassword);
    ensureSodium();
    Data sealed(nonceSize + plain.size() + tagSize);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    unsigned long long length = 0;
    ::crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + nonceSize, &length, plain.data(),
                                                plain.size(), nullptr, 0, nullptr, sealed.data(),
                                                key.bytes().data());
    return sealed;
}

Data EncryptedStorage::open(const Data& sealed, const SymmetricKey& key, bool fromPassword) {
    if (key.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword);
    if (sealed.size() < nonceSize + tagSize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectParameterSize, fromPassword);
    ensureSodium();
    Data plain(sealed.size() - nonceSize - tagSize);
    unsigned long long length = 0;
    if (::crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &length, nullptr, sealed.data() + nonceSize,
                                                    sealed.size() - nonceSize, nullptr, 0, sealed.data(),
                                                    key.bytes().data()) != 0) {
        ::sodium_memzero(plain.data(), plain.size());
        throw EncryptedStorageError(EncryptedStorageError::Code::authenticationFailure, fromPassword);
    }
    return plain;
}

std::shared_ptr<StorageConfig> EncryptedStorage::config() const {
    StorageConfig::Params params{{"key", key_.base64Encoded()}};
    if (passwordSalt_) {
        params["salt"] = *passwordSalt_;
        params["keyVersion"] = argon2idKeyVersion;
    }
    return std::make_shared<StorageConfig>("EncryptedStorage", id(), std::move(params), storage()->config());
}

void EncryptedStorage::write(const Data& data, const std::string& key, bool encrypted,
                             const StorageProgress& progress) {
    if (!encrypted) return storage()->write(data, key, false, progress);
    storage()->write(seal(data, key_, fromPassword_), key, true, progress);
}

Data EncryptedStorage::read(const std::string& key, bool encrypted) {
    if (!encrypted) return storage()->read(key, false);
    if (key_.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword_);
    return open(storage()->read(key, true), key_, fromPassword_);
}

}  // namespace mnemix
