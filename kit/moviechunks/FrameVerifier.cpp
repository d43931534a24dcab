#include "moviechunks/FrameVerifier.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "common/FourCharCode.h"
#include "common/Log.h"

namespace mnemix {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Our own reader of a QuickTime file's sample tables: the samples of each
// track as the file stores them (moov sample tables, then movie fragments),
// without FFmpeg, so the verifier has a second opinion.

constexpr std::uint32_t fourCC(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

constexpr std::uint32_t videoMediaType = fourCC("vide");
constexpr std::uint32_t sampleIsNonSync = 0x00010000;
// Boxes we read whole; anything larger is not a sample table of ours.
constexpr std::uint64_t maxTableBox = 512ull << 20;

struct MalformedMovie : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t remaining() const { return size_ - at_; }
    std::size_t position() const { return at_; }
    void skip(std::size_t n) {
        need(n);
        at_ += n;
    }
    std::uint8_t u8() {
        need(1);
        return data_[at_++];
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }
    // The payload of the next child box and its type; none at the end.
    std::optional<std::pair<std::uint32_t, Cursor>> nextBox() {
        if (remaining() < 8) return std::nullopt;
        std::uint64_t size = u32();
        const std::uint32_t type = u32();
        std::size_t header = 8;
        if (size == 1) {
            size = u64();
            header = 16;
        } else if (size == 0) {
            size = remaining() + header;
        }
        if (size < header || size - header > remaining()) throw MalformedMovie("box size out of range");
        Cursor payload(data_ + at_, static_cast<std::size_t>(size - header));
        at_ += static_cast<std::size_t>(size - header);
        return std::make_pair(type, payload);
    }

private:
    void need(std::size_t n) const {
        if (n > remaining()) throw MalformedMovie("box too short");
    }
    std::uint64_t read(int bytes) {
        need(static_cast<std::size_t>(bytes));
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | data_[at_++];
        return v;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct SampleDescription {
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
};

struct Sample {
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
    std::uint32_t size = 0;
    bool key = false;
    std::uint32_t description = 1;  // 1-based index into the descriptions
};

struct Track {
    std::uint32_t trackId = 0;
    std::uint32_t handler = 0;
    std::uint32_t timescale = 0;
    std::vector<SampleDescription> descriptions;
    std::vector<Sample> samples;
    // Fragment defaults (trex).
    std::uint32_t defaultDescription = 1;
    std::uint32_t defaultDuration = 0;
    std::uint32_t defaultSize = 0;
    std::uint32_t defaultFlags = 0;
    std::int64_t nextDecodeTime = 0;
};

class SampleTableReader {
public:
    explicit SampleTableReader(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw MalformedMovie("cannot open");
        in.seekg(0, std::ios::end);
        const std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());
        std::uint64_t at = 0;
        while (at + 8 <= fileSize) {
            in.seekg(static_cast<std::streamoff>(at));
            std::uint8_t head[16];
            in.read(reinterpret_cast<char*>(head), 8);
            if (!in) break;
            Cursor c(head, 8);
            std::uint64_t size = c.u32();
            const std::uint32_t type = c.u32();
            std::uint64_t header = 8;
            if (size == 1) {
                in.read(reinterpret_cast<char*>(head + 8), 8);
                if (!in) break;
                Cursor large(head + 8, 8);
                size = large.u64();
                header = 16;
            } else if (size == 0) {
                size = fileSize - at;
            }
            if (size < header) throw MalformedMovie("box size out of range");
            // A box cut short by an interrupted write ends the file.
            if (size > fileSize - at) break;
            if (type == fourCC("moov") || type == fourCC("moof")) {
                if (size - header > maxTableBox) throw MalformedMovie("sample table too large");
                std::vector<std::uint8_t> payload(static_cast<std::size_t>(size - header));
                in.read(reinterpret_cast<char*>(payload.data()),
                        static_cast<std::streamsize>(payload.size()));
                if (!in) throw MalformedMovie("read error");
                Cursor box(payload.data(), payload.size());
                if (type == fourCC("moov"))
                    readMoov(box);
                else
                    readMoof(box);
            }
            at += size;
        }
        if (!sawMoov_) throw MalformedMovie("no movie header");
    }

    const std::vector<Track>& tracks() const { return tracks_; }

private:
    void readMoov(Cursor moov) {
        sawMoov_ = true;
        while (auto box = moov.nextBox()) {
            if (box->first == fourCC("trak"))
                readTrak(box->second);
            else if (box->first == fourCC("mvex"))
                readMvex(box->second);
        }
    }

    void readMvex(Cursor mvex) {
        while (auto box = mvex.nextBox()) {
            if (box->first != fourCC("trex")) continue;
            Cursor c = box->second;
            c.skip(4);
            const std::uint32_t id = c.u32();
            if (Track* track = trackWithId(id)) {
                track->defaultDescription = c.u32();
                track->defaultDuration = c.u32();
                track->defaultSize = c.u32();
                track->defaultFlags = c.u32();
            }
        }
    }

    Track* trackWithId(std::uint32_t id) {
        for (auto& t : tracks_)
            if (t.trackId == id) return &t;
        return nullptr;
    }

    void readTrak(Cursor trak) {
        Track track;
        while (auto box = trak.nextBox()) {
            if (box->first == fourCC("tkhd")) {
                Cursor c = box->second;
                const std::uint8_t version = c.u8();
                c.skip(3 + (version == 1 ? 16 : 8));
                track.trackId = c.u32();
            } else if (box->first == fourCC("mdia")) {
                readMdia(box->second, track);
            }
        }
        tracks_.push_back(std::move(track));
    }

    void readMdia(Cursor mdia, Track& track) {
        while (auto box = mdia.nextBox()) {
            Cursor c = box->second;
            if (box->first == fourCC("mdhd")) {
                const std::uint8_t version = c.u8();
                c.skip(3 + (version == 1 ? 16 : 8));
                track.timescale = c.u32();
            } else if (box->first == fourCC("hdlr")) {
                c.skip(8);
                track.handler = c.u32();
            } else if (box->first == fourCC("minf")) {
                while (auto inner = c.nextBox())
                    if (inner->first == fourCC("stbl")) readStbl(inner->second, track);
            }
        }
    }

    void readStbl(Cursor stbl, Track& track) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> timeToSample;
        std::vector<std::pair<std::uint32_t, std::int32_t>> compositionOffsets;
        std::vector<std::uint32_t> sizes;
        std::uint32_t constantSize = 0;
        std::uint32_t sizeCount = 0;
        std::optional<std::vector<std::uint32_t>> syncSamples;
        struct ChunkRun {
            std::uint32_t firstChunk, samplesPerChunk, description;
        };
        std::vector<ChunkRun> sampleToChunk;
        std::uint32_t chunkCount = 0;
        while (auto box = stbl.nextBox()) {
            Cursor c = box->second;
            const std::uint32_t type = box->first;
            if (type == fourCC("stsd")) {
                c.skip(4);
                const std::uint32_t count = c.u32();
                for (std::uint32_t i = 0; i < count; ++i) {
                    auto entry = c.nextBox();
                    if (!entry) throw MalformedMovie("stsd entry missing");
                    SampleDescription d;
                    d.format = entry->first;
                    Cursor e = entry->second;
                    if (track.handler == videoMediaType && e.remaining() >= 28) {
                        e.skip(8 + 16);
                        d.width = e.u16();
                        d.height = e.u16();
                    }
                    track.descriptions.push_back(d);
                }
            } else if (type == fourCC("stts")) {
                c.skip(4);
                const std::uint32_t count = c.u32();
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint32_t n = c.u32();
                    timeToSample.emplace_back(n, c.u32());
                }
            } else if (type == fourCC("ctts")) {
                c.skip(4);
                const std::uint32_t count = c.u32();
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint32_t n = c.u32();
                    compositionOffsets.emplace_back(n, static_cast<std::int32_t>(c.u32()));
                }
            } else if (type == fourCC("stsz")) {
                c.skip(4);
                constantSize = c.u32();
                sizeCount = c.u32();
                if (constantSize == 0) {
                    if (sizeCount > c.remaining() / 4) throw MalformedMovie("stsz too short");
                    sizes.reserve(sizeCount);
                    for (std::uint32_t i = 0; i < sizeCount; ++i) sizes.push_back(c.u32());
                }
            } else if (type == fourCC("stss")) {
                c.skip(4);
                const std::uint32_t count = c.u32();
                syncSamples.emplace();
                for (std::uint32_t i = 0; i < count; ++i) syncSamples->push_back(c.u32());
            } else if (type == fourCC("stsc")) {
                c.skip(4);
                const std::uint32_t count = c.u32();
                for (std::uint32_t i = 0; i < count; ++i) {
                    ChunkRun run{};
                    run.firstChunk = c.u32();
                    run.samplesPerChunk = c.u32();
                    run.description = c.u32();
                    sampleToChunk.push_back(run);
                }
            } else if (type == fourCC("stco") || type == fourCC("co64")) {
                c.skip(4);
                chunkCount = c.u32();
            }
        }
        // Sample k's description from the chunk runs.
        std::vector<std::uint32_t> descriptionOf;
        descriptionOf.reserve(sizeCount);
        for (std::size_t r = 0; r < sampleToChunk.size() && descriptionOf.size() < sizeCount; ++r) {
            const std::uint32_t endChunk =
                r + 1 < sampleToChunk.size() ? sampleToChunk[r + 1].firstChunk : chunkCount + 1;
            for (std::uint32_t chunk = sampleToChunk[r].firstChunk;
                 chunk < endChunk && descriptionOf.size() < sizeCount; ++chunk)
                for (std::uint32_t s = 0;
                     s < sampleToChunk[r].samplesPerChunk && descriptionOf.size() < sizeCount; ++s)
                    descriptionOf.push_back(sampleToChunk[r].description);
        }
        std::int64_t dts = 0;
        std::size_t sttsRun = 0, sttsUsed = 0, cttsRun = 0, cttsUsed = 0, syncAt = 0;
        for (std::uint32_t k = 0; k < sizeCount; ++k) {
            Sample s;
            s.dts = dts;
            while (sttsRun < timeToSample.size() && sttsUsed >= timeToSample[sttsRun].first) {
                ++sttsRun;
                sttsUsed = 0;
            }
            if (sttsRun < timeToSample.size()) {
                s.duration = timeToSample[sttsRun].second;
                ++sttsUsed;
            }
            std::int64_t offset = 0;
            while (cttsRun < compositionOffsets.size() && cttsUsed >= compositionOffsets[cttsRun].first) {
                ++cttsRun;
                cttsUsed = 0;
            }
            if (cttsRun < compositionOffsets.size()) {
                offset = compositionOffsets[cttsRun].second;
                ++cttsUsed;
            }
            s.pts = dts + offset;
            s.size = constantSize != 0 ? constantSize : sizes[k];
            if (!syncSamples) {
                s.key = true;
            } else {
                while (syncAt < syncSamples->size() && (*syncSamples)[syncAt] < k + 1) ++syncAt;
                s.key = syncAt < syncSamples->size() && (*syncSamples)[syncAt] == k + 1;
            }
            s.description = k < descriptionOf.size() ? descriptionOf[k] : 1;
            track.samples.push_back(s);
            dts += s.duration;
        }
        track.nextDecodeTime = dts;
    }

    void readMoof(Cursor moof) {
        while (auto box = moof.nextBox())
            if (box->first == fourCC("traf")) readTraf(box->second);
    }

    void readTraf(Cursor traf) {
        Track* track = nullptr;
        std::uint32_t description = 0, duration = 0, size = 0, flags = 0;
        while (auto box = traf.nextBox()) {
            Cursor c = box->second;
            if (box->first == fourCC("tfhd")) {
                const std::uint32_t tfFlags = c.u32() & 0xffffff;
                track = trackWithId(c.u32());
                if (!track) return;
                description = track->defaultDescription;
                duration = track->defaultDuration;
                size = track->defaultSize;
                flags = track->defaultFlags;
                if (tfFlags & 0x1) c.skip(8);
                if (tfFlags & 0x2) description = c.u32();
                if (tfFlags & 0x8) duration = c.u32();
                if (tfFlags & 0x10) size = c.u32();
                if (tfFlags & 0x20) flags = c.u32();
            } else if (box->first == fourCC("tfdt") && track) {
                const std::uint8_t version = c.u8();
                c.skip(3);
                track->nextDecodeTime = static_cast<std::int64_t>(version == 1 ? c.u64() : c.u32());
            } else if (box->first == fourCC("trun") && track) {
                const std::uint32_t versionFlags = c.u32();
                const std::uint32_t trFlags = versionFlags & 0xffffff;
                const std::uint32_t count = c.u32();
                if (trFlags & 0x1) c.skip(4);
                std::optional<std::uint32_t> firstFlags;
                if (trFlags & 0x4) firstFlags = c.u32();
                for (std::uint32_t i = 0; i < count; ++i) {
                    Sample s;
                    s.dts = track->nextDecodeTime;
                    s.duration = (trFlags & 0x100) ? c.u32() : duration;
                    s.size = (trFlags & 0x200) ? c.u32() : size;
                    std::uint32_t sampleFlags = (trFlags & 0x400) ? c.u32() : flags;
                    if (i == 0 && firstFlags) sampleFlags = *firstFlags;
                    const std::int64_t offset = (trFlags & 0x800) ? static_cast<std::int32_t>(c.u32()) : 0;
                    s.pts = s.dts + offset;
                    s.key = (sampleFlags & sampleIsNonSync) == 0;
                    s.description = description;
                    track->samples.push_back(s);
                    track->nextDecodeTime += s.duration;
                }
            }
        }
    }

    std::vector<Track> tracks_;
    bool sawMoov_ = false;
};

