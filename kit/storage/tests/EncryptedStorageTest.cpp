#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "HangGuard.h"
#include "HexText.h"
#include "StorageTestHelpers.h"
#include "common/FileCopy.h"
#include "common/SizeData.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix {
namespace {

// The key and nonce make-sealed-fixtures.js seals with.
SymmetricKey fixtureKey() {
    Data key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return SymmetricKey(key);
}

Data fixtureNonce() {
    Data nonce(12);
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xa0 + i);
    return nonce;
}

Data big() {
    Data data(64 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

struct Sealed {
    const char* fixture;
    Data plain;
};

const std::vector<Sealed>& sealedFixtures() {
    static const std::vector<Sealed> cases = {
        {"sealed-empty.bin", {}}, {"sealed-5.bin", bytesOf("hello")}, {"sealed-64k.bin", big()}};
    return cases;
}

EncryptedStorageError::Code codeOf(const std::function<void()>& open) {
    try {
        open();
        ADD_FAILURE() << "the object opened";
    } catch (const EncryptedStorageError& e) {
        return e.code();
    }
    return EncryptedStorageError::Code::incorrectKeySize;
}

// The error of a sealed read, the same whole and into a file; a file read
// so leaves the file it would have replaced as it was and nothing beside it.
EncryptedStorageError::Code codeOfRead(Storage& storage, const std::string& key) {
    const EncryptedStorageError::Code whole = codeOf([&] { storage.read(key, true); });
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "target";
    std::ofstream(file) << "previous";
    EXPECT_EQ(codeOf([&] { storage.readToFile(key, true, Path(file.string()), std::nullopt); }), whole);
    EXPECT_EQ(textOf(contentOf(file)), "previous");
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path() != file) ADD_FAILURE() << "left: " << entry.path();
    return whole;
}

Data readToFileBytes(Storage& storage, const std::string& key, bool encrypted) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "target";
    storage.readToFile(key, encrypted, Path(file.string()), std::nullopt);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    return contentOf(file);
}

TEST(EncryptedStorage, SealsAsASecondImplementationDoes) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    EncryptedStorage storage("E", local, fixtureKey().base64Encoded());
    for (const auto& c : sealedFixtures()) {
        SCOPED_TRACE(c.fixture);
        const Data expected = fixtureBytes(c.fixture);
        const Data sealed = EncryptedStorage::seal(c.plain, fixtureKey(), fixtureNonce());
        EXPECT_EQ(sealed.size(), c.plain.size() + 28);
        if (c.plain.size() < 100)
            EXPECT_EQ(testsupport::hex(sealed), testsupport::hex(expected));
        else
            EXPECT_TRUE(sealed == expected);
        local->write(expected, c.fixture, false, {});
        EXPECT_TRUE(storage.read(c.fixture, true) == c.plain);
        EXPECT_TRUE(readToFileBytes(storage, c.fixture, true) == c.plain);
        EXPECT_EQ(storage.read(c.fixture, false), expected) << "an unsealed read gives the stored bytes";
        EXPECT_EQ(readToFileBytes(storage, c.fixture, false), expected);
    }
}

// Opened into a file a block at a time, an object gives what the one-shot
// cipher sealed, at every size around the cipher's 64-byte blocks and the
// pieces the file is opened in; one changed bit anywhere fails it. Sealed
// from a file a block at a time, the one-shot cipher opens it.
TEST(EncryptedStorage, OpeningIntoAFileMatchesTheOneShotCipher) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    const SymmetricKey key = SymmetricKey::random();
    EncryptedStorage storage("E", local, key.base64Encoded());
    std::mt19937 random(11);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                   std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{65535},
                                   std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 65536 + 100}}) {
        SCOPED_TRACE(size);
        Data plain(size);
        for (auto& b : plain) b = static_cast<std::uint8_t>(random());
        const Data sealed = EncryptedStorage::seal(plain, key);
        local->write(sealed, "obj", false, {});
        EXPECT_TRUE(readToFileBytes(storage, "obj", true) == plain);
        const fs::path source = fs::path(dir.path().toStdString()) / "source";
        writeFileAtomically(source, plain);
        storage.writeFromFile(Path(source.string()), "fromFile", true, {});
        const Data stored = local->read("fromFile", false);
        EXPECT_EQ(stored.size(), size + EncryptedStorage::nonceSize + EncryptedStorage::tagSize);
        EXPECT_TRUE(EncryptedStorage::open(stored, key) == plain);
        for (const std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
            Data changed = sealed;
            changed[at] ^= 0x80;
            local->write(changed, "obj", false, {});
            EXPECT_EQ(codeOfRead(storage, "obj"), EncryptedStorageError::Code::authenticationFailure) << at;
        }
    }
}

