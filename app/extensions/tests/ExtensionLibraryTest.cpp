// test-labels: backend keyring
// The extension libraries over the loopback backend: publishing and its
// checks, installs only under the library's signature, the sync of the
// product's own extensions and the user's off switch.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "ExtensionTestFiles.h"
#include "LibraryBackend.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionLibrary.h"
#include "extensions/ExtensionManager.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using namespace tavrinox::extensions;
using extensiontest::settled;
using testsupport::spinUntil;
using Kind = ExtensionLibrary::Kind;

namespace {

void writeExtension(const fs::path& folder, const std::string& id, const std::string& version,
                    const std::string& name = "Clipper") {
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << R"({"id":")" << id << R"(","name":")" << name
                                            << R"(","description":"Keeps what you copied","version":")"
                                            << version << R"(","minPilvarVersion":"1.0"})";
    std::ofstream(folder / "main.py") << "import time\nwhile True:\n    time.sleep(1)\n";
}

const fs::path fixtures = fs::path(__FILE__).parent_path() / "fixtures";

template <class T>
std::string failure(const mnemix::Promise<T>& promise) {
    if (!promise.isRejected()) return "(no failure)";
    try {
        std::rethrow_exception(promise.error());
    } catch (const ExtensionError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    }
}

class ExtensionLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::loopbackBackendURL()) << "the rig started no loopback backend";
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        platform::UserDefaults::standard().remove("disabledPilvarExtensions");
        extensiontest::makeResources(root / "resources", fixtures);
        manager = std::make_unique<ExtensionManager>(configuration());
        manager->configure([this] { return extensions(); }, [] { return true; }, {});
        library = std::make_unique<ExtensionLibrary>(*manager, remote.services());
    }
    fs::path extensions() const { return root / "Extensions"; }
    ExtensionManager::Configuration configuration() const {
        ExtensionManager::Configuration c;
        c.resources = root / "resources";
        return c;
    }
    std::shared_ptr<Extension> load(const fs::path& folder, bool builtIn = false) {
        return Extension::load(folder, builtIn, {});
    }

    QTemporaryDir dir;
    fs::path root;
    extensiontest::LibraryBackend remote;
    std::unique_ptr<ExtensionManager> manager;
    std::unique_ptr<ExtensionLibrary> library;
};

