#pragma once

// A recordings folder as the recorder and the frame checker leave it: dated
// folders with real H.264 movies (made by ffmpeg), the side files the
// pipeline packs, "checked" in the verified ones; and the rig's S3 endpoint.

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/Data.h"
#include "common/Date.h"
#include "moviechunks/HLSServer.h"
#include "offline/MovieOfflineConfig.h"
#include "storage/EncryptedStorage.h"
#include "storage/Storage.h"

namespace offlinefixture {

namespace fs = std::filesystem;

struct FolderSpec {
    std::string name;
    bool checked = true;
    int seconds = 2;
};

// The folders below `root`, each with a high and a half movie, frames.pts,
// mouseLocations.dat, encoderList and one .compressorInfo file.
void makeRecordings(const fs::path& root, const std::vector<FolderSpec>& folders);

// The usual tree: three checked folders, one unchecked, one checked but
// "-unreadable".
std::vector<FolderSpec> standardFolders();

// The moment of that day and hour in UTC.
mnemix::Date utc(int year, int month, int day, int hour);

// The default switches with packing and the side files' uploads on: the
// whole pipeline.
mnemix::offline::MovieOfflineConfig pipelineConfig();

// `size` bytes of noise (they do not compress).
void writeNoise(const fs::path& file, std::size_t size);

// The frames of a movie (or an HLS playlist's address) at the indexes, 60 a
// second; an empty image for a frame that does not decode, with a failure.
std::vector<QImage> framesOf(const std::string& movie, const std::vector<std::int64_t>& frames);

// The converter's folder below `exe`: the project's scripts and ffmpeg. Two
// variables of the converter's environment serve tests: CONVERSION_LOG names
// a file that gets the folder of each conversion begun, a line each;
// DAMAGE_CONVERSION names a part of a folder's path whose conversion, once
// done, has its high segments cut in half (as a full disk would);
// HOLD_CONVERSION names a file that ffmpeg writes (with its process group)
// after the first movie, then it holds that group.
void makeConverter(const fs::path& exe);

// How many pack lists below `root` name each side file (by its path below
// the recordings folder).
std::map<std::string, int> packedSideFiles(const fs::path& root);

// The rig's S3 endpoint (label "s3"): s3rver behind the signature-checking
// proxy. A sealed view of the bucket under `prefix`, as a destination made
// for a recordings folder is: sealing over a prefixed S3 storage.
bool haveS3();
std::shared_ptr<mnemix::EncryptedStorage> sealedS3Destination(const std::string& id,
                                                              const std::string& prefix,
                                                              const std::string& keyText);
// Empties the proxy's request log.
void clearProxyLog();
// The proxy's lines since the last clearProxyLog().
std::vector<nlohmann::json> proxyRequests();
// Per object path, how often its bytes were sent: PutObjects and multipart
// uploads begun.
std::map<std::string, int> objectSends(const std::vector<nlohmann::json>& requests);

// The player's HLS server over `root` that fetches a local file gone
// from the destination's "hlsNoEnc" view through its offline header, and
// opens the packed keys with the destination's key.
class BucketPlayback {
public:
    BucketPlayback(const fs::path& root, const std::shared_ptr<mnemix::EncryptedStorage>& destination,
                   const std::string& keyText);
    mnemix::HLSMnemixServer& server() { return *server_; }
    // The files fetched so far, by their paths below `root`.
    std::set<std::string> fetched() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> fetched_;
    std::unique_ptr<mnemix::HLSMnemixServer> server_;
};

}  // namespace offlinefixture
