#include "moviechunks/PackedData.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace mnemix {

void ensureSodium() {
    // sodium_init is safe to call more than once; once is enough.
    static const bool ready = [] {
        if (::sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
        return true;
    }();
    (void)ready;
}

namespace {

Data uuidBytes(const QUuid& id) {
    const QByteArray raw = id.toRfc4122();
    return Data(raw.begin(), raw.end());
}

QUuid uuidAt(const Data& data, std::size_t offset) {
    return QUuid::fromRfc4122(QByteArrayView(data.data() + offset, 16));
}

Data joined(const DataPackHeader& header, const Data& payload) {
    Data out = header.bytes();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Data payloadOf(const Data& data) {
    return Data(data.begin() + DataPackHeader::size, data.end());
}

}  // namespace

const char* DataPackError::what() const noexcept {
    switch (code_) {
        case Code::isEncrypted:
            return "isEncrypted";
        case Code::isPackedAndEncrypted:
            return "isPackedAndEncrypted";
    }
    return "isEncrypted";
}

const QUuid& packMarker() {
    static const QUuid marker(QStringLiteral("56869A4D-544E-4D4C-A4B5-B0F2F63B47BB"));
    return marker;
}

const QUuid& unencryptedKeyId() {
    static const QUuid id(QStringLiteral("81AF4586-D215-40E8-8BAC-6F4776677F32"));
    return id;
}

Data DataPackHeader::bytes() const {
    Data out = uuidBytes(magic);
    const Data keyBytes = uuidBytes(key);
    out.insert(out.end(), keyBytes.begin(), keyBytes.end());
    return out;
}

std::optional<DataPackHeader> DataPackHeader::of(const Data& data) {
    if (data.size() <= size) return std::nullopt;
    const QUuid magic = uuidAt(data, 0);
    if (magic != packMarker()) return std::nullopt;
    return DataPackHeader{magic, uuidAt(data, 16)};
}

Data packed(const Data& data, const PackEncrypt& encrypt) {
    if (const auto header = DataPackHeader::of(data)) {
        if (header->key != unencryptedKeyId()) throw DataPackError(DataPackError::Code::isPackedAndEncrypted);
        if (!encrypt) return data;
        auto [sealed, keyId] = encrypt(payloadOf(data));
        return joined({packMarker(), keyId}, sealed);
    }
    if (encrypt) {
        auto [sealed, keyId] = encrypt(data);
        return joined({packMarker(), keyId}, sealed);
    }
    return joined({packMarker(), unencryptedKeyId()}, data);
}

void pack(Data& data, const PackEncrypt& encrypt) {
    data = packed(data, encrypt);
}

Data unpacked(const Data& data, const PackDecrypt& decrypt) {
    const auto header = DataPackHeader::of(data);
    if (!header) return data;
    if (decrypt) return decrypt(payloadOf(data), header->key);
    if (header->key == unencryptedKeyId()) return payloadOf(data);
    throw DataPackError(DataPackError::Code::isEncrypted);
}

void unpack(Data& data, const PackDecrypt& decrypt) {
    data = unpacked(data, decrypt);
}

SymmetricKey::~SymmetricKey() {
    if (!bytes_.empty()) ::sodium_memzero(bytes_.data(), bytes_.size());
}

SymmetricKey SymmetricKey::legacyPasswordKey(const std::string& password) {
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    // Hex of the first 16 digest bytes: 32 characters, used as the key bytes.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    ::sodium_bin2hex(hex, sizeof hex, digest, crypto_hash_sha256_BYTES);
    Data key(hex, hex + 32);
    ::sodium_memzero(digest, sizeof digest);
    ::sodium_memzero(hex, sizeof hex);
    return SymmetricKey(std::move(key));
}

SymmetricKey SymmetricKey::passwordKey(const std::string& password, const Data& salt) {
    return passwordKey(password, salt, passwordOpsLimit(), passwordMemLimit());
}

SymmetricKey SymmetricKey::passwordKey(const std::string& password, const Data& salt, std::uint64_t opsLimit,
                                       std::size_t memLimit) {
    static_assert(passwordSaltSize == crypto_pwhash_argon2id_SALTBYTES);
    ensureSodium();
    if (salt.size() != passwordSaltSize)
        throw std::invalid_argument("password salt must be " + std::to_string(passwordSaltSize) + " bytes");
    // Limits read from a destination are bounded: a changed object must not
    // have the process hash for hours or take all its memory.
    if (opsLimit < crypto_pwhash_argon2id_OPSLIMIT_MIN ||
        opsLimit > crypto_pwhash_argon2id_OPSLIMIT_SENSITIVE ||
        memLimit < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
        memLimit > crypto_pwhash_argon2id_MEMLIMIT_SENSITIVE)
        throw std::invalid_argument("password key limits out of range");
    Data key(32);
    if (::crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), opsLimit,
                        memLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("not enough memory to derive the password key");
    return SymmetricKey(std::move(key));
}

std::uint64_t SymmetricKey::passwordOpsLimit() {
    return crypto_pwhash_argon2id_OPSLIMIT_MODERATE;
}

std::size_t SymmetricKey::passwordMemLimit() {
    return crypto_pwhash_argon2id_MEMLIMIT_MODERATE;
}

Data SymmetricKey::newPasswordSalt() {
    ensureSodium();
    Data salt(passwordSaltSize);
    ::randombytes_buf(salt.data(), salt.size());
    return salt;
}

SymmetricKey SymmetricKey::random() {
    ensureSodium();
    Data key(32);
    ::randombytes_buf(key.data(), key.size());
    return SymmetricKey(std::move(key));
}

std::optional<SymmetricKey> SymmetricKey::fromBase64(const std::string& text) {
    ensureSodium();
    Data bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return SymmetricKey(std::move(bytes));
}

std::string SymmetricKey::base64Encoded() const {
    ensureSodium();
    std::string text(sodium_base64_ENCODED_LEN(bytes_.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(text.data(), text.size(), bytes_.data(), bytes_.size(),
                        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

}  // namespace mnemix