std::string column(std::int64_t value) {
    return fmt::format("{:>8}", value);
}

std::string frameLine(std::int64_t dts, std::int64_t pts, std::int64_t size, std::int64_t durationMicros,
                      bool key) {
    return "\t" + column(dts) + "  " + column(pts) + "  " + column(size) + "  " + column(durationMicros) +
           (key ? "     *" : "");
}

const char* const columnHeader = "\t     DTS       PTS      Size       Dur    Key";

std::string pathWithoutExtension(const fs::path& path) {
    fs::path p = path;
    return p.replace_extension().string();
}

}  // namespace

// What each movie pass saw.
struct FrameVerifier::SampleTablePass {
    std::uint32_t mediaSubType = 0;
    int width = 0;
    int height = 0;
    std::int64_t frames = 0;
    std::int64_t packets = 0;
    std::int64_t lastDurationMicros = 0;
    std::int64_t lastDuration = 0;
    std::int64_t timescale = 0;
};

struct FrameVerifier::FFmpegPass {
    int width = 0;
    int height = 0;
    std::string colorId;
    std::int64_t frames = 0;
};

FrameVerifier::FrameVerifier(fs::path movFileUrl, bool dumpFrameInfo,
                             std::optional<bool> failOnFrameDurationIssues,
                             std::optional<fs::path> ptsFileUrl, FrameSupportProgress onProgress)
    : dumpFrameInfo_(dumpFrameInfo),
      movFileUrl_(std::move(movFileUrl)),
      ptsFileUrl_(std::move(ptsFileUrl)),
      failOnFrameDurationIssues_(failOnFrameDurationIssues.value_or(true)),
      onProgress_(std::move(onProgress)),
      logForwarding_(onProgress_) {
    std::error_code error;
    if (!fs::exists(movFileUrl_, error))
        throw FrameSupportError::invalidArg("path does not exist", movFileUrl_);
    if (isDirectory(movFileUrl_)) throw FrameSupportError::invalidArg("path is a folder", movFileUrl_);
    if (ptsFileUrl_) {
        if (!fs::exists(*ptsFileUrl_, error))
            throw FrameSupportError::invalidArg("path does not exist", *ptsFileUrl_);
        if (isDirectory(*ptsFileUrl_)) throw FrameSupportError::invalidArg("path is a folder", *ptsFileUrl_);
        auto entries = readTimestampFile(*ptsFileUrl_);
        if (!entries) throw FrameSupportError::invalidRecording("could not read", *ptsFileUrl_);
        if (entries->empty()) throw FrameSupportError::invalidRecording("empty file", *ptsFileUrl_);
        timestampEntries_ = std::move(*entries);
    }
}

