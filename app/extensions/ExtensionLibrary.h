#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/backend/Backend.h"
#include "common/Promise.h"

namespace tavrinox::extensions {

class Extension;
class ExtensionManager;

// One entry of an extension library.
struct PublicExtension {
    std::string id;
    std::string title;
    std::string description;
    std::string ownerID;
    // Seconds since 1970.
    double dateUploaded = 0;
    double dateUpdated = 0;
    // Extension version -> the app version it needs.
    std::map<std::string, std::string> versions;

    nlohmann::json toJSON() const;
    // None unless all seven fields are there with their types.
    static std::optional<PublicExtension> fromJSON(const nlohmann::json& document);
    // The highest version, in version order.
    std::optional<std::string> latestVersion() const;
    bool operator==(const PublicExtension&) const = default;
};

// The setting that holds the library's Ed25519 public key (Base64) and the
// key this build ships with.
inline constexpr const char* libraryPublicKeySetting = "extensionLibraryPublicKey";
inline constexpr const char* shippedLibraryPublicKey = "k5Kcj19imzDIkIz41zan3zo6ZPT6p/9y208NsYJBbjU=";
// The object metadata key of a package's detached signature (Base64).
inline constexpr const char* packageSignatureKey = "signature";

// The public library and the product's own, over the account's backend:
// entries at "extensions/<library>/extensions/<id>" in its database, the
// package of a version at "extensions/<library>/<id>/<version>" in its
// object storage, signed by the library. Main thread; promises settle there.
class ExtensionLibrary {
public:
    enum class Kind { publicLibrary, pilvar };

    struct Services {
        // The account's backend; the process's configured one when absent.
        std::function<const mnemix::backend::Backend&()> backend;
        // The library's public key; the setting's (or the shipped one) when
        // absent. None: nothing installs.
        std::function<std::optional<std::array<std::uint8_t, 32>>()> publicKey;
        // The running app's version; the application's own when absent.
        std::function<std::string()> appVersion;
    };

    ExtensionLibrary(ExtensionManager& manager, Services services = {});
    static ExtensionLibrary& shared();

    // Whether a cloud account is signed in, whose backend holds the libraries.
    bool isSetUp() const;
    std::optional<std::string> signedInUser() const;
    std::string appVersion() const;

    // The public entries as last loaded, oldest update first.
    const std::vector<PublicExtension>& publicExtensions() const { return publicExtensions_; }
    mnemix::Promise<std::vector<PublicExtension>> loadPublicExtensions();
    mnemix::Promise<PublicExtension> fetch(Kind library, const std::string& id);
    // The latest compatible version of a public entry as a private
    // extension, only under the library's signature.
    mnemix::Promise<std::shared_ptr<Extension>> installPublicExtension(const PublicExtension& entry);
    // Installs the product's own extensions that are missing and updates the
    // older ones, one at a time; a failure is printed and the next follows.
    // An update keeps the copy's switch as it was.
    mnemix::Promise<mnemix::backend::Done> syncPilvarExtensions();
    // Whether the signed-in user may publish under that id: no when nobody
    // is signed in, when another user owns it, or when it cannot be told.
    mnemix::Promise<bool> canPublish(const std::string& id);
    // Whether the user may rename, describe and version the extension of
    // that id: always without a library (nobody else can claim one on this
    // machine), else as canPublish answers.
    mnemix::Promise<bool> isOwnedByUser(const std::string& id);
    // Fulfilled once the backend took both the package and the entry.
    mnemix::Promise<mnemix::backend::Done> publish(Kind library, std::shared_ptr<Extension> extension,
                                                   std::optional<PublicExtension> existing);
    mnemix::Promise<mnemix::backend::Done> unpublishPublicExtension(const PublicExtension& entry);

private:
    mnemix::Promise<std::vector<PublicExtension>> loadEntries(Kind library);
    struct Package {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> signature;
    };
    // The package of the entry's latest compatible version and its signature.
    mnemix::Promise<Package> download(Kind library, const PublicExtension& entry);
    // The unpacked folder, under the library's signature; throws.
    std::filesystem::path unpackVerified(const Package& package, const std::filesystem::path& into,
                                         const std::string& id) const;
    void syncNext(std::shared_ptr<std::vector<PublicExtension>> queue,
                  mnemix::Promise<mnemix::backend::Done> done);

    ExtensionManager& manager_;
    Services services_;
    std::vector<PublicExtension> publicExtensions_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrinox::extensions
