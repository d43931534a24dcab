// Exporting a call into a folder the user chose: which files, replacing an
// earlier export, and failures reported instead of hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>

#include "calls/CallExport.h"
#include "calls/CallTexts.h"

using namespace tavrinox;
using mnemix::Call;
using mnemix::Date;
namespace fs = std::filesystem;

namespace {

constexpr double exportT0 = 1'715'000'000.0;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

class CallExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(chosen.isValid());
        ASSERT_TRUE(base.isValid());
    }
    fs::path chosenPath() const { return chosen.path().toStdString(); }
    void audio(std::int64_t id, const std::string& bytes, const char* name = "audio.m4a") {
        const auto folder = recordings.folder(id);
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::vector<mnemix::TranscriptionSegment> three() const {
        std::vector<mnemix::TranscriptionSegment> out;
        for (int i = 0; i < 3; ++i)
            out.emplace_back(17, Date::fromTimeIntervalSince1970(exportT0 + i * 10),
                             Date::fromTimeIntervalSince1970(exportT0 + i * 10 + 5),
                             "line " + std::to_string(i) + " ü");
        return out;
    }

    QTemporaryDir chosen;
    QTemporaryDir base;
    mnemix::CallRecordings recordings{fs::path(base.path().toStdString())};
    Call call{17, "Zoom", Date::fromTimeIntervalSince1970(exportT0),
              Date::fromTimeIntervalSince1970(exportT0 + 60)};
};

TEST_F(CallExportTest, TheFolderHoldsTheAudioAndTheTranscriptWithTimes) {
    struct Case {
        const char* name;
        bool withAudio;
        bool withPhrases;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"audio and phrases", true, true, {"audio.m4a", "transcription.txt"}},
        {"no phrases", true, false, {"audio.m4a"}},
        {"no audio", false, true, {"transcription.txt"}},
    };
    for (const auto& c : cases) {
        QTemporaryDir into;
        fs::remove_all(recordings.folder(call.id));
        if (c.withAudio) audio(call.id, "AAC bytes");
        const auto phrases = c.withPhrases ? three() : std::vector<mnemix::TranscriptionSegment>{};
        const auto result = exportCall(into.path().toStdString(), call, recordings, phrases);
        EXPECT_TRUE(result.ok()) << c.name;
        const fs::path folder = fs::path(into.path().toStdString()) / "call-17";
        EXPECT_EQ(result.folder, folder) << c.name;
        EXPECT_EQ(names(folder), c.files) << c.name;
        if (c.withAudio) {
            EXPECT_EQ(read(folder / "audio.m4a"), "AAC bytes") << c.name;
        }
        if (c.withPhrases) {
            EXPECT_EQ(read(folder / "transcription.txt"), transcriptText(phrases, true).toStdString())
                << c.name;
        }
    }
}

TEST_F(CallExportTest, ASecondExportReplacesTheFirstWholly) {
    audio(call.id, "first audio");
    ASSERT_TRUE(exportCall(chosenPath(), call, recordings, three()).ok());
    audio(call.id, "second");
    auto phrases = three();
    phrases.pop_back();
    const auto result = exportCall(chosenPath(), call, recordings, phrases);
    ASSERT_TRUE(result.ok());
    const auto folder = chosenPath() / "call-17";
    EXPECT_EQ(read(folder / "audio.m4a"), "second");
    EXPECT_EQ(read(folder / "transcription.txt"), transcriptText(phrases, true).toStdString());
    // Nothing of the writing is left behind.
    EXPECT_EQ(names(folder), (std::set<std::string>{"audio.m4a", "transcription.txt"}));
}

TEST_F(CallExportTest, FailuresAreReportedAndLeaveTheEarlierExport) {
    audio(call.id, "kept");
    ASSERT_TRUE(exportCall(chosenPath(), call, recordings, three()).ok());
    const auto folder = chosenPath() / "call-17";
    const std::string before = read(folder / "transcription.txt");

    // Not a folder.
    std::ofstream(chosenPath() / "file") << "x";
    EXPECT_FALSE(exportCall(chosenPath() / "file", call, recordings, three()).ok());
    // A folder that cannot be written (root can write anywhere).
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0500);
        audio(call.id, "new");
        auto phrases = three();
        phrases[0].text = "changed";
        const auto result = exportCall(chosenPath(), call, recordings, phrases);
        ::chmod(folder.c_str(), 0700);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.errors.size(), 2u);
        EXPECT_EQ(read(folder / "audio.m4a"), "kept");
        EXPECT_EQ(read(folder / "transcription.txt"), before);
    }
}

}  // namespace
