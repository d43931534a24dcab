#pragma once

#include <QUuid>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "moviechunks/PackedData.h"
#include "storage/WrappingStorage.h"

namespace mnemix {

class EncryptedStorageError : public std::exception {
public:
    // As the cipher names them: a key that is not 32 bytes, an object too
    // short to hold nonce and tag, a tag that does not match.
    enum class Code { incorrectKeySize, incorrectParameterSize, authenticationFailure };

    EncryptedStorageError(Code code, bool fromPassword);
    Code code() const { return code_; }
    // Words for the user; never the key or the password.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    Code code_;
    std::string text_;
};

// Seals what is written with `encrypted` set and opens what is read so:
// nonce(12) | ChaCha20 ciphertext | Poly1305 tag(16), no additional data.
// Everything else goes to the wrapped storage unchanged.
class EncryptedStorage : public WrappingStorage {
public:
    // The key text is strict base64, taken as it decodes (text that does not
    // decode gives an empty key, which fails every sealed operation). A salt
    // (base64) marks a key derived from a password by Argon2id.
    EncryptedStorage(std::string id, std::shared_ptr<Storage> storage, const std::string& keyText,
                     std::optional<std::string> passwordSalt = {});
    // The old unsalted password key, for data sealed with it.
    static std::shared_ptr<EncryptedStorage> withLegacyPassword(std::string id,
                                                                std::shared_ptr<Storage> storage,
                                                                const std::string& password);

    // The key of `password` for the sealed data of `storage` (the storage
    // below the sealing): derived with the salt and limits of its
    // "keyParameters.json" when it has one, which must open that object's
    // check (EncryptedStorageError for another password), else with a new
    // salt. The password alone then opens the data on any machine.
    struct PasswordKey {
        SymmetricKey key;
        std::string salt;  // base64
        // The parameters object to write once the destination is kept;
        // none when the storage holds it already.
        std::optional<Data> newParameters;
    };
    static PasswordKey passwordKeyFor(Storage& storage, const std::string& password);
    // Writes what passwordKeyFor made for a new key, unsealed (over an
    // object that is there).
    static void keepPasswordKey(Storage& storage, const PasswordKey& key);
    // The parameters object of a key derived from a password with the
    // default limits and the salt `salt` (base64), its check sealed under
    // the key.
    static Data passwordParameters(const SymmetricKey& key, const std::string& salt);
    // A sealing of `storage` under what passwordKeyFor made.
    static std::shared_ptr<EncryptedStorage> withPasswordKey(std::string id, std::shared_ptr<Storage> storage,
                                                             const PasswordKey& key);
    static constexpr char passwordKeyObject[] = "keyParameters.json";
    // A few hundred bytes when we write it; anything much larger is not ours.
    static constexpr std::uint64_t passwordKeyObjectMaxBytes = 4096;
    // The parameters object of a storage: read as at most
    // passwordKeyObjectMaxBytes of a regular file or object, every fault
    // (another kind of file, too large, not the JSON of parameters, wrong
    // types, a salt of another size) a TextError "the destination's
    // keyParameters.json is damaged: <why>". StorageError::notFound
    // without one.
    struct PasswordParameters {
        Data salt;
        Data check;  // sealed under the key
        std::uint64_t opsLimit = 0;
        std::size_t memLimit = 0;
        // The key of `password`; limits out of bounds are damage too.
        SymmetricKey keyOf(const std::string& password) const;
    };
    static PasswordParameters readPasswordParameters(Storage& storage);
    // Data sealed under a password key before its parameters were kept
    // beside it (the salt only in the keychain) gets them now, made from the
    // key and salt of the first sealing layer of `chain`, so the password
    // alone opens it from then on. Nothing happens for other keys or when
    // the data has them already. True when it wrote them.
    static bool keepMissingPasswordParameters(Storage& chain);

    // A new random key as key text; nothing is stored.
    static std::string generateKey();
    // CBD35214-5F63-463E-8024-A76498BBDC2F
    static const QUuid& encKeyExtraEncodindKeyId();

    // The sealed form of `plain` under `key`; EncryptedStorageError when the
    // key is not 32 bytes.
    static Data seal(const Data& plain, const SymmetricKey& key, bool fromPassword = false);
    // The same with a given 12-byte nonce, which must never be used twice
    // with one key.
    static Data seal(const Data& plain, const SymmetricKey& key, const Data& nonce,
                     bool fromPassword = false);
    // The plaintext; EncryptedStorageError for a short or changed object or
    // a wrong key.
    static Data open(const Data& sealed, const SymmetricKey& key, bool fromPassword = false);

    const SymmetricKey& key() const { return key_; }

    // "key" (never the password); with a password key also "salt" and
    // "keyVersion".
    std::shared_ptr<StorageConfig> config() const override;
    void write(const Data& data, const std::string& key, bool encrypted,
               const StorageProgress& progress) override;
    // Sealed a block at a time into a private temporary file (nonce,
    // ciphertext, tag, as `seal` gives them), which the storage below takes
    // from there.
    void writeFromFile(const Path& file, const std::string& key, bool encrypted,
                       const StorageProgress& progress) override;
    Data read(const std::string& key, bool encrypted) override;
    // A sealed object is fetched into a temporary beside the file and opened
    // there in place, a block at a time, with the tag computed as it goes;
    // it becomes the file only once the tag matched.
    void readToFile(const std::string& key, bool encrypted, const Path& file,
                    std::optional<std::uint64_t> size) override;
    std::string className() const override { return "EncryptedStorage"; }

    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr char argon2idKeyVersion[] = "argon2id-1";

    // `fromPassword` words a failed opening as a wrong password.
    EncryptedStorage(std::string id, std::shared_ptr<Storage> storage, SymmetricKey key,
                     std::optional<std::string> passwordSalt, bool fromPassword);

private:
    const SymmetricKey key_;
    const std::optional<std::string> passwordSalt_;
    const bool fromPassword_;
};

}  // namespace mnemix
