#pragma once

#include <sodium.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "PromiseWait.h"
#include "account/backend/HttpBackend.h"
#include "common/JSONCoding.h"
#include "extensions/ExtensionLibrary.h"
#include "extensions/ExtensionPackages.h"
#include "platform/Keychain.h"

// The extension libraries on the rig's loopback backend: accounts, the
// test's key pair standing for the library's, and entries and signed
// packages put there through the backend protocol.
namespace extensiontest {

using testsupport::settled;

struct LibraryBackend {
    mnemix::backend::Backend backend;
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};

    LibraryBackend() {
        if (sodium_init() < 0) throw std::runtime_error("no libsodium");
        crypto_sign_keypair(publicKey.data(), secretKey.data());
        testsupport::backendControl("reset");
        for (const char* email : {"ada@example.org", "bob@example.org"})
            testsupport::backendControl("accounts", {{"email", email}, {"password", "secret1"}});
        backend = mnemix::backend::makeHttpBackend(
            {*testsupport::loopbackBackendURL(), testsupport::hangGuard.count()},
            platform::makeSystemSecretStore("pilvar-library-test"));
    }
    // Signs in (signing out whoever was); the uid.
    std::string signIn(const std::string& email) {
        if (backend.account->currentUser()) settled(backend.account->signOut());
        return settled(backend.account->signIn(email, "secret1")).get().uid;
    }
    // The signed-in account may write the product's own library.
    void maintain() {
        testsupport::backendControl("libraryMaintainers", {{"uid", backend.account->currentUser()->uid}});
    }
    std::vector<std::uint8_t> sign(const std::vector<std::uint8_t>& package) const {
        std::vector<std::uint8_t> signature(crypto_sign_BYTES);
        crypto_sign_detached(signature.data(), nullptr, package.data(), package.size(), secretKey.data());
        return signature;
    }
    // The entry's document, and its packages: the folder packed, signed
    // unless told otherwise.
    void put(const char* library, const tavrinox::extensions::PublicExtension& entry) {
        settled(backend.database->setValue(std::string("extensions/") + library + "/extensions/" + entry.id,
                                           entry.toJSON()))
            .get();
    }
    void putPackage(const char* library, const std::string& id, const std::string& version,
                    const std::vector<std::uint8_t>& package, std::vector<std::uint8_t> signature) {
        mnemix::backend::ObjectMetadata metadata{"application/zip", 0, {}};
        if (!signature.empty())
            metadata.customMetadata[tavrinox::extensions::packageSignatureKey] =
                mnemix::base64Encoded(signature);
        settled(backend.storage->put(
                    std::string("extensions/") + library + "/" + id + "/" + version,
                    QByteArray(reinterpret_cast<const char*>(package.data()), qsizetype(package.size())),
                    metadata))
            .get();
    }
    void putSignedFolder(const char* library, const std::string& id, const std::string& version,
                         const std::filesystem::path& folder) {
        const auto package = tavrinox::extensions::packExtension(folder);
        putPackage(library, id, version, package, sign(package));
    }
    nlohmann::json document(const char* library, const std::string& id) {
        return settled(backend.database->value(std::string("extensions/") + library + "/extensions/" + id))
            .get();
    }
    tavrinox::extensions::ExtensionLibrary::Services services(std::string appVersion = "2.0") {
        tavrinox::extensions::ExtensionLibrary::Services s;
        s.backend = [this]() -> const mnemix::backend::Backend& { return backend; };
        s.publicKey = [this] { return std::optional(publicKey); };
        s.appVersion = [appVersion] { return appVersion; };
        return s;
    }
};

}  // namespace extensiontest
