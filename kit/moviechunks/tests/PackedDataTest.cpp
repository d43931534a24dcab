#include <gtest/gtest.h>

#include <stdexcept>

#include "moviechunks/PackedData.h"

using namespace mnemix;

namespace {

Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

std::string textOf(const Data& data) {
    return std::string(data.begin(), data.end());
}

std::string hex(const Data& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : data) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

const std::string markerHex = "56869a4d544e4d4ca4b5b0f2f63b47bb";
const std::string noKeyHex = "81af4586d21540e88bac6f4776677f32";
const QUuid someKey("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
const std::string someKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Reverses the bytes: stands in for a cipher and shows which bytes it saw.
std::pair<Data, QUuid> reversing(const Data& plain) {
    return {Data(plain.rbegin(), plain.rend()), someKey};
}

}  // namespace

TEST(PackedData, PackingPlainBytesPutsTheHeaderInFront) {
    const Data packedBytes = packed(bytesOf("key!"));
    EXPECT_EQ(packedBytes.size(), 32u + 4u);
    EXPECT_EQ(hex(packedBytes), markerHex + noKeyHex + "6b657921");
    EXPECT_EQ(textOf(unpacked(packedBytes)), "key!");

    const Data sealed = packed(bytesOf("key!"), reversing);
    EXPECT_EQ(hex(sealed), markerHex + someKeyHex + hex(bytesOf("!yek")));
}

TEST(PackedData, APlainContainerIsRepackedOnlyUnderACallback) {
    const Data plain = packed(bytesOf("payload"));
    EXPECT_EQ(packed(plain), plain) << "no second header";

    Data seen;
    const Data sealed = packed(plain, [&](const Data& in) {
        seen = in;
        return reversing(in);
    });
    EXPECT_EQ(textOf(seen), "payload") << "only the payload goes to the callback";
    EXPECT_EQ(hex(sealed), markerHex + someKeyHex + hex(bytesOf("daolyap")));
}

TEST(PackedData, AnEncryptedContainerIsNeverPackedAgain) {
    const Data sealed = packed(bytesOf("payload"), reversing);
    for (const bool withCallback : {false, true}) {
        Data inPlace = sealed;
        try {
            pack(inPlace, withCallback ? PackEncrypt(reversing) : PackEncrypt());
            ADD_FAILURE() << "packed an encrypted container";
        } catch (const DataPackError& e) {
            EXPECT_EQ(e, DataPackError(DataPackError::Code::isPackedAndEncrypted));
            EXPECT_STREQ(e.what(), "isPackedAndEncrypted");
        }
        EXPECT_EQ(inPlace, sealed) << "unchanged after the failure";
    }
}

TEST(PackedData, OnlyLongerThanTheHeaderWithTheMarkerIsAContainer) {
    const Data header = packed({});
    struct Case {
        const char* name;
        Data input;
    };
    const Case cases[] = {
        {"shorter than the header", Data(header.begin(), header.begin() + 20)},
        {"a bare header", header},
        {"no marker", bytesOf(std::string(40, 'x'))},
        {"marker off by one byte",
         [&] {
             Data d = packed(bytesOf("abc"));
             d[3] ^= 1;
             return d;
         }()},
    };
    for (const auto& c : cases) {
        Data inPlace = c.input;
        unpack(inPlace);
        EXPECT_EQ(inPlace, c.input) << c.name;
        EXPECT_EQ(
            unpacked(c.input, [](const Data&, const QUuid&) -> Data { throw std::logic_error("called"); }),
            c.input)
            << c.name << ": the callback is not called for plain data";
    }
}

TEST(PackedData, UnpackingNeedsACallbackOnlyForEncryptedContainers) {
    const Data sealed = packed(bytesOf("payload"), reversing);
    Data inPlace = sealed;
    EXPECT_THROW(unpack(inPlace), DataPackError);
    EXPECT_EQ(inPlace, sealed);

    QUuid seenKey;
    const auto opening = [&](const Data& payload, const QUuid& keyId) {
        seenKey = keyId;
        return Data(payload.rbegin(), payload.rend());
    };
    EXPECT_EQ(textOf(unpacked(sealed, opening)), "payload");
    EXPECT_EQ(seenKey, someKey);

    // The callback also gets unencrypted containers, with the no-key id.
    EXPECT_EQ(textOf(unpacked(packed(bytesOf("payload")), opening)), "daolyap");
    EXPECT_EQ(seenKey, unencryptedKeyId());
}

TEST(PackedData, CallbackErrorsPassThroughAndLeaveTheBufferAlone) {
    const Data plain = bytesOf("payload");
    Data inPlace = plain;
    EXPECT_THROW(
        pack(inPlace, [](const Data&) -> std::pair<Data, QUuid> { throw std::runtime_error("no key"); }),
        std::runtime_error);
    EXPECT_EQ(inPlace, plain);

    const Data sealed = packed(plain, reversing);
    inPlace = sealed;
    EXPECT_THROW(
        unpack(inPlace, [](const Data&, const QUuid&) -> Data { throw std::runtime_error("bad key"); }),
        std::runtime_error);
    EXPECT_EQ(inPlace, sealed);
}

TEST(PackedData, LegacyPasswordKeysAreTheHexOfTheDigest) {
    struct Case {
        std::string password;
        std::string key;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb924"},
        {"password", "5e884898da28047151d0e56f8dc62927"},
        {"пароль", "2dbc574daca52689a24fb60e835f8c19"},
    };
    for (const auto& c : cases) EXPECT_EQ(textOf(SymmetricKey::legacyPasswordKey(c.password).bytes()), c.key);
}

TEST(PackedData, PasswordKeysAreArgon2idWithTheStoredSalt) {
    const Data salt = bytesOf("0123456789abcdef");
    const SymmetricKey key = SymmetricKey::passwordKey("correct horse", salt);
    // Argon2id v1.3, t=3, m=256 MiB, p=1, 32 bytes (the reference tool's
    // answer): a change of parameters would lock users out of stored data.
    EXPECT_EQ(hex(key.bytes()), "ae55b83ac467836d77c618b27b04cf5d9f36212f70c7ed51754a24746bec2df0");

    const Data otherSalt = SymmetricKey::newPasswordSalt();
    EXPECT_EQ(otherSalt.size(), SymmetricKey::passwordSaltSize);
    EXPECT_NE(otherSalt, SymmetricKey::newPasswordSalt());
    EXPECT_NE(SymmetricKey::passwordKey("correct horse", otherSalt).bytes(), key.bytes());
    EXPECT_THROW(SymmetricKey::passwordKey("correct horse", bytesOf("short")), std::invalid_argument);
}

TEST(PackedData, Base64KeysAreStrict) {
    const SymmetricKey key = SymmetricKey::random();
    EXPECT_EQ(key.bytes().size(), 32u);
    const std::string encoded = key.base64Encoded();
    EXPECT_EQ(encoded.size(), 44u);
    ASSERT_TRUE(SymmetricKey::fromBase64(encoded));
    EXPECT_EQ(SymmetricKey::fromBase64(encoded)->bytes(), key.bytes());

    EXPECT_EQ(textOf(SymmetricKey::fromBase64("YWI=")->bytes()), "ab");
    EXPECT_EQ(SymmetricKey::fromBase64("+/+/")->base64Encoded(), "+/+/") << "the standard alphabet";
    for (const char* invalid : {"YWI", "YW=I", "YWJ=", "YW I=", "YWI=\n", "-_-_", "YWI==", "Y"})
        EXPECT_FALSE(SymmetricKey::fromBase64(invalid)) << invalid;
}
