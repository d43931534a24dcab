#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "StorageTestHelpers.h"
#include "common/SizeData.h"
#include "storage/LocalStorage.h"
#include "storage/SingleFileHeader.h"

namespace mnemix {
namespace {

SingleFileHeader sample() {
    SingleFileHeader h;
    h.key = "0F4A5C2E-1111-4A4A-8888-123456789ABC";
    h.path = "2024/movie.mov";
    h.dir = "/data/rec";
    h.ctime = Date{0};
    h.mtime = Date{86400};
    h.size = 1234;
    h.permissions = 0644;
    h.uploadStartedAt = Date{86400.5};
    return h;
}

TEST(SingleFileHeader, EncodesAsTheGoldenFiles) {
    const SingleFileHeader minimal = sample();
    EXPECT_EQ(minimal.version, 20201027);
    EXPECT_EQ(textOf(minimal.encoded()), textOf(fixtureBytes("header-minimal.json")))
        << "absent members are left out, whole dates have no fraction";
    EXPECT_EQ(minimal.description(),
              "0F4A5C2E-1111-4A4A-8888-123456789ABC: '2024/movie.mov' size:1234 number:0");
    EXPECT_EQ(minimal.headerPath(), "fileHeader/0F4A5C2E-1111-4A4A-8888-123456789ABC");
    EXPECT_EQ(minimal.dataPath(), "fileData/0F4A5C2E-1111-4A4A-8888-123456789ABC");

    SingleFileHeader full = sample();
    full.ctime = Date{-12.75};
    full.uploadFinishedAt = Date{86401.25};
    full.number = 7;
    full.parentKey = "AAAA/BBBB";
    EXPECT_EQ(textOf(full.encoded()), textOf(fixtureBytes("header-full.json")));
    EXPECT_EQ(full.description(),
              "0F4A5C2E-1111-4A4A-8888-123456789ABC: '2024/movie.mov' size:1234 number:7");

    EXPECT_EQ(SingleFileHeader::decoded(fixtureBytes("header-minimal.json")), minimal);
    EXPECT_EQ(SingleFileHeader::decoded(fixtureBytes("header-full.json")), full);
}

TEST(SingleFileHeader, DecodeTable) {
    const std::string base =
        R"("key":"K","path":"p","dir":"/d","ctime":0,"mtime":86400,"size":1,"permissions":420)";
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"all required", "{" + base + R"(,"uploadStartedAt":5,"version":20201027})", true},
        {"finished null, unknown members",
         "{" + base + R"(,"uploadStartedAt":5,"version":1,"uploadFinishedAt":null,"x":[1]})", true},
        {"no uploadStartedAt", "{" + base + R"(,"version":20201027})", false},
        {"no version", "{" + base + R"(,"uploadStartedAt":5})", false},
        {"a date as text", "{" + base + R"(,"uploadStartedAt":"yesterday","version":1})", false},
        {"a size as text",
         R"({"key":"K","path":"p","dir":"/d","ctime":0,"mtime":0,"size":"1","permissions":420,"uploadStartedAt":5,"version":1})",
         false},
        {"an array", "[1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.decodes) {
            const auto h = SingleFileHeader::decoded(bytesOf(c.json));
            EXPECT_EQ(h.mtime, Date{86400});
            EXPECT_FALSE(h.uploadFinishedAt);
            EXPECT_FALSE(h.number);
        } else {
            EXPECT_THROW(SingleFileHeader::decoded(bytesOf(c.json)), std::exception);
        }
    }
    EXPECT_EQ(SingleFileHeader::decoded(bytesOf(cases[1].json)).version, 1) << "the version is not compared";
}

TEST(SingleFileHeader, ReadsLocalFilesAndPlacesMarkers) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/h.json";
    EXPECT_THROW(SingleFileHeader::fromFile(Path(file)), FileReadError);
    std::ofstream(file) << R"({"type":"LocalStorage"})";
    EXPECT_THROW(SingleFileHeader::fromFile(Path(file)), nlohmann::json::exception);
    std::ofstream(file, std::ios::trunc) << textOf(sample().encoded());
    EXPECT_EQ(SingleFileHeader::fromFile(Path(file)), sample());

    const Path movie("/r/2024/movie.mov");
    EXPECT_EQ(offlinePath(movie, "X").string(), "/r/2024/.offline-X/movie.mov");
    EXPECT_EQ(packPath(movie, "X").string(), "/r/2024/.pack-X/movie.mov");
    LocalStorage storage("X", "/nowhere");
    EXPECT_EQ(offlinePath(movie, storage), offlinePath(movie, "X"));
}

// What an offline header keeps of the copies at other destinations when a
// store replaces it, from what lay there before.
TEST(SingleFileHeader, AReplacedOfflineHeaderKeepsTheCopiesOfOtherDestinations) {
    QTemporaryDir dir;
    const Path file(dir.path().toStdString() + "/offline");
    SingleFileHeader atA = sample(), atB = sample(), atC = sample();
    atB.key = "B";
    atC.key = "C";
    const std::string headerA = textOf(offlineHeaderBytes(atA, "A"));
    const std::string headerB = textOf(offlineHeaderBytes(atB, "B"));
    const auto heldBy = [](const SingleFileHeader& header, const std::string& id, const std::string& held) {
        nlohmann::json json = nlohmann::json::parse(textOf(offlineHeaderBytes(header, id)));
        json["heldAt"] = nlohmann::json::parse(held);
        return json.dump();
    };
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::string expectedHeld;           // "<id>=<key>" of each held copy
    } cases[] = {
        {"no header before", std::nullopt, ""},
        {"this destination's", headerA, ""},
        {"another's is kept", headerB, "B=B "},
        {"earlier ones stay, this one's leaves",
         heldBy(atB, "B", nlohmann::json{{"A", atB}, {"C", atC}}.dump()), "B=B C=C "},
        {"a damaged held member", heldBy(atB, "B", "[1]"), "B=B "},
        {"a damaged header", heldBy(atB, "B", "{}").substr(0, 40), ""},
        {"a header without its destination", textOf(atB.encoded()), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file.string());
        if (c.before) std::ofstream(file.string()) << *c.before;
        const nlohmann::json written =
            nlohmann::json::parse(textOf(replacingOfflineHeaderBytes(file, atA, "A")));
        EXPECT_EQ(written.at("storageId"), "A");
        EXPECT_EQ(written.at("key"), atA.key);
        const nlohmann::json copies = written.value("heldAt", nlohmann::json::object());
        EXPECT_FALSE(written.contains("heldAt") && copies.empty());
        std::string held;
        for (const auto& [id, header] : copies.items())
            held += id + "=" + header.at("key").get<std::string>() + " ";
        EXPECT_EQ(held, c.expectedHeld);
    }

    std::ofstream(file.string(), std::ios::trunc)
        << heldBy(atB, "B", nlohmann::json{{"A", atA}, {"C", "x"}}.dump());
    EXPECT_EQ(heldOfflineHeader(file, "A"), atA);
    EXPECT_EQ(heldOfflineHeader(file, "B"), std::nullopt) << "the one it names is no held copy";
    EXPECT_EQ(heldOfflineHeader(file, "C"), std::nullopt) << "damaged";
    const Path link(dir.path().toStdString() + "/link");
    std::filesystem::create_symlink(file.string(), link.string());
    EXPECT_EQ(heldOfflineHeader(link, "A"), std::nullopt) << "a link is no offline header";
}

}  // namespace
}  // namespace mnemix