TEST(EncryptedStorage, ChangedShortOrForeignObjectsGiveNoBytes) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    EncryptedStorage storage("E", local, fixtureKey().base64Encoded());
    const Data sealed = fixtureBytes("sealed-5.bin");
    struct Case {
        const char* name;
        Data stored;
        EncryptedStorageError::Code code;
    };
    auto flipped = [&](std::size_t at) {
        Data d = sealed;
        d[at] ^= 0x01;
        return d;
    };
    const std::vector<Case> cases = {
        {"nonce byte", flipped(0), EncryptedStorageError::Code::authenticationFailure},
        {"last nonce byte", flipped(11), EncryptedStorageError::Code::authenticationFailure},
        {"ciphertext byte", flipped(14), EncryptedStorageError::Code::authenticationFailure},
        {"tag byte", flipped(sealed.size() - 1), EncryptedStorageError::Code::authenticationFailure},
        {"27 bytes", Data(27, 0x55), EncryptedStorageError::Code::incorrectParameterSize},
        {"nothing", Data{}, EncryptedStorageError::Code::incorrectParameterSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        local->write(c.stored, "obj", false, {});
        EXPECT_EQ(codeOfRead(storage, "obj"), c.code);
    }
    local->write(sealed, "good", false, {});
    EncryptedStorage other("O", local, EncryptedStorage::generateKey());
    EXPECT_EQ(codeOfRead(other, "good"), EncryptedStorageError::Code::authenticationFailure) << "a wrong key";
    const fs::path into = fs::path(dir.path().toStdString()) / "into";
    fs::create_directories(into);
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "into a file" : "whole");
        try {
            if (toFile)
                other.readToFile("missing", true, Path((into / "missing").string()), std::nullopt);
            else
                other.read("missing", true);
            ADD_FAILURE();
        } catch (const StorageError& e) {
            EXPECT_EQ(e.key(), "missing") << "errors of the inner storage pass through";
        }
    }
    EXPECT_TRUE(fs::is_empty(into));
}

TEST(EncryptedStorage, AShortKeyFailsBeforeTheInnerStorage) {
    QTemporaryDir dir;
    auto counting =
        std::make_shared<CountingStorage>(std::make_shared<LocalStorage>("L", dir.path().toStdString()));
    const std::string key31 = SymmetricKey(Data(31, 7)).base64Encoded();
    for (const std::string& keyText : {key31, std::string("not base64!")}) {
        SCOPED_TRACE(keyText);
        EncryptedStorage storage("E", counting, keyText);
        counting->writes = 0;
        counting->reads = 0;
        try {
            storage.write(bytesOf("x"), "k", true, {});
            ADD_FAILURE();
        } catch (const EncryptedStorageError& e) {
            EXPECT_EQ(e.code(), EncryptedStorageError::Code::incorrectKeySize);
        }
        EXPECT_EQ(counting->writes, 0);
        EXPECT_EQ(codeOfRead(storage, "k"), EncryptedStorageError::Code::incorrectKeySize);
        EXPECT_EQ(counting->reads, 0);
        storage.write(bytesOf("plain"), "k", false, {});
        EXPECT_EQ(storage.read("k", false), bytesOf("plain")) << "unsealed operations still work";
        EXPECT_EQ(counting->writes, 1);
    }
}

TEST(EncryptedStorage, FreshNoncesAndKeys) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    EncryptedStorage storage("E", local, EncryptedStorage::generateKey());
    storage.write(bytesOf("same"), "one", true, {});
    storage.write(bytesOf("same"), "two", true, {});
    EXPECT_NE(local->read("one", false), local->read("two", false));
    EXPECT_EQ(storage.read("one", true), bytesOf("same"));
    EXPECT_EQ(storage.read("two", true), bytesOf("same"));

    const std::string k1 = EncryptedStorage::generateKey(), k2 = EncryptedStorage::generateKey();
    EXPECT_NE(k1, k2);
    for (const auto& k : {k1, k2}) {
        EXPECT_EQ(k.size(), 44u);
        EXPECT_EQ(std::count(k.begin(), k.end(), '='), 1);
        EXPECT_EQ(k.back(), '=');
    }
    EXPECT_EQ(
        EncryptedStorage::encKeyExtraEncodindKeyId().toString(QUuid::WithoutBraces).toUpper().toStdString(),
        "CBD35214-5F63-463E-8024-A76498BBDC2F");
}

