#include "storage/EncryptedStorage.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "common/Failure.h"
#include "common/FileCopy.h"
#include "common/ProcessHelpers.h"
#include "common/SizeData.h"
#include "storage/StorageConfig.h"

namespace fs = std::filesystem;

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

Data EncryptedStorage::passwordParameters(const SymmetricKey& key, const std::string& salt) {
    const std::string checkText = keyCheckText;
    const nlohmann::json parameters = {
        {"kdf", "argon2id13"},
        {"keyVersion", EncryptedStorage::argon2idKeyVersion},
        {"salt", salt},
        {"opsLimit", SymmetricKey::passwordOpsLimit()},
        {"memLimit", SymmetricKey::passwordMemLimit()},
        {"check", SymmetricKey(EncryptedStorage::seal(Data(checkText.begin(), checkText.end()), key, true))
                      .base64Encoded()},
    };
    const std::string text = parameters.dump(2) + "\n";
    return Data(text.begin(), text.end());
}

namespace {

[[noreturn]] void parametersDamaged(const std::string& why) {
    throw TextError(std::string("the destination's ") + EncryptedStorage::passwordKeyObject +
                    " is damaged: " + why);
}

// The parameters object's bytes, no more than the object may be: a link to
// a device, a pipe or a huge object in its place is refused before it costs
// memory or blocks.
Data parametersBytes(Storage& storage) {
    try {
        return readOfKnownSize(storage, EncryptedStorage::passwordKeyObject, false,
                               EncryptedStorage::passwordKeyObjectMaxBytes);
    } catch (const StorageError&) {
        throw;
    } catch (const std::exception& e) {
        parametersDamaged(e.what());
    }
}

}  // namespace

EncryptedStorage::PasswordParameters EncryptedStorage::readPasswordParameters(Storage& storage) {
    const Data bytes = parametersBytes(storage);
    PasswordParameters parameters;
    std::optional<SymmetricKey> salt, check;
    try {
        const nlohmann::json stored = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!stored.is_object()) parametersDamaged("it is no JSON object");
        if (stored.value("kdf", std::string()) != "argon2id13")
            parametersDamaged("its kdf is not argon2id13");
        salt = SymmetricKey::fromBase64(stored.at("salt").get<std::string>());
        check = SymmetricKey::fromBase64(stored.at("check").get<std::string>());
        parameters.opsLimit = stored.value("opsLimit", std::uint64_t{0});
        parameters.memLimit = stored.value("memLimit", std::size_t{0});
    } catch (const nlohmann::json::exception&) {
        // The library's own words name its internals, not the file's fault.
        parametersDamaged("it is not the JSON of key parameters");
    }
    if (!salt || salt->bytes().size() != SymmetricKey::passwordSaltSize)
        parametersDamaged("its salt is not " + std::to_string(SymmetricKey::passwordSaltSize) +
                          " bytes of base64");
    if (!check) parametersDamaged("its check is not base64");
    parameters.salt = salt->bytes();
    parameters.check = check->bytes();
    return parameters;
}

SymmetricKey EncryptedStorage::PasswordParameters::keyOf(const std::string& password) const {
    try {
        return SymmetricKey::passwordKey(password, salt, opsLimit, memLimit);
    } catch (const std::invalid_argument& e) {
        parametersDamaged(e.what());
    }
}

EncryptedStorage::PasswordKey EncryptedStorage::passwordKeyFor(Storage& storage,
                                                               const std::string& password) {
    if (password.empty()) throw TextError("an empty password cannot protect stored data");
    if (storage.exists(passwordKeyObject)) {
        const PasswordParameters parameters = readPasswordParameters(storage);
        SymmetricKey key = parameters.keyOf(password);
        open(parameters.check, key, true);
        return {std::move(key), SymmetricKey(parameters.salt).base64Encoded(), std::nullopt};
    }
    const Data salt = SymmetricKey::newPasswordSalt();
    SymmetricKey key = SymmetricKey::passwordKey(password, salt);
    Data parameters = passwordParameters(key, SymmetricKey(salt).base64Encoded());
    return {std::move(key), SymmetricKey(salt).base64Encoded(), std::move(parameters)};
}

