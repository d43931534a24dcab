#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <QTemporaryDir>
#include <fstream>

#include "ExtensionTestFiles.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionPackages.h"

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

    const auto c2 = manager.privateExtensions()[2];
    manager.deleteExtension(c2);
    EXPECT_FALSE(fs::exists(extensions / "c"));
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "c"));
    EXPECT_EQ(manager.privateExtensions().size(), 2u);
}

}  // namespace