void FrameVerifier::report(std::optional<int> percent, std::optional<fs::path> url, std::string text) const {
    if (onProgress_) onProgress_(percent, std::move(url), std::move(text));
}

void FrameVerifier::process() {
    const SampleTablePass table = sampleTablePass();
    const FFmpegPass ffmpeg = ffmpegPass(table);
    if (!timestampEntries_) return;
    timestampPass(ffmpeg);
}

void FrameVerifier::checkFrameCount(std::int64_t frames) const {
    if (!timestampEntries_) return;
    const auto count = static_cast<std::int64_t>(timestampEntries_->size());
    if (frames < count)
        throw FrameSupportError::invalidRecording(
            fmt::format("frame count: {} < {} timestamp count: {}", frames, ptsFileUrl_->string(), count),
            movFileUrl_);
}

FrameVerifier::SampleTablePass FrameVerifier::sampleTablePass() {
    report(std::nullopt, std::nullopt, "Verifying " + movFileUrl_.string() + " with AVKit");
    std::optional<SampleTableReader> reader;
    try {
        reader.emplace(movFileUrl_);
    } catch (const MalformedMovie& error) {
        throw FrameSupportError::invalidMov(std::string("unreadable movie: ") + error.what(), movFileUrl_);
    }
    const Track* track = nullptr;
    for (const auto& t : reader->tracks())
        if (t.handler == videoMediaType) {
            track = &t;
            break;
        }
    if (!track) throw FrameSupportError::invalidMov("no video track", movFileUrl_);

    if (dumpFrameInfo_) printLine(columnHeader);
    const std::int64_t entryCount =
        timestampEntries_ ? static_cast<std::int64_t>(timestampEntries_->size()) : 0;
    const std::int64_t step = progressStep(entryCount, 5);
    SampleTablePass pass;
    pass.timescale = track->timescale;
    bool described = false;
    std::optional<std::int64_t> lastDuration;
    for (const Sample& sample : track->samples) {
        if (sample.description >= 1 && sample.description <= track->descriptions.size()) {
            const SampleDescription& d = track->descriptions[sample.description - 1];
            if (!described) {
                described = true;
                pass.mediaSubType = d.format;
                pass.width = d.width;
                pass.height = d.height;
            } else {
                if (d.format != pass.mediaSubType)
                    throw FrameSupportError::invalidMov(
                        fmt::format("inconsistent media sub type: {} != {}", pass.mediaSubType, d.format),
                        movFileUrl_);
                if (d.width != pass.width)
                    throw FrameSupportError::invalidMov(
                        fmt::format("inconsistent width: {} != {}", pass.width, d.width), movFileUrl_);
                if (d.height != pass.height)
                    throw FrameSupportError::invalidMov(
                        fmt::format("inconsistent height: {} != {}", pass.height, d.height), movFileUrl_);
            }
        }
        ++pass.packets;
        if (sample.duration == 0 || sample.size == 0) continue;
        if (track->timescale != chunkTimescale)
            throw FrameSupportError::invalidMov(
                fmt::format("sample buffer timescale: {} != 600", track->timescale), movFileUrl_);
        if (failOnFrameDurationIssues_) {
            if (sample.duration != chunkFrameDuration)
                throw FrameSupportError::invalidMov(
                    fmt::format("sample buffer duration: {} != 10", sample.duration), movFileUrl_);
        } else if (lastDuration && *lastDuration != sample.duration) {
            printLine(fmt::format("{} source frames have different durations {} != {}", movFileUrl_.string(),
                                  microseconds(*lastDuration, track->timescale),
                                  microseconds(sample.duration, track->timescale)));
        }
        const std::int64_t durationMicros =
            microseconds(sample.duration, static_cast<std::int32_t>(track->timescale));
        if (dumpFrameInfo_) {
            printLine(frameLine(sample.dts, sample.pts, sample.size, durationMicros, sample.key));
        } else if (timestampEntries_ && pass.frames % step == 0) {
            report(percentage(pass.frames + 1, entryCount), movFileUrl_,
                   fmt::format("{}/{} frames at PTS: {}", pass.frames + 1, entryCount,
                               microseconds(sample.pts, static_cast<std::int32_t>(track->timescale))));
        }
        ++pass.frames;
        lastDuration = sample.duration;
        pass.lastDuration = sample.duration;
        pass.lastDurationMicros = durationMicros;
    }
    if (!described) throw FrameSupportError::invalidMov("media type is unknown", movFileUrl_);
    if (dumpFrameInfo_)
        printLine(fmt::format("sub-type: {}, size: {}x{}, frames: {}, packets: {}, duration: {}",
                              fourCharCodeString(pass.mediaSubType), pass.width, pass.height, pass.frames,
                              pass.packets, pass.frames * pass.lastDurationMicros));
    checkFrameCount(pass.frames);
    return pass;
}

