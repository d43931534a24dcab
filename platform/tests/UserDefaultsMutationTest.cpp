#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <limits>

#include "LogCapture.h"
#include "Mutation.h"
#include "platform/UserDefaults.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* domainName = "ai.t52.tests";

// A file as the store writes it, with every tagged kind in it.
std::string seedFile() {
    DefaultsValue::Dictionary nested = {{"$date", DefaultsValue("not a tag here")}, {"n", DefaultsValue(-3)}};
    const std::pair<const char*, DefaultsValue> entries[] = {
        {"flag", true},
        {"count", std::int64_t(9007199254740993)},
        {"ratio", 0.25},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"text", "Caf\xc3\xa9 \xe2\x80\x94 ok"},
        {"when", DefaultsDate{12.5}},
        {"bytes", DefaultsData{0, 1, 2, 0xff}},
        {"list", DefaultsValue::Array{1, "two", 3.0, DefaultsValue::Array{}}},
        {"dict", DefaultsValue::Dictionary{{"inner", DefaultsValue(nested)}}},
        {"nativeMessagingChromeExtensionIds", DefaultsValue::Array{"abcdefghijklmnopabcdefghijklmnop"}},
    };
    QTemporaryDir dir;
    {
        UserDefaults writer(domainName, dir.path().toStdString());
        for (const auto& [key, value] : entries) EXPECT_TRUE(writer.set(key, value)) << key;
    }
    std::ifstream in(fs::path(dir.path().toStdString()) / (std::string(domainName) + ".json"));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaced as the store replaces it, so a reader never sees the same file.
void replaceFile(const fs::path& file, const std::string& text) {
    const fs::path temp = file.string() + ".next";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    fs::rename(temp, file);
}

// Damaged defaults files are read as values of their own kind or kept aside
// as corrupt; no crash, no stray exception, and every typed read answers.
TEST(UserDefaultsMutation, DamagedFilesReadOrAreKeptAside) {
    const std::string seed = seedFile();
    ASSERT_NE(seed.find("$data"), std::string::npos) << seed;
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const fs::path file = folder / (std::string(domainName) + ".json");
    UserDefaults defaults(domainName, folder);
    testsupport::LogCapture quiet;  // every corrupt file is logged; keep the lines out of the output
    testsupport::Mutator mutator(0xDEF5);
    const std::size_t before = testsupport::residentBytes();
    int kept = 0;
    for (int round = 0; round < 1500; ++round) {
        replaceFile(file, mutator.mutate(seed));
        defaults.synchronize();
        const auto all = defaults.dictionaryRepresentation();
        if (!all.empty()) ++kept;
        for (const auto& [key, value] : all) {
            (void)defaults.boolValue(key);
            (void)defaults.integerValue(key);
            (void)defaults.numberValue(key);
            (void)defaults.stringValue(key);
            (void)defaults.dateValue(key);
            (void)defaults.dataValue(key);
            (void)defaults.arrayValue(key);
            (void)defaults.dictionaryValue(key);
            (void)defaults.stringArrayValue(key);
            (void)value.dump();
        }
        if (round % 16 == 0) { EXPECT_TRUE(defaults.set("mine", round)); }
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(entry.path());
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_LT(testsupport::residentBytes(), before + testsupport::mutationMemoryBound);
}

}  // namespace