TEST_F(ExtensionLibraryTest, PublishWritesTheEntryOnceTakenAndTheOwnerChecksComeFirst) {
    writeExtension(root / "src" / "CLIP", "CLIP", "1.0");
    auto clip = load(root / "src" / "CLIP");
    ASSERT_NE(clip, nullptr);

    // Nobody signed in: refused before anything is sent.
    EXPECT_EQ(failure(settled(library->publish(Kind::publicLibrary, clip, std::nullopt))),
              "You are not currently logged in.");
    EXPECT_EQ(settled(library->canPublish("CLIP")).get(), false);

    const std::string ada = remote.signIn("ada@example.org");
    EXPECT_TRUE(settled(library->canPublish("CLIP")).get()) << "a free id";
    ASSERT_TRUE(settled(library->publish(Kind::publicLibrary, clip, std::nullopt)).isFulfilled());
    auto first = PublicExtension::fromJSON(remote.document("public", "CLIP"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ownerID, ada);
    EXPECT_EQ(first->dateUploaded, first->dateUpdated);
    EXPECT_EQ(first->versions, (std::map<std::string, std::string>{{"1.0", "1.0"}}));
    const auto package = settled(remote.backend.storage->get("extensions/public/CLIP/1.0")).get();
    EXPECT_GT(package.size(), 0);

    // A re-publish of a new version keeps the first date.
    clip->setVersion("1.10");
    ASSERT_TRUE(settled(library->publish(Kind::publicLibrary, clip, first)).isFulfilled());
    const auto second = PublicExtension::fromJSON(remote.document("public", "CLIP"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dateUploaded, first->dateUploaded);
    EXPECT_GT(second->dateUpdated, first->dateUpdated);
    EXPECT_EQ(second->versions.size(), 2u);
    EXPECT_EQ(second->latestVersion(), "1.10");
    EXPECT_TRUE(settled(library->canPublish("CLIP")).get());

    // Another user: no publish, no unpublish, and nothing of theirs is sent.
    const auto adas = settled(remote.backend.storage->get("extensions/public/CLIP/1.10")).get();
    remote.signIn("bob@example.org");
    EXPECT_FALSE(settled(library->canPublish("CLIP")).get());
    writeExtension(root / "src" / "CLIP", "CLIP", "1.10", "Bob's");
    auto bobs = load(root / "src" / "CLIP");
    EXPECT_EQ(failure(settled(library->publish(Kind::publicLibrary, bobs, std::nullopt))),
              "This extension was previously published by another user. To publish your own extension, edit "
              "manifest.json and provide a new unique ID.");
    EXPECT_EQ(settled(remote.backend.storage->get("extensions/public/CLIP/1.10")).get(), adas);
    EXPECT_EQ(PublicExtension::fromJSON(remote.document("public", "CLIP"))->title, "Clipper");
    EXPECT_EQ(failure(settled(library->unpublishPublicExtension(*second))),
              "You are not authorized to un-publish this extension.");
    // The service keeps the same rules for a client that skips them.
    auto taken = *second;
    taken.ownerID = settled(remote.backend.account->signIn("bob@example.org", "secret1")).get().uid;
    EXPECT_TRUE(
        settled(remote.backend.database->setValue("extensions/public/extensions/CLIP", taken.toJSON()))
            .isRejected());
    EXPECT_TRUE(settled(remote.backend.database->setValue("extensions/public/extensions/CLIP", nullptr))
                    .isRejected());
    EXPECT_TRUE(settled(remote.backend.storage->put("extensions/public/CLIP/1.10", "x", {})).isRejected());
    EXPECT_TRUE(settled(remote.backend.storage->put("extensions/pilvar/CLIP/1.10", "x", {})).isRejected());
    EXPECT_EQ(settled(remote.backend.storage->get("extensions/public/CLIP/1.10")).get(), adas);

    // A read that fails tells nothing: no.
    remote.signIn("ada@example.org");
    testsupport::backendControl("fault", {{"prefix", "/v1/db/"}, {"kind", "unreachable"}});
    EXPECT_FALSE(settled(library->canPublish("CLIP")).get());

    // The owner's unpublish takes the entry and every version's package.
    ASSERT_TRUE(settled(library->loadPublicExtensions()).isFulfilled());
    ASSERT_EQ(library->publicExtensions().size(), 1u);
    ASSERT_TRUE(settled(library->unpublishPublicExtension(*second)).isFulfilled());
    EXPECT_TRUE(remote.document("public", "CLIP").is_null());
    EXPECT_TRUE(library->publicExtensions().empty());
    for (const char* version : {"1.0", "1.10"})
        EXPECT_TRUE(settled(remote.backend.storage->get(std::string("extensions/public/CLIP/") + version))
                        .isRejected())
            << version;
}

TEST_F(ExtensionLibraryTest, InstallsOnlyUnderTheLibrarySignature) {
    const std::string ada = remote.signIn("ada@example.org");
    writeExtension(root / "src" / "CLIP", "CLIP", "1.9");
    const auto package = packExtension(root / "src" / "CLIP");
    auto tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;
    const PublicExtension entry{"CLIP",
                                "Clipper",
                                "Keeps what you copied",
                                ada,
                                1,
                                2,
                                {{"1.0", "1.0"}, {"1.10", "9.0"}, {"1.9", "1.0"}}};
    remote.put("public", entry);
    const std::string refused =
        "An error occurred while importing the extension.\n\nPlease report this error: The extension package "
        "is not signed by the extension library; it was not installed";
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes, signature;
    } bad[] = {
        {"unsigned", package, {}},
        {"changed after signing", tampered, remote.sign(package)},
        {"signed by another key", package, std::vector<std::uint8_t>(crypto_sign_BYTES, 7)},
    };
    for (const auto& c : bad) {
        // The newest version this app (2.0) meets is 1.9.
        remote.putPackage("public", "CLIP", "1.9", c.bytes, c.signature);
        EXPECT_EQ(failure(settled(library->installPublicExtension(entry))), refused) << c.what;
        EXPECT_FALSE(fs::exists(extensions() / "CLIP")) << c.what;
        EXPECT_TRUE(manager->privateExtensions().empty()) << c.what;
    }

    remote.putPackage("public", "CLIP", "1.9", package, remote.sign(package));
    const auto installed = settled(library->installPublicExtension(entry));
    ASSERT_TRUE(installed.isFulfilled()) << failure(installed);
    EXPECT_EQ(installed.get()->version(), "1.9");
    EXPECT_EQ(installed.get()->url(), extensions() / "CLIP");
    ASSERT_EQ(manager->privateExtensions().size(), 1u);

    // Nothing this app can run; a library with no key installs nothing.
    PublicExtension future = entry;
    future.versions = {{"1.0", "99.0"}};
    EXPECT_EQ(failure(settled(library->installPublicExtension(future))),
              "A compatible version for this Pilvar release was not found.");
    auto services = remote.services();
    services.publicKey = [] { return std::optional<std::array<std::uint8_t, 32>>(); };
    ExtensionLibrary keyless(*manager, services);
    EXPECT_NE(failure(settled(keyless.installPublicExtension(entry))).find("key is not set"),
              std::string::npos);
}

TEST_F(ExtensionLibraryTest, SyncInstallsAndUpdatesButNeverTurnsOnWhatTheUserTurnedOff) {
    remote.signIn("ada@example.org");
    remote.maintain();
    // On disk: OLD at 1.9 (the user turned it off) and KEEP at 1.10.
    writeExtension(extensions() / ".pilvar" / "OLD", "OLD", "1.9", "Old");
    writeExtension(extensions() / ".pilvar" / "KEEP", "KEEP", "1.10", "Keep");
    writeExtension(extensions() / ".pilvar" / "ON", "ON", "1.0", "On");
    writeExtension(extensions() / ".pilvar" / "RUN", "RUN", "1.0", "Run");
    {
        // The switch as the sidebar flips it.
        manager->loadExtensions();
        ASSERT_EQ(manager->pilvarExtensions().size(), 4u);
        manager->pilvarExtensionWithId("OLD")->setEnabled(false);
        manager->pilvarExtensionWithId("ON")->setEnabled(false);
        manager->pilvarExtensionWithId("KEEP")->setEnabled(false);
        manager->pilvarExtensionWithId("ON")->setEnabled(true);
    }
    // A fresh start: the load leaves the turned-off ones off.
    manager = std::make_unique<ExtensionManager>(configuration());
    manager->configure([this] { return extensions(); }, [] { return true; }, {});
    library = std::make_unique<ExtensionLibrary>(*manager, remote.services());
    manager->loadExtensions();
    EXPECT_FALSE(manager->pilvarExtensionWithId("OLD")->enabled());
    EXPECT_FALSE(manager->pilvarExtensionWithId("KEEP")->enabled());
    EXPECT_TRUE(manager->pilvarExtensionWithId("ON")->enabled());

    // The library: OLD has 1.10, KEEP only 1.9, NEW is missing, BAD is unsigned.
    for (const auto& [id, version] : std::vector<std::pair<std::string, std::string>>{
             {"OLD", "1.10"}, {"KEEP", "1.9"}, {"NEW", "1.0"}, {"ON", "1.1"}}) {
        writeExtension(root / "pkg" / id, id, version, id);
        remote.putSignedFolder("pilvar", id, version, root / "pkg" / id);
        remote.put("pilvar", {id, id, "d", "pilvar", 1, 2, {{version, "1.0"}}});
    }
    writeExtension(root / "pkg" / "BAD", "BAD", "1.0", "Bad");
    remote.putPackage("pilvar", "BAD", "1.0", packExtension(root / "pkg" / "BAD"), {});
    remote.put("pilvar", {"BAD", "Bad", "d", "pilvar", 1, 2, {{"1.0", "1.0"}}});
    // RUN's update is signed but no zip: the old copy keeps running.
    const std::vector<std::uint8_t> broken = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
    remote.putPackage("pilvar", "RUN", "1.1", broken, remote.sign(broken));
    remote.put("pilvar", {"RUN", "Run", "d", "pilvar", 1, 2, {{"1.1", "1.0"}}});
    // A document missing a field is left out.
    settled(remote.backend.database->setValue("extensions/pilvar/extensions/HALF",
                                              nlohmann::json{{"id", "HALF"}}))
        .get();

    ASSERT_TRUE(settled(library->syncPilvarExtensions()).isFulfilled());
    const auto version = [&](const char* id) {
        auto ex = manager->pilvarExtensionWithId(id);
        return ex ? ex->version() : std::string("(none)");
    };
    EXPECT_EQ(version("OLD"), "1.10");
    EXPECT_FALSE(manager->pilvarExtensionWithId("OLD")->enabled()) << "an update keeps the user's off switch";
    EXPECT_EQ(version("KEEP"), "1.10") << "never downgraded";
    EXPECT_EQ(version("ON"), "1.1");
    EXPECT_TRUE(manager->pilvarExtensionWithId("ON")->enabled());
    EXPECT_EQ(version("NEW"), "1.0");
    EXPECT_TRUE(manager->pilvarExtensionWithId("NEW")->enabled());
    EXPECT_EQ(version("BAD"), "(none)");
    EXPECT_FALSE(fs::exists(extensions() / ".pilvar" / "BAD"));
    EXPECT_EQ(version("HALF"), "(none)");
    EXPECT_EQ(version("RUN"), "1.0");
    EXPECT_TRUE(manager->pilvarExtensionWithId("RUN")->enabled()) << "a failed update keeps the old copy on";
    EXPECT_TRUE(spinUntil([&] { return manager->pilvarExtensionWithId("RUN")->running(); }));
    EXPECT_EQ(manager->pilvarExtensions().size(), 5u);
    for (const auto& ex : manager->pilvarExtensions()) ex->setEnabled(false);
}

}  // namespace