FrameVerifier::FFmpegPass FrameVerifier::ffmpegPass(const SampleTablePass& table) {
    report(std::nullopt, std::nullopt, "Verifying " + movFileUrl_.string() + " with FFmpeg");
    InputContext input = openInputMovie(movFileUrl_);
    if (input->nb_streams != 1)
        throw FrameSupportError::invalidMov("does not have exactly one stream", movFileUrl_);
    const AVStream* stream = input->streams[0];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO)
        throw FrameSupportError::invalidMov("first stream is not a video stream", movFileUrl_);
    if (par->width != table.width)
        throw FrameSupportError::invalidMov(
            fmt::format("FFmpeg width: {} != AVKit width: {}", par->width, table.width), movFileUrl_);
    if (par->height != table.height)
        throw FrameSupportError::invalidMov(
            fmt::format("FFmpeg height: {} != AVKit height: {}", par->height, table.height), movFileUrl_);
    const std::uint32_t tag = par->codec_tag;
    const std::uint32_t reversed =
        ((tag & 0xff) << 24) | ((tag & 0xff00) << 8) | ((tag >> 8) & 0xff00) | (tag >> 24);
    if (reversed != table.mediaSubType)
        throw FrameSupportError::invalidMov(
            fmt::format("FFmpeg codec tag: {} != AVKit media sub type: {}", fourCharCodeString(reversed),
                        fourCharCodeString(table.mediaSubType)),
            movFileUrl_);
    if (stream->time_base.num != 1 || stream->time_base.den != chunkTimescale)
        throw FrameSupportError::invalidMov("video stream timebase != 1/600", movFileUrl_);

    FFmpegPass pass;
    pass.width = par->width;
    pass.height = par->height;
    std::size_t iccSize = 0;
    const std::uint8_t* icc = av_stream_get_side_data(stream, AV_PKT_DATA_ICC_PROFILE, &iccSize);
    // FFmpeg reports size 0 for a stream without a profile: only a profile
    // with bytes is one.
    const bool hasProfile = icc && iccSize >= 1;
    if (hasProfile) {
        const auto size32 = static_cast<std::int32_t>(std::min<std::size_t>(iccSize, INT32_MAX));
        if (validateIccProfileSize(icc, size32) == 0)
            throw FrameSupportError::invalidMov(
                "Encoded size of ICC profile is invalid, so ICC profile is invalid", movFileUrl_);
        pass.colorId = getIccProfileSha1(icc, size32);
    } else if (par->color_primaries == AVCOL_PRI_SMPTE432) {
        pass.colorId = p3d65ColorId;
    } else if (par->color_primaries != AVCOL_PRI_UNSPECIFIED && par->color_primaries != AVCOL_PRI_BT709) {
        // BT.709 primaries are sRGB's, which our recorder tags X11 pictures
        // with; like an untagged stream they carry no colour id.
        throw FrameSupportError::invalidMov(fmt::format("Unsupported color primaries encoded in mov: {} ({})",
                                                        static_cast<int>(par->color_primaries),
                                                        av_color_primaries_name(par->color_primaries)
                                                            ? av_color_primaries_name(par->color_primaries)
                                                            : "unknown"),
                                            movFileUrl_);
    }
    if (dumpFrameInfo_) {
        if (hasProfile && iccSize >= 84) {
            printLine("ICC Profile:");
            static constexpr std::tuple<const char*, std::size_t, std::size_t> fields[] = {
                {"\tsize = ", 0, 4},
                {"\tpreferred CMM type = ", 4, 4},
                {"\tprofile version number = ", 8, 4},
                {"\tprofile/device class = ", 12, 4},
                {"\tcolourspace = ", 16, 4},
                {"\tPCS = ", 20, 4},
                {"\tdate and time = ", 24, 12},
                {"\tacsp = ", 36, 4},
                {"\tprimary platform signature = ", 40, 4},
                {"\tflags = ", 44, 4},
                {"\tdevice manufacturer = ", 48, 4},
                {"\tdevice model = ", 52, 4},
                {"\tdevice attributes = ", 56, 8},
                {"\trendering intent = ", 64, 4},
                {"\tilluminant = ", 68, 12},
                {"\tcreator = ", 80, 4},
            };
            for (const auto& [label, first, count] : fields) printLine(label + printHex(icc, first, count));
        }
        printLine("");
        printLine(columnHeader);
    }

    const std::int64_t entryCount =
        timestampEntries_ ? static_cast<std::int64_t>(timestampEntries_->size()) : 0;
    const std::int64_t step = progressStep(entryCount, 5);
    std::int64_t packets = 0;
    std::optional<std::int64_t> lastDuration;
    std::int64_t lastDurationMicros = 0;
    Packet packet = allocatePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++packets;
        if (packet->size == 0 || packet->duration == 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (lastDuration && *lastDuration != packet->duration) {
            if (failOnFrameDurationIssues_) {
                const std::string message = fmt::format("source frames have different durations {} != {}",
                                                        *lastDuration, packet->duration);
                av_packet_unref(packet.get());
                throw FrameSupportError::invalidMov(message, movFileUrl_);
            }
            printLine(fmt::format("{} source frames have different durations {} != {}", movFileUrl_.string(),
                                  *lastDuration, packet->duration));
        }
        lastDuration = packet->duration;
        lastDurationMicros = microseconds(packet->duration, stream->time_base.den);
        if (dumpFrameInfo_) {
            printLine(frameLine(packet->dts, packet->pts, packet->size, lastDurationMicros,
                                (packet->flags & AV_PKT_FLAG_KEY) != 0));
        } else if (timestampEntries_ && pass.frames % step == 0) {
            report(percentage(pass.frames + 1, entryCount), movFileUrl_,
                   fmt::format("{}/{} frames at PTS: {}", pass.frames + 1, entryCount, packet->pts));
        }
        ++pass.frames;
        av_packet_unref(packet.get());
    }
    if (dumpFrameInfo_)
        printLine(fmt::format("sub-type: {}, size: {}x{}, frames: {}, packets: {}, duration: {}",
                              fourCharCodeString(table.mediaSubType), table.width, table.height, pass.frames,
                              packets, pass.frames * lastDurationMicros));
    const std::int64_t tableTotal = table.frames * table.lastDurationMicros;
    const std::int64_t ffmpegTotal = pass.frames * lastDurationMicros;
    // Compared as exact fractions of a second: FFmpeg gives the samples of a
    // fragmented movie a duration of one tick, a tenth of the stored one,
    // and rounded microseconds would break that factor of ten.
    const __int128 tableExact =
        static_cast<__int128>(table.frames) * table.lastDuration * stream->time_base.den;
    const __int128 ffmpegExact =
        static_cast<__int128>(pass.frames) * lastDuration.value_or(0) * table.timescale;
    if (tableExact != ffmpegExact && tableExact != 10 * ffmpegExact)
        throw FrameSupportError::invalidMov(
            fmt::format("FFmpeg duration: {} != AVKit duration: {}", ffmpegTotal, tableTotal), movFileUrl_);
    checkFrameCount(pass.frames);
    return pass;
}

