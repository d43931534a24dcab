#include "RecordingsFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <ctime>
#include <fstream>
#include <random>

#include "RecorderMovies.h"
#include "S3Rig.h"
#include "common/SizeData.h"
#include "framekit/MovieDecoder.h"
#include "moviechunks/HLSConversion.h"
#include "moviechunks/PackedData.h"
#include "offline/RecordingFiles.h"
#include "storage/SingleFileHeader.h"
#include "storage/StorageViews.h"

namespace offlinefixture {

using mnemix::Data;

namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

void makeRecordings(const fs::path& root, const std::vector<FolderSpec>& folders) {
    for (const FolderSpec& spec : folders) {
        const fs::path folder = root / spec.name;
        fs::create_directories(folder);
        testsupport::makeRecorderMovie(folder / "movie-high-320x240.mov", 320, 240, spec.seconds);
        testsupport::makeRecorderMovie(folder / "movie-half-160x120.mov", 160, 120, spec.seconds);
        writeText(folder / "frames.pts", "pts of " + spec.name);
        writeText(folder / "mouseLocations.dat", "mouse of " + spec.name);
        writeText(folder / "encoderList", "encoders of " + spec.name);
        writeText(folder / "h264.compressorInfo", "compressor of " + spec.name);
        if (spec.checked) writeText(folder / "checked", "");
    }
}

std::vector<FolderSpec> standardFolders() {
    return {{"2024.03.11-10.00.00.0000-a"},
            {"2024.03.12-10.00.00.0000-b"},
            {"2024.03.13-10.00.00.0000-c"},
            {"2024.03.14-10.00.00.0000-d", false},
            {"2024.03.15-10.00.00.0000-e-unreadable"}};
}

mnemix::Date utc(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(::timegm(&t)));
}

mnemix::offline::MovieOfflineConfig pipelineConfig() {
    auto config = mnemix::offline::MovieOfflineConfig::defaultConfig();
    config.zip = config.uploadAux = true;
    return config;
}

