#include "extensions/ExtensionLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <iostream>

#include "common/JSONCoding.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionPackages.h"
#include "extensions/ExtensionVersions.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using mnemix::Promise;
using mnemix::backend::Done;
using nlohmann::json;

namespace tavrinox::extensions {

json PublicExtension::toJSON() const {
    return {{"id", id},
            {"title", title},
            {"description", description},
            {"ownerID", ownerID},
            {"dateUploaded", dateUploaded},
            {"dateUpdated", dateUpdated},
            {"versions", versions}};
}

std::optional<PublicExtension> PublicExtension::fromJSON(const json& d) {
    if (!d.is_object()) return std::nullopt;
    for (const char* key : {"id", "title", "description", "ownerID"})
        if (!d.contains(key) || !d[key].is_string()) return std::nullopt;
    for (const char* key : {"dateUploaded", "dateUpdated"})
        if (!d.contains(key) || !d[key].is_number()) return std::nullopt;
    if (!d.contains("versions") || !d["versions"].is_object()) return std::nullopt;
    PublicExtension entry{d["id"],          d["title"], d["description"], d["ownerID"], d["dateUploaded"],
                          d["dateUpdated"], {}};
    for (const auto& [version, app] : d["versions"].items()) {
        if (!app.is_string()) return std::nullopt;
        entry.versions[version] = app.get<std::string>();
    }
    return entry;
}

std::optional<std::string> PublicExtension::latestVersion() const {
    std::optional<std::string> latest;
    for (const auto& [version, app] : versions)
        if (!latest || compareVersions(*latest, version) < 0) latest = version;
    return latest;
}

namespace {

const char* libraryName(ExtensionLibrary::Kind library) {
    return library == ExtensionLibrary::Kind::pilvar ? "pilvar" : "public";
}

std::string entriesPath(ExtensionLibrary::Kind library) {
    return std::string("extensions/") + libraryName(library) + "/extensions";
}

// A version names an object: no "/", no "." or ".." of its own.
bool isSafeVersion(const std::string& version) {
    if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

std::string packagePath(ExtensionLibrary::Kind library, const std::string& id, const std::string& version) {
    return std::string("extensions/") + libraryName(library) + "/" + id + "/" + version;
}

ExtensionError importError(const std::string& why) {
    return {ExtensionError::Kind::importErr,
            "An error occurred while importing the extension.\n\nPlease report this error: " + why};
}

ExtensionError publishError(const std::string& why) {
    return {ExtensionError::Kind::publish,
            "An error occurred while preparing the extension for publishing.\n\nPlease report this error: " +
                why};
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ExtensionError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

template <class T>
Promise<T> failed(ExtensionError error) {
    return Promise<T>::rejectedWith(std::move(error));
}

void sortByUpdate(std::vector<PublicExtension>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.dateUpdated < b.dateUpdated; });
}

std::optional<std::array<std::uint8_t, 32>> settingsKey() {
    const auto text = platform::UserDefaults::standard()
                          .stringValue(libraryPublicKeySetting)
                          .value_or(shippedLibraryPublicKey);
    const auto bytes = mnemix::base64Decoded(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

ExtensionLibrary::ExtensionLibrary(ExtensionManager& manager, Services services)
    : manager_(manager), services_(std::move(services)) {
    if (!services_.backend)
        services_.backend = []() -> const mnemix::backend::Backend& {
            return mnemix::backend::configuredBackend();
        };
    if (!services_.publicKey) services_.publicKey = settingsKey;
    if (!services_.appVersion)
        services_.appVersion = [] { return QCoreApplication::applicationVersion().toStdString(); };
}

ExtensionLibrary& ExtensionLibrary::shared() {
    static ExtensionLibrary library(ExtensionManager::shared());
    return library;
}

std::optional<std::string> ExtensionLibrary::signedInUser() const {
    const auto& backend = services_.backend();
    if (!backend.account) return std::nullopt;
    const auto user = backend.account->currentUser();
    if (!user) return std::nullopt;
    return user->uid;
}

bool ExtensionLibrary::isSetUp() const {
    // The local backend is this desktop alone: no library lives there.
    const auto& backend = services_.backend();
    return backend.kind != "local" && backend.database && backend.storage && signedInUser();
}

std::string ExtensionLibrary::appVersion() const {
    return services_.appVersion();
}

Promise<std::vector<PublicExtension>> ExtensionLibrary::loadEntries(Kind library) {
    Promise<std::vector<PublicExtension>> result;
    if (!isSetUp()) {
        result.fulfill({});
        return result;
    }
    services_.backend()
        .database->value(entriesPath(library))
        .then(
            mnemix::executors::immediate,
            [result](const json& documents) {
                std::vector<PublicExtension> entries;
                if (documents.is_object())
                    for (const auto& [id, document] : documents.items())
                        if (auto entry = PublicExtension::fromJSON(document)) entries.push_back(*entry);
                sortByUpdate(entries);
                result.fulfill(std::move(entries));
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<std::vector<PublicExtension>> ExtensionLibrary::loadPublicExtensions() {
    Promise<std::vector<PublicExtension>> result;
    if (!isSetUp()) {
        // The list keeps what it held.
        result.fulfill(publicExtensions_);
        return result;
    }
    loadEntries(Kind::publicLibrary)
        .then(
            mnemix::executors::main,
            [this, alive = std::weak_ptr<int>(alive_), result](const std::vector<PublicExtension>& entries) {
                if (!alive.expired()) publicExtensions_ = entries;
                result.fulfill(entries);
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<PublicExtension> ExtensionLibrary::fetch(Kind library, const std::string& id) {
    if (!isSetUp())
        return failed<PublicExtension>(
            ExtensionError::notFound(library == Kind::pilvar ? "Pilvar extension collection not found."
                                                             : "Public extension collection not found."));
    Promise<PublicExtension> result;
    services_.backend()
        .database->value(entriesPath(library) + "/" + mnemix::backend::databaseKey(id))
        .then(
            mnemix::executors::immediate,
            [result](const json& document) {
                if (auto entry = PublicExtension::fromJSON(document))
                    result.fulfill(*entry);
                else
                    result.rejectWith(mnemix::backend::BackendError(
                        mnemix::backend::BackendError::Code::notFound, "No such extension in the library."));
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<ExtensionLibrary::Package> ExtensionLibrary::download(Kind library, const PublicExtension& entry) {
    if (!isSetUp())
        return failed<Package>(
            {ExtensionError::Kind::importErr,
             "An error occurred while importing the extension: Remote storage not found."});
    const auto version = latestCompatibleVersion(entry.versions, appVersion());
    if (!version)
        return failed<Package>(
            {ExtensionError::Kind::importErr, "A compatible version for this Pilvar release was not found."});
    if (!isSafeExtensionID(entry.id) || !isSafeVersion(*version))
        return failed<Package>(importError("The library entry names an invalid id or version."));
    const std::string path = packagePath(library, entry.id, *version);
    auto storage = services_.backend().storage;
    Promise<Package> result;
    const auto reject = [result](std::exception_ptr error) { result.reject(error); };
    storage->metadata(path).then(
        mnemix::executors::main,
        [storage, path, result, reject](const mnemix::backend::ObjectMetadata& metadata) {
            std::vector<std::uint8_t> signature;
            if (auto found = metadata.customMetadata.find(packageSignatureKey);
                found != metadata.customMetadata.end())
                if (auto decoded = mnemix::base64Decoded(found->second))
                    signature.assign(decoded->begin(), decoded->end());
            storage->get(path).then(
                mnemix::executors::main,
                [result, signature](const QByteArray& bytes) {
                    result.fulfill(Package{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), signature});
                },
                reject);
        },
        reject);
    return result;
}

fs::path ExtensionLibrary::unpackVerified(const Package& package, const fs::path& into,
                                          const std::string& id) const {
    const auto key = services_.publicKey();
    if (!key) throw ExtensionError::other("The extension library's key is not set; nothing was installed");
    return unpackSignedExtension(package.bytes, package.signature, *key, into, id);
}

Promise<std::shared_ptr<Extension>> ExtensionLibrary::installPublicExtension(const PublicExtension& entry) {
    Promise<std::shared_ptr<Extension>> result;
    const auto wrapped = [result](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ExtensionError& e) {
            if (e.kind() == ExtensionError::Kind::importErr && e.text().rfind("An error occurred", 0) == 0)
                return void(result.reject(error));
            if (e.kind() == ExtensionError::Kind::importErr &&
                e.text() == "A compatible version for this Pilvar release was not found.")
                return void(result.reject(error));
        } catch (...) {
        }
        result.rejectWith(importError(describe(error)));
    };
    download(Kind::publicLibrary, entry)
        .then(
            mnemix::executors::main,
            [this, alive = std::weak_ptr<int>(alive_), entry, result, wrapped](const Package& package) {
                if (alive.expired()) return;
                try {
                    const fs::path folder = unpackVerified(package, manager_.extensionsFolder(), entry.id);
                    result.fulfill(manager_.importExtension(folder));
                } catch (...) {
                    wrapped(std::current_exception());
                }
            },
            wrapped);
    return result;
}

Promise<Done> ExtensionLibrary::syncPilvarExtensions() {
    Promise<Done> done;
    if (!isSetUp()) {
        done.fulfill({});
        return done;
    }
    loadEntries(Kind::pilvar)
        .then(
            mnemix::executors::main,
            [this, alive = std::weak_ptr<int>(alive_), done](const std::vector<PublicExtension>& entries) {
                if (alive.expired()) return;
                const std::string app = appVersion();
                auto queue = std::make_shared<std::vector<PublicExtension>>();
                // The missing ones first, then the older ones, each in update order.
                for (int pass = 0; pass < 2; ++pass)
                    for (const auto& entry : entries) {
                        const auto latest = latestCompatibleVersion(entry.versions, app);
                        if (!latest) continue;
                        const auto installed = manager_.pilvarExtensionWithId(entry.id);
                        if (pass == 0 && !installed) queue->push_back(entry);
                        if (pass == 1 && installed && compareVersions(installed->version(), *latest) < 0)
                            queue->push_back(entry);
                    }
                std::reverse(queue->begin(), queue->end());
                syncNext(queue, done);
            },
            [done](std::exception_ptr error) { done.reject(error); });
    return done;
}

void ExtensionLibrary::syncNext(std::shared_ptr<std::vector<PublicExtension>> queue, Promise<Done> done) {
    if (queue->empty()) {
        done.fulfill({});
        return;
    }
    const PublicExtension entry = queue->back();
    queue->pop_back();
    download(Kind::pilvar, entry)
        .then(
            mnemix::executors::main,
            [this, alive = std::weak_ptr<int>(alive_), entry, queue, done](const Package& package) {
                if (alive.expired()) return;
                std::shared_ptr<Extension> earlier;
                bool wasEnabled = false;
                try {
                    // Verified before the running copy is touched.
                    const auto key = services_.publicKey();
                    if (!key || !isValidPackageSignature(package.bytes, package.signature, *key))
                        throw ExtensionError::other(unsignedPackageText);
                    earlier = manager_.pilvarExtensionWithId(entry.id);
                    wasEnabled = earlier && earlier->enabled();
                    if (earlier) earlier->setEnabled(false);
                    const fs::path folder =
                        unpackVerified(package, manager_.extensionsFolder() / ".pilvar", entry.id);
                    const auto installed = manager_.registerPilvarExtension(folder);
                    // A new one runs unless the user turned it off before; an
                    // updated one keeps its switch.
                    if (earlier ? wasEnabled : !manager_.userTurnedOff(*installed))
                        installed->setEnabled(true);
                } catch (...) {
                    // A failed update leaves the old copy as it was.
                    if (wasEnabled) earlier->setEnabled(true);
                    std::cout << "Cannot install " << entry.id << ": "
                              << importError(describe(std::current_exception())).description() << std::endl;
                }
                syncNext(queue, done);
            },
            [this, entry, queue, done](std::exception_ptr error) {
                std::cout << "Cannot install " << entry.id << ": "
                          << importError(describe(error)).description() << std::endl;
                syncNext(queue, done);
            });
}

Promise<bool> ExtensionLibrary::canPublish(const std::string& id) {
    Promise<bool> result;
    const auto user = signedInUser();
    if (!user || !isSetUp()) {
        result.fulfill(false);
        return result;
    }
    fetch(Kind::publicLibrary, id)
        .then(
            mnemix::executors::immediate,
            [result, user](const PublicExtension& entry) { result.fulfill(entry.ownerID == *user); },
            [result](std::exception_ptr error) {
                // Free only when the library says there is no such entry; a
                // read that failed tells nothing.
                result.fulfill(mnemix::backend::errorCode(error) ==
                               mnemix::backend::BackendError::Code::notFound);
            });
    return result;
}

Promise<bool> ExtensionLibrary::isOwnedByUser(const std::string& id) {
    if (isSetUp()) return canPublish(id);
    Promise<bool> result;
    result.fulfill(true);
    return result;
}

Promise<Done> ExtensionLibrary::publish(Kind library, std::shared_ptr<Extension> extension,
                                        std::optional<PublicExtension> existing) {
    const auto user = signedInUser();
    if (!user || !isSetUp())
        return failed<Done>({ExtensionError::Kind::publish, "You are not currently logged in."});
    Promise<Done> result;
    const auto reject = [result](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ExtensionError& e) {
            if (e.kind() == ExtensionError::Kind::publish) return void(result.reject(error));
        } catch (...) {
        }
        result.rejectWith(publishError(describe(error)));
    };
    const auto upload = [this, library, extension, existing, user, result, reject] {
        try {
            if (!isSafeExtensionID(extension->id()) || !isSafeVersion(extension->version()))
                throw ExtensionError::other("The extension's id or version cannot name a package.");
            const auto bytes = packExtension(extension->url());
            PublicExtension entry;
            entry.versions = existing ? existing->versions : std::map<std::string, std::string>{};
            entry.versions[extension->version()] = extension->minPilvarVersion();
            entry.id = existing ? existing->id : extension->id();
            entry.title = extension->name();
            entry.description = extension->description();
            entry.ownerID = library == Kind::pilvar ? "pilvar" : *user;
            const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            entry.dateUploaded = existing ? existing->dateUploaded : now;
            entry.dateUpdated = now;
            const auto& backend = services_.backend();
            auto database = backend.database;
            const std::string document = entriesPath(library) + "/" + mnemix::backend::databaseKey(entry.id);
            backend.storage
                ->put(packagePath(library, extension->id(), extension->version()),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                      {"application/zip", 0, {}})
                .then(
                    mnemix::executors::main,
                    [database, document, entry, result, reject](const Done&) {
                        // Told as published only once the entry is written.
                        database->setValue(document, entry.toJSON())
                            .then(
                                mnemix::executors::main, [result](const Done&) { result.fulfill({}); },
                                reject);
                    },
                    reject);
        } catch (...) {
            reject(std::current_exception());
        }
    };
    if (library == Kind::pilvar) {
        upload();
        return result;
    }
    canPublish(extension->id()).then(mnemix::executors::main, [upload, result](bool allowed) {
        if (allowed) return upload();
        result.rejectWith(ExtensionError(
            ExtensionError::Kind::publish,
            "This extension was previously published by another user. To publish your own extension, "
            "edit manifest.json and provide a new unique ID."));
    });
    return result;
}

Promise<Done> ExtensionLibrary::unpublishPublicExtension(const PublicExtension& entry) {
    const auto user = signedInUser();
    if (!user || !isSetUp())
        return failed<Done>({ExtensionError::Kind::publish, "You are not currently logged in."});
    if (*user != entry.ownerID)
        return failed<Done>(
            {ExtensionError::Kind::publish, "You are not authorized to un-publish this extension."});
    Promise<Done> result;
    const auto reject = [result](std::exception_ptr error) {
        result.rejectWith(ExtensionError(
            ExtensionError::Kind::publish,
            "An error occurred while un-publishing the extension.\n\nPlease report this error: " +
                describe(error)));
    };
    const auto& backend = services_.backend();
    auto storage = backend.storage;
    backend.database
        ->setValue(entriesPath(Kind::publicLibrary) + "/" + mnemix::backend::databaseKey(entry.id), nullptr)
        .then(
            mnemix::executors::main,
            [this, alive = std::weak_ptr<int>(alive_), storage, entry, result, reject](const Done&) {
                if (!alive.expired())
                    std::erase_if(publicExtensions_,
                                  [&](const auto& listed) { return listed.id == entry.id; });
                // Every version's package; one that is gone already is no failure.
                auto remaining = std::make_shared<std::size_t>(entry.versions.size());
                auto failure = std::make_shared<std::exception_ptr>();
                if (*remaining == 0) return void(result.fulfill({}));
                for (const auto& [version, app] : entry.versions) {
                    const auto settle = [remaining, failure, result, reject] {
                        if (--*remaining > 0) return;
                        if (*failure) return reject(*failure);
                        result.fulfill({});
                    };
                    if (!isSafeExtensionID(entry.id) || !isSafeVersion(version)) {
                        settle();
                        continue;
                    }
                    storage->remove(packagePath(Kind::publicLibrary, entry.id, version))
                        .then(
                            mnemix::executors::main, [settle](const Done&) { settle(); },
                            [settle, failure](std::exception_ptr error) {
                                if (mnemix::backend::errorCode(error) !=
                                    mnemix::backend::BackendError::Code::notFound)
                                    *failure = error;
                                settle();
                            });
                }
            },
            reject);
    return result;
}

}  // namespace tavrinox::extensions