void FrameVerifier::timestampPass(const FFmpegPass& ffmpeg) {
    const auto& entries = *timestampEntries_;
    const fs::path& ptsFile = *ptsFileUrl_;
    report(std::nullopt, std::nullopt, "Verifying " + ptsFile.string());
    if (pathWithoutExtension(ptsFile) == pathWithoutExtension(movFileUrl_)) {
        const ParsedChunkName parsed = parseChunkName(movFileUrl_.filename().string());
        const auto count = static_cast<std::int64_t>(entries.size());
        if (parsed.timeValue != entries.front())
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed start timestamp: {} != first timestamp: {}", parsed.timeValue,
                            entries.front()),
                ptsFile);
        if (parsed.frameCount != count)
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed frame count: {} != timestamp count: {}", parsed.frameCount, count),
                ptsFile);
        const std::int64_t span = entries.back() - entries.front();
        if (parsed.timeSpan != span)
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed duration timestamp: {} != timestamp difference: {}", parsed.timeSpan,
                            span),
                ptsFile);
        if (parsed.width != ffmpeg.width)
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed frame width: {} != mov width: {}", parsed.width, ffmpeg.width),
                movFileUrl_);
        if (parsed.height != ffmpeg.height)
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed frame height: {} != mov height: {}", parsed.height, ffmpeg.height),
                movFileUrl_);
        if (parsed.colorId != ffmpeg.colorId)
            throw FrameSupportError::invalidRecording(
                fmt::format("parsed color ID: {} != mov color ID: {}", parsed.colorId, ffmpeg.colorId),
                movFileUrl_);
    }
    // There is no player to seek here; the positions are listed as a player
    // would be sent to them.
    if (dumpFrameInfo_) printLine("\t                    Time       PTS");
    const auto count = static_cast<std::int64_t>(entries.size());
    const std::int64_t step = progressStep(count, 5);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t position = chunkFrameDuration * k;
        if (dumpFrameInfo_) {
            printLine("\t" + getTimeString(entries[static_cast<std::size_t>(k)]) + "  " + column(position));
        } else if (k % step == 0) {
            report(percentage(k, count), ptsFile,
                   fmt::format("{}/{} frames at timestamp: {} and PTS: {}", k + 1, count,
                               frameTimeText(entries[static_cast<std::size_t>(k)]), position));
        }
    }
}

}  // namespace mnemix
