// Upload throughput of the offline-movie pipeline: the HLS segments and keys
// of a ten-minute recording (two renditions, 1920x1080 and 960x540, five
// frames a second of ffmpeg's moving test picture in H.264 with a key frame
// every 6 s, as a recording movie is laid out) stored through a pass of the
// manager to s3rver behind the rig's
// signature-checking proxy, beside two baselines over the same files in the
// same run, each with four transfers at a time as the upload queue runs:
//   pipeline         CloudStoreTasks: marker, data object, sealed header
//                    object, offline header per file
//   storage write    the same bytes through the same S3 storage, data only
//   curl --aws-sigv4 curl's own signing, one PUT per file
//   aws s3 cp        Debian's awscli (/usr/bin/aws), when it is installed
//
//   tests/rig/run --labels s3 -- build/release/bench/bench_CloudSyncBench [--minutes 10]
//
// Prints MB/s per way (the best of three rounds, taken in turn) and each
// way's speed as a share of curl's, and judges the pipeline at 0.8 of curl's
// at least; a curl that fails or a recording that gives no segments fails
// the run.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "common/SizeData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/CloudStorageS3.h"
#include "storage/EncryptedStorage.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;
using namespace mnemix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int transfers = 4;
constexpr int rounds = 3;
constexpr double pipelineShareOfCurl = 0.8;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::shared_ptr<CloudStorageS3> bucket() {
    return std::make_shared<CloudStorageS3>("bench", env("PILVAR_TEST_S3_ENDPOINT"),
                                            env("PILVAR_TEST_S3_ACCESS_KEY"), env("PILVAR_TEST_S3_SECRET"),
                                            env("PILVAR_TEST_S3_BUCKET"));
}