bool EncryptedStorage::keepMissingPasswordParameters(Storage& chain) {
    for (Storage* layer = &chain; auto* wrapping = dynamic_cast<WrappingStorage*>(layer);
         layer = wrapping->storage().get()) {
        auto* sealing = dynamic_cast<EncryptedStorage*>(wrapping);
        if (!sealing) continue;
        const auto salt =
            sealing->passwordSalt_ ? SymmetricKey::fromBase64(*sealing->passwordSalt_) : std::nullopt;
        if (!salt || salt->bytes().size() != SymmetricKey::passwordSaltSize) return false;
        Storage& inner = *sealing->storage();
        if (inner.exists(passwordKeyObject)) return false;
        inner.write(passwordParameters(sealing->key_, *sealing->passwordSalt_), passwordKeyObject, false, {});
        return true;
    }
    return false;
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

namespace {

// Reads or writes all `size` bytes at `offset`; throws naming `path`.
void transferAll(bool reading, int fd, std::uint8_t* data, std::size_t size, off_t offset,
                 const std::string& path) {
    transferAllAt(reading, fd, data, size, static_cast<std::uint64_t>(offset), "cannot open sealed " + path,
                  "the sealed file " + path + " ended early");
}

// The Poly1305 tag of the IETF construction, begun: its key is the first 32
// bytes of the key stream's block 0.
crypto_onetimeauth_poly1305_state tagStarted(const std::uint8_t* nonce, const SymmetricKey& key) {
    std::uint8_t polyKey[crypto_onetimeauth_poly1305_KEYBYTES];
    ::crypto_stream_chacha20_ietf(polyKey, sizeof polyKey, nonce, key.bytes().data());
    crypto_onetimeauth_poly1305_state state;
    ::crypto_onetimeauth_poly1305_init(&state, polyKey);
    ::sodium_memzero(polyKey, sizeof polyKey);
    return state;
}

// The tag once the `size` bytes of ciphertext went in: no additional data,
// then the ciphertext's padding and both lengths.
void tagFinished(crypto_onetimeauth_poly1305_state& state, std::uint64_t size,
                 std::uint8_t (&tag)[EncryptedStorage::tagSize]) {
    const std::uint8_t padding[16] = {};
    ::crypto_onetimeauth_poly1305_update(&state, padding, (0x10 - size % 0x10) & 0xf);
    std::uint8_t lengths[16] = {};  // the additional data's (0), then the ciphertext's, little-endian
    for (int i = 0; i < 8; ++i) lengths[8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    ::crypto_onetimeauth_poly1305_update(&state, lengths, sizeof lengths);
    ::crypto_onetimeauth_poly1305_final(&state, tag);
}

// Opens nonce | ciphertext | tag in the file `fd` in place: the plaintext
// moves to the file's start, a block at a time, while the Poly1305 tag of the
// IETF construction is computed over the ciphertext (its key the first 32
// bytes of the key stream's block 0; the message counter starts at 1; no
// additional data, then the padded ciphertext and both lengths). Returns the
// plaintext's size; false when the tag does not match.
bool openInPlace(int fd, std::uint64_t sealedSize, const SymmetricKey& key, const std::string& path,
                 std::uint64_t& plainSize) {
    std::uint8_t nonce[EncryptedStorage::nonceSize];
    transferAll(true, fd, nonce, sizeof nonce, 0, path);
    crypto_onetimeauth_poly1305_state state = tagStarted(nonce, key);

    plainSize = sealedSize - EncryptedStorage::nonceSize - EncryptedStorage::tagSize;
    // A whole number of the cipher's 64-byte blocks, so each piece starts
    // at a block counter of its own.
    constexpr std::size_t pieceSize = 1024 * 64;
    std::vector<std::uint8_t> piece(pieceSize);
    for (std::uint64_t done = 0; done < plainSize;) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, plainSize - done));
        transferAll(true, fd, piece.data(), size, static_cast<off_t>(EncryptedStorage::nonceSize + done),
                    path);
        ::crypto_onetimeauth_poly1305_update(&state, piece.data(), size);
        ::crypto_stream_chacha20_ietf_xor_ic(piece.data(), piece.data(), size, nonce,
                                             static_cast<std::uint32_t>(1 + done / 64), key.bytes().data());
        transferAll(false, fd, piece.data(), size, static_cast<off_t>(done), path);
        done += size;
    }
    ::sodium_memzero(piece.data(), piece.size());
    std::uint8_t computed[EncryptedStorage::tagSize], stored[EncryptedStorage::tagSize];
    tagFinished(state, plainSize, computed);
    transferAll(true, fd, stored, sizeof stored, static_cast<off_t>(sealedSize - sizeof stored), path);
    return ::crypto_verify_16(computed, stored) == 0;
}

// Up to `size` bytes of `fd` from where it stands, fewer only at its end.
std::size_t readUpTo(int fd, std::uint8_t* data, std::size_t size, const std::string& path) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t done = ::read(fd, data + got, size - got);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        if (done == 0) break;
        got += static_cast<std::size_t>(done);
    }
    return got;
}