TEST(EncryptedStorage, OldPasswordKeysStillOpenTheirData) {
    QTemporaryDir dir;
    auto local = std::make_shared<LocalStorage>("L", dir.path().toStdString());
    // SHA-256("") begins e3b0c44298fc1c149afbf4c8996fb924: those 32 hex
    // digits, as text, were the key.
    const std::string hexKey = "e3b0c44298fc1c149afbf4c8996fb924";
    local->write(EncryptedStorage::seal(bytesOf("old data"), SymmetricKey(bytesOf(hexKey)), fixtureNonce()),
                 "old", false, {});
    auto legacy = EncryptedStorage::withLegacyPassword("E", local, "");
    EXPECT_EQ(legacy->read("old", true), bytesOf("old data"));
    EXPECT_EQ(textOf(legacy->key().bytes()), hexKey);

    auto other = EncryptedStorage::withLegacyPassword("E", local, "secret words");
    EXPECT_TRUE(std::all_of(other->key().bytes().begin(), other->key().bytes().end(),
                            [](std::uint8_t b) { return std::isxdigit(b) && !std::isupper(b); }));
    // A storage made from the key text of the first one's configuration.
    const auto config = other->config();
    EXPECT_EQ(config->params().size(), 1u) << "only the key, never the password";
    EncryptedStorage fromConfig("E", local, config->params().at("key"));
    other->write(bytesOf("a"), "a", true, {});
    fromConfig.write(bytesOf("b"), "b", true, {});
    EXPECT_EQ(fromConfig.read("a", true), bytesOf("a"));
    EXPECT_EQ(other->read("b", true), bytesOf("b"));
}

// A password key whose salt only the keychain kept gets its parameters
// beside the sealed data, under the sealing layer of the chain, once: the
// password alone then derives the same key. Random and unsalted keys, and
// data that has its parameters, get nothing.
TEST(EncryptedStorage, MissingPasswordParametersAreWrittenFromTheKeptKey) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    auto local = std::make_shared<LocalStorage>("L", root.string());
    const std::string password = "correct horse battery";
    const Data salt = SymmetricKey::newPasswordSalt();
    const std::string saltText = SymmetricKey(salt).base64Encoded();
    auto inner = std::make_shared<PrefixedStorage>("P", local, "recordings-1");
    auto sealed = std::make_shared<EncryptedStorage>("E", inner, SymmetricKey::passwordKey(password, salt),
                                                     saltText, true);
    struct Case {
        const char* name;
        std::shared_ptr<Storage> chain;
        bool writes;
        bool keptAfter;  // the parameters lie beside the data then
    } cases[] = {
        {"a random key", std::make_shared<EncryptedStorage>("R", inner, EncryptedStorage::generateKey()),
         false, false},
        {"the old unsalted key", EncryptedStorage::withLegacyPassword("O", inner, password), false, false},
        {"a view of the kept key", sealed->subdir("zip-a"), true, true},
        {"the same again", sealed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncryptedStorage::keepMissingPasswordParameters(*c.chain), c.writes);
        EXPECT_EQ(fs::exists(root / "recordings-1" / EncryptedStorage::passwordKeyObject), c.keptAfter);
    }
    EXPECT_FALSE(fs::exists(root / EncryptedStorage::passwordKeyObject));
    const EncryptedStorage::PasswordKey again = EncryptedStorage::passwordKeyFor(*inner, password);
    EXPECT_EQ(again.key.bytes(), sealed->key().bytes());
    EXPECT_EQ(again.salt, saltText);
    EXPECT_FALSE(again.newParameters);
    EXPECT_THROW(EncryptedStorage::passwordKeyFor(*inner, "wrong horse"), EncryptedStorageError);
}