void writeNoise(const fs::path& file, std::size_t size) {
    std::mt19937 random(7);
    std::string noise(size, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << noise;
}

std::vector<QImage> framesOf(const std::string& movie, const std::vector<std::int64_t>& frames) {
    mnemix::MovieDecoder decoder(movie);
    std::vector<QImage> images;
    for (const std::int64_t frame : frames) {
        auto image = decoder.frameAt(frame * 10);
        EXPECT_TRUE(image) << movie << " frame " << frame;
        images.push_back(image ? *image : QImage());
    }
    return images;
}

void makeConverter(const fs::path& exe) {
    const fs::path bundle = exe / mnemix::hls::FFMpeg::bundleName;
    const fs::path built = fs::path(QCoreApplication::applicationDirPath().toStdString()) / ".." /
                           mnemix::hls::FFMpeg::bundleName;
    fs::create_directories(bundle);
    fs::copy_file(built / "create_hls_from_mov.sh", bundle / "convert.sh");
    fs::copy_file(built / "create_mov_from_hls.sh", bundle / "create_mov_from_hls.sh");
    std::ofstream(bundle / "create_hls_from_mov.sh")
        << "#!/bin/sh\n"
           "if [ -n \"$CONVERSION_LOG\" ]; then echo \"$1\" >> \"$CONVERSION_LOG\"; fi\n"
           "case \"$1\" in\n"
           "  *\"${DAMAGE_CONVERSION:-/nowhere/}\"*)\n"
           "    \"$(dirname \"$0\")/convert.sh\" \"$@\" || exit $?\n"
           "    for s in \"$1\"/_segs_/movie-high-*/seg*.m4s; do\n"
           "      head -c $(( $(wc -c < \"$s\") / 2 )) \"$s\" > \"$s.cut\" && mv \"$s.cut\" \"$s\"\n"
           "    done\n"
           "    exit 0 ;;\n"
           "esac\n"
           "exec \"$(dirname \"$0\")/convert.sh\" \"$@\"\n";
    std::ofstream(bundle / "ffmpeg")
        << "#!/bin/sh\n"
           "'"
        << fs::canonical(built / "ffmpeg").string()
        << "' \"$@\" || exit $?\n"
           "if [ -n \"$HOLD_CONVERSION\" ] && [ ! -e \"$HOLD_CONVERSION.once\" ]; then\n"
           "  : > \"$HOLD_CONVERSION.once\"\n"
           "  ps -o pgid= -p $$ | tr -d ' ' > \"$HOLD_CONVERSION.tmp\"\n"
           "  mv \"$HOLD_CONVERSION.tmp\" \"$HOLD_CONVERSION\"; exec sleep 100000\n"
           "fi\n";
    for (const char* name : {"create_hls_from_mov.sh", "ffmpeg"})
        fs::permissions(bundle / name, fs::perms::owner_all);
}

std::map<std::string, int> packedSideFiles(const fs::path& root) {
    std::map<std::string, int> count;
    for (const mnemix::Path& list :
         mnemix::offline::globBelow(mnemix::Path(root.string()), "/.packs/*/*.list")) {
        const Data bytes = mnemix::contentOf(list.string());
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        for (const auto& path : json.at("paths")) count[path.get<std::string>()] += 1;
    }
    return count;
}

bool haveS3() {
    return !testsupport::s3RigEnv("PILVAR_TEST_S3_ENDPOINT").empty();
}

std::shared_ptr<mnemix::EncryptedStorage> sealedS3Destination(const std::string& id,
                                                              const std::string& prefix,
                                                              const std::string& keyText) {
    auto prefixed = std::make_shared<mnemix::PrefixedStorage>(id, testsupport::s3RigBucket(), prefix);
    return std::make_shared<mnemix::EncryptedStorage>(id, prefixed, keyText);
}

void clearProxyLog() {
    std::ofstream(testsupport::s3RigEnv("PILVAR_TEST_S3_REQUEST_LOG"), std::ios::trunc);
}

std::vector<nlohmann::json> proxyRequests() {
    std::ifstream in(testsupport::s3RigEnv("PILVAR_TEST_S3_REQUEST_LOG"));
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::map<std::string, int> objectSends(const std::vector<nlohmann::json>& requests) {
    std::map<std::string, int> sends;
    for (const auto& r : requests) {
        const std::string method = r["method"], query = r["query"];
        const bool whole = method == "PUT" && query.find("partNumber") == std::string::npos;
        const bool begun = method == "POST" && query.find("uploads") != std::string::npos;
        if (whole || begun) sends[r["path"].get<std::string>()] += 1;
    }
    return sends;
}

BucketPlayback::BucketPlayback(const fs::path& root,
                               const std::shared_ptr<mnemix::EncryptedStorage>& destination,
                               const std::string& keyText) {
    auto hlsView = destination->subdir("hlsNoEnc");
    const mnemix::SymmetricKey key = *mnemix::SymmetricKey::fromBase64(keyText);
    server_ = std::make_unique<mnemix::HLSMnemixServer>(
        root.string(), std::nullopt,
        [this, root, hlsView](const std::string& path) {
            {
                std::lock_guard lock(mutex_);
                fetched_.insert(path.substr(1));
            }
            // The offline headers stay when local files go.
            const mnemix::Path offline = mnemix::offlinePath(mnemix::Path(root.string() + path), "hlsNoEnc");
            return hlsView->read(mnemix::SingleFileHeader::fromFile(offline).dataPath(), false);
        },
        [key](const Data& stored) {
            return mnemix::unpacked(stored, [&](const Data& sealed, const QUuid&) {
                return mnemix::EncryptedStorage::open(sealed, key);
            });
        });
}

std::set<std::string> BucketPlayback::fetched() const {
    std::lock_guard lock(mutex_);
    return fetched_;
}

}  // namespace offlinefixture
