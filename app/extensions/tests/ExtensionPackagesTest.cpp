#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

#include <QTemporaryDir>
#include <QUuid>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ExtensionTestFiles.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionPackages.h"
#include "workflows/WorkflowFile.h"

namespace fs = std::filesystem;
using namespace tavrinox::extensions;

using extensiontest::readFile;

namespace {

// A package made by hand: entries of the given names, one of them a link
// when asked.
std::vector<std::uint8_t> handMadePackage(const fs::path& at, const std::vector<std::string>& names,
                                          bool lastIsLink = false) {
    int error = 0;
    zip_t* archive = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static const char text[] = "x";
    for (std::size_t i = 0; i < names.size(); ++i) {
        zip_source_t* source = zip_source_buffer(archive, text, 1, 0);
        const auto index = zip_file_add(archive, names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
        if (lastIsLink && i + 1 == names.size())
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777) << 16);
    }
    zip_close(archive);
    std::ifstream in(at, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ExtensionPackagesTest, PackAndUnpackRoundTrip) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path source = root / "source";
    fs::create_directories(source);
    std::ofstream(source / "manifest.json") << R"({"id":"A1","name":"N"})";
    std::ofstream(source / "main.py") << "print('hi')\n";
    const auto package = packExtension(source);

    // Stored entries at the root, exactly the two files.
    const fs::path copy = root / "copy.zip";
    std::ofstream(copy, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    int error = 0;
    zip_t* archive = zip_open(copy.c_str(), ZIP_RDONLY, &error);
    ASSERT_TRUE(archive);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t info;
        ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info), 0);
        names.push_back(info.name);
        EXPECT_EQ(info.comp_method, ZIP_CM_STORE) << info.name;
    }
    zip_close(archive);
    EXPECT_EQ(names, (std::vector<std::string>{"main.py", "manifest.json"}));

    const fs::path extensions = root / "Extensions";
    fs::create_directories(extensions / "A1");
    std::ofstream(extensions / "A1" / "old.txt") << "old";
    const fs::path target = unpackExtension(package, extensions, "A1");
    EXPECT_EQ(target, extensions / "A1");
    EXPECT_EQ(readFile(target / "main.py"), "print('hi')\n");
    EXPECT_FALSE(fs::exists(target / "old.txt"));  // the target is replaced whole
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(extensions)) ++entries;
    EXPECT_EQ(entries, 1);  // no staging folder left
}

TEST(ExtensionPackagesTest, HostilePackagesAndIdsAreRefused) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path extensions = root / "inner" / "Extensions";
    fs::create_directories(extensions / "KEEP");
    std::ofstream(extensions / "KEEP" / "manifest.json") << "{}";
    struct Case {
        std::vector<std::string> names;
        bool link;
    };
    for (const Case& c : {Case{{"main.py", "../evil"}, false}, Case{{"../../evil"}, false},
                          Case{{"/abs"}, false}, Case{{"main.py", "link"}, true}}) {
        const auto package = handMadePackage(root / "bad.zip", c.names, c.link);
        EXPECT_THROW(unpackExtension(package, extensions, "KEEP"), ExtensionError) << c.names.back();
        EXPECT_TRUE(fs::exists(extensions / "KEEP" / "manifest.json")) << c.names.back();
    }
    EXPECT_FALSE(fs::exists(root / "inner" / "evil"));
    EXPECT_FALSE(fs::exists(root / "evil"));
    EXPECT_FALSE(fs::exists("/abs"));

    const auto good = handMadePackage(root / "good.zip", {"main.py"});
    for (const char* id : {"", "..", "../KEEP", "a/b", "/tmp/x", ".pilvar"})
        EXPECT_THROW(unpackExtension(good, extensions, id), ExtensionError) << id;
    EXPECT_TRUE(fs::exists(extensions / "KEEP" / "manifest.json"));
    EXPECT_TRUE(isSafeExtensionID("0A1B2C3D-0000-4000-8000-000000000000"));
}