// Seals the file `in` into the file `out` as `seal` does (nonce | ciphertext
// | tag), a block at a time: the inverse of openInPlace.
void sealInto(int in, int out, const SymmetricKey& key, const std::string& from, const std::string& to) {
    std::uint8_t nonce[EncryptedStorage::nonceSize];
    ::randombytes_buf(nonce, sizeof nonce);
    transferAll(false, out, nonce, sizeof nonce, 0, to);
    crypto_onetimeauth_poly1305_state state = tagStarted(nonce, key);
    // Whole 64-byte blocks but the last, so each piece starts at a block
    // counter of its own.
    constexpr std::size_t pieceSize = 1024 * 64;
    std::vector<std::uint8_t> piece(pieceSize);
    std::uint64_t done = 0;
    for (std::size_t size = pieceSize; size == pieceSize; done += size) {
        size = readUpTo(in, piece.data(), pieceSize, from);
        ::crypto_stream_chacha20_ietf_xor_ic(piece.data(), piece.data(), size, nonce,
                                             static_cast<std::uint32_t>(1 + done / 64), key.bytes().data());
        ::crypto_onetimeauth_poly1305_update(&state, piece.data(), size);
        transferAll(false, out, piece.data(), size, static_cast<off_t>(EncryptedStorage::nonceSize + done),
                    to);
    }
    std::uint8_t tag[EncryptedStorage::tagSize];
    tagFinished(state, done, tag);
    transferAll(false, out, tag, sizeof tag, static_cast<off_t>(EncryptedStorage::nonceSize + done), to);
}

}  // namespace

void EncryptedStorage::writeFromFile(const Path& file, const std::string& key, bool encrypted,
                                     const StorageProgress& progress) {
    if (!encrypted) return storage()->writeFromFile(file, key, false, progress);
    if (key_.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword_);
    ensureSodium();
    const UniqueFd in(::open(file.string().c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    std::string sealed = (fs::temp_directory_path() / "pilvar-sealed-XXXXXX").string();
    const UniqueFd out(::mkostemp(sealed.data(), O_CLOEXEC));
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot make a temporary file");
    struct Remover {
        const std::string& path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{sealed};
    sealInto(in.get(), out.get(), key_, file.string(), sealed);
    storage()->writeFromFile(Path(sealed), key, true, progress);
}

void EncryptedStorage::readToFile(const std::string& key, bool encrypted, const Path& file,
                                  std::optional<std::uint64_t> size) {
    if (!encrypted) return storage()->readToFile(key, false, file, size);
    if (key_.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword_);
    ensureSodium();
    const fs::path target(file.string());
    const fs::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string sealed = (folder / ("." + target.filename().string() + ".sealed-XXXXXX")).string();
    UniqueFd reserved(::mkostemp(sealed.data(), O_CLOEXEC));
    if (!reserved) throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    reserved.reset();
    // Gone unless it became the file: the plaintext of an object whose tag
    // did not match is never kept.
    struct Remover {
        std::string path;
        ~Remover() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } remover{sealed};
    // Sealed, the object is the nonce and the tag longer.
    storage()->readToFile(key, true, Path(sealed),
                          size ? std::optional(*size + nonceSize + tagSize) : std::nullopt);
    const UniqueFd fd(::open(sealed.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot open sealed " + sealed);
    const auto sealedSize = static_cast<std::uint64_t>(info.st_size);
    if (sealedSize < nonceSize + tagSize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectParameterSize, fromPassword_);
    std::uint64_t plainSize = 0;
    if (!openInPlace(fd.get(), sealedSize, key_, sealed, plainSize)) {
        // What moved to the start is not to be trusted; it goes with the file.
        (void)::ftruncate(fd.get(), 0);
        throw EncryptedStorageError(EncryptedStorageError::Code::authenticationFailure, fromPassword_);
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(plainSize)) != 0 || ::fchmod(fd.get(), 0600) != 0 ||
        ::fsync(fd.get()) != 0 || ::rename(sealed.c_str(), target.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    remover.path.clear();
}

Data EncryptedStorage::read(const std::string& key, bool encrypted) {
    if (!encrypted) return storage()->read(key, false);
    if (key_.bytes().size() != keySize)
        throw EncryptedStorageError(EncryptedStorageError::Code::incorrectKeySize, fromPassword_);
    return open(storage()->read(key, true), key_, fromPassword_);
}

}  // namespace mnemix