// Whatever lies in the parameters' place, it is read as a small regular
// file or refused as damage in words of ours: never read without bound,
// never waited on, never the JSON library's text.
TEST(EncryptedStorage, KeyParametersAreASmallRegularFileOrDamaged) {
    const std::string salt = SymmetricKey(SymmetricKey::newPasswordSalt()).base64Encoded();
    const std::string check = SymmetricKey(Data(40, 7)).base64Encoded();
    const auto json = [&](const std::string& members) {
        return [members](const fs::path& file) { std::ofstream(file) << "{" << members << "}"; };
    };
    const std::string good = R"("kdf": "argon2id13", "salt": ")" + salt + R"(", "check": ")" + check + R"(")";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        const char* why;
    } cases[] = {
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "is not a regular file"},
        {"300 MB",
         [](const fs::path& file) {
             std::ofstream{file};
             fs::resize_file(file, 300'000'000);
         },
         "holds more than the 4096 bytes"},
        {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "is not a regular file"},
        {"no JSON", [](const fs::path& file) { std::ofstream(file) << "{\"salt\": "; },
         "is not the JSON of key parameters"},
        {"a JSON array", [](const fs::path& file) { std::ofstream(file) << "[1, 2]"; }, "is no JSON object"},
        {"a limit of the wrong type", json(good + R"(, "opsLimit": "three")"),
         "is not the JSON of key parameters"},
        {"a salt of the wrong type", json(R"("kdf": "argon2id13", "salt": 16, "check": ")" + check + "\""),
         "is not the JSON of key parameters"},
        {"a short salt", json(R"("kdf": "argon2id13", "salt": "AAAA", "check": ")" + check + "\""),
         "its salt is not 16 bytes"},
        {"limits out of range", json(good + R"(, "opsLimit": 1, "memLimit": 1)"), "limits out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        c.make(root / EncryptedStorage::passwordKeyObject);
        auto local = std::make_shared<LocalStorage>("L", root.string());
        // On a thread of its own, so a read that waits fails the case
        // instead of holding the test.
        auto outcome = std::make_shared<std::promise<std::string>>();
        std::future<std::string> said = outcome->get_future();
        std::thread([local, outcome] {
            try {
                EncryptedStorage::passwordKeyFor(*local, "correct horse battery");
                outcome->set_value("accepted");
            } catch (const std::exception& e) {
                outcome->set_value(e.what());
            }
        }).detach();
        ASSERT_EQ(said.wait_for(testsupport::hangGuard), std::future_status::ready) << "the read waits";
        const std::string text = said.get();
        EXPECT_NE(text.find("the destination's keyParameters.json is damaged: "), std::string::npos) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
    }
}

TEST(EncryptedStorage, NewPasswordKeysAreSaltedAndWordTheirFailure) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    auto local = std::make_shared<LocalStorage>("L", root.string());
    const std::string password = "correct horse battery";
    EXPECT_THROW(EncryptedStorage::passwordKeyFor(*local, ""), TextError);

    // Nothing kept in the storage: a new salt each time.
    auto first =
        EncryptedStorage::withPasswordKey("E", local, EncryptedStorage::passwordKeyFor(*local, password));
    first->write(bytesOf("recording"), "fileData/K", true, {});
    const auto config = first->config();
    const auto& params = config->params();
    EXPECT_EQ(params.at("keyVersion"), "argon2id-1");
    EXPECT_EQ(SymmetricKey::fromBase64(params.at("salt"))->bytes().size(), SymmetricKey::passwordSaltSize);
    EXPECT_EQ(textOf(config->encoded()).find(password), std::string::npos);
    EXPECT_NE(first->key().base64Encoded(),
              EncryptedStorage::passwordKeyFor(*local, password).key.base64Encoded())
        << "a new salt each time";

    // Rebuilt from its configuration, or from the password and the kept salt.
    EncryptedStorage rebuilt(config->id(), local, params.at("key"), params.at("salt"));
    EXPECT_EQ(rebuilt.read("fileData/K", true), bytesOf("recording"));
    EXPECT_EQ(textOf(rebuilt.config()->encoded()), textOf(config->encoded()));
    const Data salt = SymmetricKey::fromBase64(params.at("salt"))->bytes();
    auto again = std::make_shared<EncryptedStorage>("E", local, SymmetricKey::passwordKey(password, salt),
                                                    params.at("salt"), true);
    EXPECT_EQ(again->read("fileData/K", true), bytesOf("recording"));

    // A wrong password: words, no key or password in them, nothing changed.
    const Data before = local->read("fileData/K", false);
    auto wrong = std::make_shared<EncryptedStorage>(
        "E", local, SymmetricKey::passwordKey("wrong horse", salt), params.at("salt"), true);
    try {
        wrong->read("fileData/K", true);
        ADD_FAILURE();
    } catch (const EncryptedStorageError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("this password does not open the stored data"), std::string::npos) << text;
        EXPECT_EQ(text.find("wrong horse"), std::string::npos);
        EXPECT_EQ(text.find(wrong->key().base64Encoded()), std::string::npos);
    }
    EXPECT_EQ(local->read("fileData/K", false), before);
    EXPECT_EQ(local->list("").size(), 1u);
}

}  // namespace
}  // namespace mnemix
