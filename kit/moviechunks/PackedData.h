#pragma once

#include <QUuid>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/Data.h"

namespace mnemix {

// A self-describing wrapper around a small byte buffer (the HLS key file):
//   bytes  0..15  the pack marker (UUID bytes in text order)
//   bytes 16..31  the key identifier: the encrypt callback's UUID, or the
//                 no-key identifier for a payload that is not encrypted
//   bytes 32..    the payload
// The container never encrypts by itself; callbacks do, and it records the
// key identifier they report. A buffer is a container when it is longer than
// the 32-byte header and starts with the marker.

class DataPackError : public std::exception {
public:
    enum class Code { isEncrypted, isPackedAndEncrypted };

    explicit DataPackError(Code code) : code_(code) {}
    Code code() const { return code_; }
    // The case's name ("isEncrypted").
    const char* what() const noexcept override;
    bool operator==(const DataPackError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

// The 32 header bytes, `magic` then `key`.
struct DataPackHeader {
    QUuid magic;
    QUuid key;

    static constexpr std::size_t size = 32;
    Data bytes() const;
    // The header of `data`; none when it is no container.
    static std::optional<DataPackHeader> of(const Data& data);
};

// 56869A4D-544E-4D4C-A4B5-B0F2F63B47BB
const QUuid& packMarker();
// 81AF4586-D215-40E8-8BAC-6F4776677F32
const QUuid& unencryptedKeyId();

// Protects the bytes and names the key it used.
using PackEncrypt = std::function<std::pair<Data, QUuid>(const Data& plain)>;
// Opens a payload given the key identifier from its header.
using PackDecrypt = std::function<Data(const Data& payload, const QUuid& keyId)>;

// Wraps `data`; a container with the no-key identifier is re-packed under
// the callback (or returned unchanged without one). Throws
// DataPackError::isPackedAndEncrypted for an encrypted container, or the
// callback's error.
Data packed(const Data& data, const PackEncrypt& encrypt = {});
// The same in place; `data` is unchanged when it throws.
void pack(Data& data, const PackEncrypt& encrypt = {});

// Removes one layer. Plain data comes back unchanged. The callback is called
// for every container, the unencrypted ones included; without one an
// encrypted container throws DataPackError::isEncrypted.
Data unpacked(const Data& data, const PackDecrypt& decrypt = {});
// The same in place; `data` is unchanged when it throws.
void unpack(Data& data, const PackDecrypt& decrypt = {});

// Initialises libsodium once; every use of it calls this first. Throws
// std::runtime_error when the library cannot start.
void ensureSodium();

// A symmetric key's bytes.
class SymmetricKey {
public:
    explicit SymmetricKey(Data bytes) : bytes_(std::move(bytes)) {}
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;

    // The old password key: the UTF-8 bytes of the first 32 lowercase hex
    // digits of SHA-256(password). No salt and no work factor, so it is only
    // for opening data made with it; new keys come from passwordKey().
    static SymmetricKey legacyPasswordKey(const std::string& password);

    // A 256-bit key from a password by Argon2id with `salt`
    // (passwordSaltSize bytes, stored beside the data it protects) and fixed
    // work limits, so the same password and salt give the same key again.
    // Throws std::invalid_argument for a salt of another size and
    // std::runtime_error when the memory for the hash cannot be had.
    static SymmetricKey passwordKey(const std::string& password, const Data& salt);
    // The same with the given work limits (as a destination keeps them).
    static SymmetricKey passwordKey(const std::string& password, const Data& salt, std::uint64_t opsLimit,
                                    std::size_t memLimit);
    static std::uint64_t passwordOpsLimit();
    static std::size_t passwordMemLimit();
    static constexpr std::size_t passwordSaltSize = 16;
    // A new random salt for passwordKey().
    static Data newPasswordSalt();

    // A random 256-bit key.
    static SymmetricKey random();

    // Strict standard base64 (RFC 4648 alphabet, "=" padding, no other
    // characters); none for anything else.
    static std::optional<SymmetricKey> fromBase64(const std::string& text);
    std::string base64Encoded() const;

    const Data& bytes() const { return bytes_; }

private:
    Data bytes_;
};

}  // namespace mnemix