TEST(ExtensionPackagesTest, OnlyPackagesSignedByTheLibraryKeyUnpack) {
    ASSERT_GE(sodium_init(), 0);
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path source = root / "source";
    const fs::path extensions = root / "Extensions";
    fs::create_directories(source);
    fs::create_directories(extensions);
    std::ofstream(source / "manifest.json") << R"({"id":"S1","name":"N"})";
    const auto package = packExtension(source);
    // The test's own key pair stands for the library's.
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    crypto_sign_keypair(publicKey.data(), secretKey.data());
    std::vector<std::uint8_t> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, package.data(), package.size(), secretKey.data());

    auto tampered = package;
    tampered[tampered.size() / 2] ^= 0x01;
    std::array<std::uint8_t, 32> otherKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> otherSecret{};
    crypto_sign_keypair(otherKey.data(), otherSecret.data());
    const struct {
        const char* what;
        std::vector<std::uint8_t> package, signature;
        std::array<std::uint8_t, 32> key;
    } refused[] = {
        {"unsigned", package, {}, publicKey},
        {"tampered", tampered, signature, publicKey},
        {"another key", package, signature, otherKey},
        {"short signature", package, std::vector<std::uint8_t>(signature.begin(), signature.begin() + 10),
         publicKey},
    };
    for (const auto& c : refused) {
        try {
            unpackSignedExtension(c.package, c.signature, c.key, extensions, "S1");
            ADD_FAILURE() << c.what << " was unpacked";
        } catch (const ExtensionError& e) {
            EXPECT_NE(std::string(e.what()).find("not signed by the extension library"), std::string::npos)
                << c.what;
        }
        EXPECT_FALSE(fs::exists(extensions / "S1")) << c.what;
    }
    const fs::path target = unpackSignedExtension(package, signature, publicKey, extensions, "S1");
    EXPECT_EQ(readFile(target / "manifest.json"), R"({"id":"S1","name":"N"})");
}

TEST(ExtensionPackagesTest, ImportAndDelete) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path extensions = root / "Extensions";
    const auto write = [](const fs::path& folder, const std::string& manifest) {
        fs::create_directories(folder);
        std::ofstream(folder / "manifest.json") << manifest;
    };
    write(extensions / "a", R"({"id":"A","name":"Alpha","description":"","version":"1"})");
    write(extensions / "b", R"({"id":"B","name":"Beta","description":"","version":"1"})");
    ExtensionManager::Configuration c;
    c.resources = root;
    ExtensionManager manager(c);
    manager.configure([&] { return extensions; }, [] { return true; }, {});
    manager.loadExtensions();
    ASSERT_EQ(manager.privateExtensions().size(), 2u);

    // The same id replaces its entry in place; a new one is appended.
    write(root / "elsewhere" / "a2", R"({"id":"A","name":"Alpha 2","description":"","version":"2"})");
    manager.importExtension(root / "elsewhere" / "a2");
    ASSERT_EQ(manager.privateExtensions().size(), 2u);
    EXPECT_EQ(manager.privateExtensions()[0]->name(), "Alpha 2");
    EXPECT_TRUE(fs::exists(extensions / "a2" / "manifest.json"));
    write(root / "elsewhere" / "c", R"({"id":"C","name":"0 first by name","description":"","version":"1"})");
    manager.importExtension(root / "elsewhere" / "c");
    ASSERT_EQ(manager.privateExtensions().size(), 3u);
    EXPECT_EQ(manager.privateExtensions()[2]->id(), "C");

    // An existing folder of that name is never replaced.
    write(root / "other" / "b", R"({"id":"X","name":"X","description":"","version":"1"})");
    EXPECT_THROW(manager.importExtension(root / "other" / "b"), fs::filesystem_error);
    EXPECT_NE(readFile(extensions / "b" / "manifest.json").find("Beta"), std::string::npos);
    EXPECT_EQ(manager.privateExtensions().size(), 3u);

    write(root / "elsewhere" / "bad", R"({"name":"no version"})");
    try {
        manager.importExtension(root / "elsewhere" / "bad");
        FAIL() << "a bad manifest imported";
    } catch (const ExtensionError& error) {
        EXPECT_EQ(error.description(), "Invalid extension. Please check manifest.json for errors");
    }

    // Deleting goes by the folder: another object loaded from it takes the
    // listed entry along.
    const auto c2 = Extension::load(manager.privateExtensions()[2]->url(), false, {});
    ASSERT_TRUE(c2);
    manager.deleteExtension(c2);
    EXPECT_FALSE(fs::exists(extensions / "c"));
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "c"));
    EXPECT_EQ(manager.privateExtensions().size(), 2u);
}