void scanToTheEnd(offline::MovieOfflineManager& manager) {
    bool done = false;
    manager.scan([&] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work(i)` for every file index on `transfers` threads.
template <class Work>
double timedInParallel(std::size_t count, Work work) {
    const auto start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < transfers; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& thread : threads) thread.join();
    return seconds(start);
}

// One curl per transfer lane, its files one after the other (--next), each
// with its payload hash as the proxy demands.
double curlUpload(const std::vector<Path>& files, const std::string& prefix) {
    const auto start = Clock::now();
    std::vector<std::unique_ptr<QProcess>> lanes;
    for (int lane = 0; lane < transfers; ++lane) {
        QStringList args;
        for (std::size_t i = static_cast<std::size_t>(lane); i < files.size(); i += transfers) {
            QFile file(QString::fromStdString(files[i].string()));
            file.open(QIODevice::ReadOnly);
            const QByteArray hash =
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            if (!args.isEmpty()) args << "--next";
            args << "-sS"
                 << "-o"
                 << "/dev/null"
                 << "-f"
                 << "--aws-sigv4"
                 << "aws:amz:us-east-1:s3"
                 << "--user"
                 << QString::fromStdString(env("PILVAR_TEST_S3_ACCESS_KEY") + ":" +
                                           env("PILVAR_TEST_S3_SECRET"))
                 << "-H"
                 << "x-amz-content-sha256: " + hash << "-T" << QString::fromStdString(files[i].string())
                 << QString::fromStdString(env("PILVAR_TEST_S3_ENDPOINT") + "/" +
                                           env("PILVAR_TEST_S3_BUCKET") + "/" + prefix + "/" +
                                           std::to_string(i));
        }
        if (args.isEmpty()) continue;
        auto process = std::make_unique<QProcess>();
        process->start("curl", args);
        lanes.push_back(std::move(process));
    }
    for (auto& process : lanes) {
        process->waitForFinished(-1);
        // A failed curl would make the baseline look fast.
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            std::printf("set-up: curl failed (%s): %s\n",
                        process->readAllStandardError().trimmed().constData(), benchverdict::judge(false));
        }
    }
    return seconds(start);
}

double awsUpload(const fs::path& folder, const std::string& prefix) {
    QProcess aws;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("AWS_ACCESS_KEY_ID", QString::fromStdString(env("PILVAR_TEST_S3_ACCESS_KEY")));
    environment.insert("AWS_SECRET_ACCESS_KEY", QString::fromStdString(env("PILVAR_TEST_S3_SECRET")));
    environment.insert("AWS_DEFAULT_REGION", "us-east-1");
    environment.insert("AWS_MAX_CONCURRENT_REQUESTS", QString::number(transfers));
    aws.setProcessEnvironment(environment);
    const auto start = Clock::now();
    aws.start("/usr/bin/aws",
              {"--endpoint-url", QString::fromStdString(env("PILVAR_TEST_S3_ENDPOINT")), "s3", "cp",
               "--recursive", "--quiet", QString::fromStdString(folder.string()),
               QString::fromStdString("s3://" + env("PILVAR_TEST_S3_BUCKET") + "/" + prefix)});
    aws.waitForFinished(-1);
    return seconds(start);
}

// A recording movie of `seconds` made by the system's ffmpeg.
void makeMovie(const fs::path& path, int width, int height, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin",
                            "-v",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            QString("testsrc2=size=%1x%2:rate=5").arg(width).arg(height),
                            "-t",
                            QString::number(seconds),
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-g",
                            "30",
                            "-bf",
                            "0",
                            "-pix_fmt",
                            "yuv420p",
                            "-video_track_timescale",
                            "600",
                            QString::fromStdString(path.string())});
    ffmpeg.waitForFinished(-1);
    if (ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
}

void print(const char* way, double bytes, double time, double curlTime) {
    std::printf("%-18s %8.2f s %8.2f MB/s   %.2f of curl\n", way, time, bytes / 1e6 / time, curlTime / time);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int minutes = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--minutes") minutes = std::atoi(argv[i + 1]);
    if (env("PILVAR_TEST_S3_ENDPOINT").empty()) {
        std::fputs("run under the rig: tests/rig/run --labels s3 -- bench_CloudSyncBench\n", stderr);
        return 2;
    }
    QTemporaryDir dir;
    const fs::path root = fs::path(dir.path().toStdString()) / "recordings";
    fs::create_directories(root / "rec");
    makeMovie(root / "rec/movie-high-1920x1080.mov", 1920, 1080, minutes * 60);
    makeMovie(root / "rec/movie-half-960x540.mov", 960, 540, minutes * 60);
    std::ofstream(root / "rec" / "checked");

    const std::string prefix = "bench-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // Each round stores to a destination of its own (another id): the
    // offline headers of one do not count for the next.
    const auto destination = [&](int round) {
        const std::string id = "bench" + std::to_string(round);
        return std::make_shared<EncryptedStorage>(
            id, std::make_shared<PrefixedStorage>(id, bucket(), prefix + "/" + id),
            EncryptedStorage::generateKey());
    };
    platform::UserDefaults defaults{"bench", dir.path().toStdString() + "/defaults"};
    offline::MovieOfflineManager::createBackupForMov = false;
    {
        auto manager =
            std::make_shared<offline::MovieOfflineManager>(Path(root.string()), destination(0), defaults);
        offline::MovieOfflineConfig config = offline::MovieOfflineConfig::offline();
        config.hls = true;
        manager->setConfig(config);
        scanToTheEnd(*manager);  // converted, nothing uploaded
    }

    std::vector<Path> files = offline::globBelow(Path(root.string()), "/*/_segs_/*/*.m4s");
    files.push_back(Path((root / "rec/_segs_/enc.key").string()));
    double bytes = 0;
    for (const Path& file : files) bytes += static_cast<double>(file.size());
    if (files.size() < 2) {
        std::printf("set-up: the recording was not converted, no segments to upload: %s\n",
                    benchverdict::judge(false));
        return benchverdict::exitStatus();
    }
    std::printf(
        "%zu files, %.2f MB (a %d-minute recording, two renditions), %d transfers at a time, "
        "best of %d rounds\n",
        files.size(), bytes / 1e6, minutes, transfers, rounds);

    auto plain = bucket();
    std::vector<Data> contents;
    for (const Path& file : files) contents.push_back(contentOf(file.string()));
    offline::MovieOfflineConfig uploads = offline::MovieOfflineConfig::offline();
    uploads.uploadHigh = uploads.uploadHalf = uploads.uploadSmall = uploads.uploadKeys = true;
    double pipeline = 1e9, write = 1e9, curl = 1e9;
    for (int round = 1; round <= rounds; ++round) {
        // The three in turn, so a slower moment of the machine hits all.
        curl = std::min(curl, curlUpload(files, prefix + "/curl" + std::to_string(round)));
        auto manager =
            std::make_shared<offline::MovieOfflineManager>(Path(root.string()), destination(round), defaults);
        manager->setConfig(uploads);
        const auto start = Clock::now();
        scanToTheEnd(*manager);
        pipeline = std::min(pipeline, seconds(start));
        write = std::min(write, timedInParallel(files.size(), [&](std::size_t i) {
                             plain->write(contents[i],
                                          prefix + "/plain" + std::to_string(round) + "/" + std::to_string(i),
                                          false, {});
                         }));
    }

    print("pipeline", bytes, pipeline, curl);
    print("storage write", bytes, write, curl);
    print("curl --aws-sigv4", bytes, curl, curl);
    if (fs::exists("/usr/bin/aws"))
        print("aws s3 cp", bytes, awsUpload(root / "rec" / "_segs_", prefix + "/aws"), curl);
    else
        std::puts("aws s3 cp          (Debian's awscli is not installed)");
    std::printf("target: pipeline at least %.2f of curl's speed: %.2f, %s\n", pipelineShareOfCurl,
                curl / pipeline, benchverdict::judge(curl / pipeline >= pipelineShareOfCurl));
    return benchverdict::exitStatus();
}