// A manager over <root>/Extensions, signed in, with no interpreter.
struct ManagerFixture {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    fs::path extensions = root / "Extensions";
    std::unique_ptr<ExtensionManager> manager;
    ManagerFixture() {
        ExtensionManager::Configuration c;
        c.resources = root;
        manager = std::make_unique<ExtensionManager>(c);
        manager->configure([this] { return extensions; }, [] { return true; }, [](auto&&, auto&&) {});
    }
    void write(const fs::path& folder, const std::string& manifest) {
        fs::create_directories(folder);
        std::ofstream(folder / "manifest.json") << manifest;
    }
    std::vector<std::string> names(const std::vector<std::shared_ptr<Extension>>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e->name());
        return out;
    }
};

TEST(ExtensionPackagesTest, CreateWritesTheTemplateAndDefaultWorkflow) {
    // The version the app names itself by at start.
    QCoreApplication::setApplicationVersion(PILVAR_VERSION);
    ManagerFixture f;
    const auto first = f.manager->createExtension();
    const auto second = f.manager->createExtension();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(first->url(), f.extensions / first->id());
    EXPECT_EQ(first->id(), QUuid::fromString(QString::fromStdString(first->id()))
                               .toString(QUuid::WithoutBraces)
                               .toUpper()
                               .toStdString());
    EXPECT_EQ(f.manager->privateExtensions().size(), 2u);

    // The manifest holds the template in the manifest's key order; it needs
    // the app that made it.
    EXPECT_EQ(readFile(first->url() / "manifest.json"),
              "{\n  \"id\": \"" + first->id() +
                  "\",\n  \"name\": \"My Extension\",\n  \"description\": \"Add a description here\",\n"
                  "  \"version\": \"0.1.0\",\n  \"minPilvarVersion\": \"" PILVAR_VERSION "\"\n}");
    EXPECT_EQ(first->minPilvarVersion(), PILVAR_VERSION);

    // One "Default Workflow", compact with sorted keys, read back on load.
    const std::string scripts = readFile(first->url() / "scripts.json");
    const auto list = nlohmann::json::parse(scripts);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Default Workflow");
    EXPECT_EQ(scripts, list.dump());  // compact; nlohmann's objects sort their keys
    ASSERT_EQ(first->scripts().size(), 1u);
    const auto reloaded = Extension::load(first->url(), false, {});
    ASSERT_TRUE(reloaded);
    ASSERT_EQ(reloaded->scripts().size(), 1u);
    EXPECT_EQ(reloaded->scripts()[0]->title(), "Default Workflow");
    EXPECT_EQ(reloaded->scripts()[0]->id(), first->scripts()[0]->id());

    // A scripts.json that does not read gives no workflows, not a skipped folder.
    std::ofstream(second->url() / "scripts.json", std::ios::trunc) << "{not json";
    const auto broken = Extension::load(second->url(), false, {});
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->scripts().empty());
}

TEST(ExtensionPackagesTest, RefreshAndTheProductsOwnFolder) {
    ManagerFixture f;
    f.write(f.extensions / "b", R"({"id":"B","name":"beta","description":"","version":"1"})");
    f.write(f.extensions / "a", R"({"id":"A","name":"Alpha","description":"","version":"1"})");

    // No .pilvar: the listing makes it and finds nothing; a stray file in it is ignored.
    EXPECT_TRUE(f.manager->loadPilvarExtensions().empty());
    EXPECT_TRUE(fs::is_directory(f.extensions / ".pilvar"));
    std::ofstream(f.extensions / ".pilvar" / "stray.txt") << "x";
    f.write(f.extensions / ".pilvar" / "p2", R"({"id":"P2","name":"Zed","description":"","version":"1"})");
    f.write(f.extensions / ".pilvar" / "p1", R"({"id":"P1","name":"Own","description":"","version":"1"})");
    const auto own = f.manager->loadPilvarExtensions();
    ASSERT_EQ(own.size(), 2u);
    EXPECT_TRUE(own[0]->isPilvarExtension() && own[1]->isPilvarExtension());

    f.manager->loadExtensions();
    EXPECT_EQ(f.names(f.manager->privateExtensions()), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(f.names(f.manager->pilvarExtensions()), (std::vector<std::string>{"Own", "Zed"}));
    const auto alpha = f.manager->privateExtensions()[0];

    // A refresh lists new folders (sorted, case-sensitive, not enabled), drops
    // vanished ones and keeps the objects of the rest.
    fs::remove_all(f.extensions / "b");
    f.write(f.extensions / "c", R"({"id":"C","name":"Beta","description":"","version":"1"})");
    f.write(f.extensions / "d", R"({"id":"D","name":"able","description":"","version":"1"})");
    fs::remove_all(f.extensions / ".pilvar" / "p2");
    f.manager->refreshExtensions(false);
    EXPECT_EQ(f.names(f.manager->privateExtensions()), (std::vector<std::string>{"Alpha", "Beta", "able"}));
    EXPECT_EQ(f.manager->privateExtensions()[0], alpha);
    for (const auto& e : f.manager->privateExtensions()) EXPECT_FALSE(e->enabled()) << e->name();
    EXPECT_EQ(f.manager->pilvarExtensions().size(), 2u);
    f.manager->refreshExtensions(true);
    EXPECT_EQ(f.names(f.manager->pilvarExtensions()), (std::vector<std::string>{"Own"}));

    // A folder that cannot be listed fails the refresh and changes nothing.
    fs::remove_all(f.extensions);
    std::ofstream(f.extensions) << "a file";
    EXPECT_THROW(f.manager->refreshExtensions(true), fs::filesystem_error);
    EXPECT_EQ(f.manager->privateExtensions().size(), 3u);
}

TEST(ExtensionPackagesTest, FunctionsAndScriptsOfTheListedExtensions) {
    ManagerFixture f;
    f.write(f.extensions / "a", R"({"id":"A","name":"A","description":"","version":"1"})");
    f.write(f.extensions / "b", R"({"id":"B","name":"B","description":"","version":"1"})");
    f.write(f.extensions / "c", R"({"id":"C","name":"C","description":"","version":"1"})");
    f.write(f.extensions / ".pilvar" / "p", R"({"id":"P","name":"P","description":"","version":"1"})");
    const auto workflows = [](const fs::path& folder, const std::vector<std::string>& titles) {
        tavrinox::Workflows list;
        for (const auto& title : titles) {
            list.push_back(std::make_shared<tavrinox::PlaygroundModel>());
            list.back()->setTitle(title);
        }
        ASSERT_TRUE(tavrinox::WorkflowFile::save(folder / "scripts.json", list));
    };
    workflows(f.extensions / "a", {"a1", "a2"});
    workflows(f.extensions / "c", {"c1"});
    workflows(f.extensions / ".pilvar" / "p", {"p1"});
    f.manager->loadExtensions();
    const auto& list = f.manager->privateExtensions();
    ASSERT_EQ(list.size(), 3u);
    using C = Extension::Capability;
    list[0]->setCapabilities({{C::standalone, {{"One", "one"}, {"Two", "two"}}}, {C::call, {}}});
    list[1]->setCapabilities({{C::standalone, {{"Three", "three"}}}, {C::frame, {{"F", "f"}}}});
    list[2]->setCapabilities({{C::settings, {{"S", "s"}}}});
    f.manager->pilvarExtensions()[0]->setCapabilities({{C::call, {{"Own", "own"}}}});
    list[0]->setEnabled(true);
    list[1]->setEnabled(true);  // no interpreter: stays on without a process

    const auto events = [&](C capability) {
        std::vector<std::string> out;
        for (const auto& [id, function] : f.manager->functions(capability))
            out.push_back(id + ":" + function.title + "/" + function.event);
        return out;
    };
    struct Case {
        C capability;
        std::vector<std::string> functions;
        bool has;
    };
    const std::vector<Case> cases = {
        {C::standalone, {"A:One/one", "A:Two/two", "B:Three/three"}, true},
        {C::frame, {"B:F/f"}, true},
        {C::settings, {}, true},  // only the disabled C offers it
        {C::call, {}, false},     // an empty list, and the product's own do not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(events(c.capability), c.functions) << static_cast<int>(c.capability);
        EXPECT_EQ(f.manager->hasFunctions(c.capability), c.has) << static_cast<int>(c.capability);
    }
    list[1]->setEnabled(false);
    EXPECT_EQ(events(C::standalone), (std::vector<std::string>{"A:One/one", "A:Two/two"}));

    // Every workflow, enabled or not: the private ones, then the product's own.
    std::vector<std::string> titles;
    for (const auto& workflow : f.manager->allScripts()) titles.push_back(workflow->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"a1", "a2", "c1", "p1"}));
    list[0]->setEnabled(false);
}

}  // namespace
