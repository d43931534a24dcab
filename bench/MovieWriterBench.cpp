// Cost and quality of the recorder's renditions on a desktop-like 1920x1080
// sequence of 100 frames, as the recorder sees them a couple of seconds
// apart: typing in a dark-themed editor, scrolling it, switching between a
// dark and a light desktop, idle frames, and a moving picture beside text.
//
// For each rendition and each candidate encoder setting (codec, preset, CRF,
// key-frame interval) the frames go through the frame compressor as the
// recorder sends them: CPU ms per frame (conversion from BGRA, scaling,
// encoding; one thread), bytes per frame, and, on every tenth frame decoded
// again, the words the screen recogniser reads: on the full rendition as a
// share of what it reads on the original frame, on the half rendition as a
// share of what it reads on the full rendition of the same setting. The
// settings the recorder uses per rendition (EncoderSettings::forRendition)
// and the single setting used before for all of them are marked, and
// x264's cheaper options (motion search, sub-pixel refinement, deblocking,
// partitions ...) are each tried on top of the recorder's settings, with
// the options line the encoder wrote into the stream. Then the
// three renditions together as the recorder writes them (one writer group),
// now, before, and now but converting every frame; a screen that stays the
// same, now and converting every frame; and the per-frame cost of the
// Display P3 conversion. Runs without a display (offscreen fonts).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "BenchVerdict.h"
#include "ocr/ScreenTextRecognizer.h"
#include "ocr/tests/ScreenTextFixtures.h"
#include "recorder/DisplayP3.h"
#include "recorder/EncoderSettings.h"
#include "recorder/FrameCompressor.h"
#include "recorder/I420Picture.h"
#include "recorder/MultiMovieWriter.h"
#include "recorder/tests/MovieTestSupport.h"

namespace {

using mnemix::EncoderSettings;
using mnemix::Frame;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int sequenceLength = 100;
constexpr int ocrStep = 10;  // OCR on frames 5, 15, 25 ...
constexpr int flushEvery = 30;

void ensureApp() {
    static int argc = 1;
    static char name[] = "bench_MovieWriterBench";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules("OCR.OCR.debug=false\nbundleIdentifierIsNil.*=false");
}

// Frame `index` of the sequence: two rounds of typing, scrolling, switching,
// idle and a moving picture, ten to twenty frames each.
QImage desktopFrame(int index) {
    const int round = index / 50;
    const int i = index % 50;
    ocrfixture::DesktopOptions options;
    const std::string typed =
        "    // the quarterly harbour budget moves to the lantern orchard before winter ends";
    if (i < 15) {
        options.editedLine = 20 + round * 30;
        options.editedText = typed.substr(0, std::min<std::size_t>(typed.size(), 12 + i * 6));
        options.editorFirstLine = round * 30;
    } else if (i < 30) {
        options.editorFirstLine = round * 30 + (i - 14) * 4;
    } else if (i < 40) {
        options.editorFirstLine = round * 30 + 60;
        if ((i / 2) % 2 == 1) options.theme = ocrfixture::Theme::light;
    } else {
        options.editorFirstLine = round * 30 + 60;
    }
    QImage image = ocrfixture::desktop(options).image;
    if (i >= 45) {
        QPainter p(&image);
        const int t = i - 45 + round * 5;
        for (int y = 0; y < 360; y += 8)
            for (int x = 0; x < 640; x += 8)
                p.fillRect(1300 + x, 500 + y, 8, 8,
                           QColor::fromHsv((x + y + t * 9) % 360, 180, 120 + (x * t) % 120));
    }
    return image;
}

const std::vector<Frame>& sequence() {
    static const std::vector<Frame> frames = [] {
        ensureApp();
        std::vector<Frame> out;
        for (int i = 0; i < sequenceLength; ++i) {
            Frame f;
            f.cgImage = desktopFrame(i);
            f.absoluteTime = mnemix::CMTime::make(1'765'000'000LL * 600 + i * 1200, 600);
            f.config = {width, height, "sRGB"};
            out.push_back(std::move(f));
        }
        return out;
    }();
    return frames;
}

bool sampled(int index) {
    return index % ocrStep == ocrStep / 2;
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The folded words the screen recogniser reads on the picture, read with a
// fresh line memory so that nothing carries over from other pictures.
std::map<std::string, int> wordsRead(const QImage& image) {
    mnemix::ScreenTextRecognizer ocr("eng", 1);
    std::map<std::string, int> out;
    for (const auto& line : ocr.detectText(image))
        for (const auto& w : ocrfixture::words(line.text, true)) ++out[w];
    return out;
}

int kept(const std::map<std::string, int>& want, const std::map<std::string, int>& got) {
    int n = 0;
    for (const auto& [word, count] : want)
        if (const auto it = got.find(word); it != got.end()) n += std::min(count, it->second);
    return n;
}

int total(const std::map<std::string, int>& words) {
    int n = 0;
    for (const auto& [w, c] : words) n += c;
    return n;
}

// The compressed samples of one session, and their pictures decoded again.
class Collector : public mnemix::FrameCompressorDelegate {
public:
    void write(const std::optional<mnemix::EncodedSample>& sample) override {
        if (sample) samples.push_back(*sample);
    }
    std::vector<mnemix::EncodedSample> samples;
};

// Decodes the samples (Annex B, parameter sets put in front of each key
// frame) and keeps the pictures of the sampled frames.
std::map<int, QImage> decode(const std::vector<mnemix::EncodedSample>& samples) {
    std::map<int, QImage> pictures;
    if (samples.empty()) return pictures;
    const bool hevc = samples.front().mediaSubType == mnemix::EncodedSample::subTypeHEVC;
    const AVCodec* decoder = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* dec = avcodec_alloc_context3(decoder);
    avcodec_open2(dec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    SwsContext* toRGB = nullptr;
    int decoded = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(dec, picture) == 0) {
            if (sampled(decoded)) pictures[decoded] = movietest::rgbImage(picture, toRGB);
            ++decoded;
            av_frame_unref(picture);
        }
    };
    for (const auto& s : samples) {
        std::vector<std::uint8_t> bytes;
        if (s.keyFrame)
            for (const auto& set : s.parameterSets) {
                bytes.insert(bytes.end(), {0, 0, 0, 1});
                bytes.insert(bytes.end(), set.begin(), set.end());
            }
        bytes.insert(bytes.end(), s.data.begin(), s.data.end());
        av_new_packet(packet, static_cast<int>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    sws_freeContext(toRGB);
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    return pictures;
}

// The encoder's own line of the options it ran with ("cabac=1 ref=1 ..."),
// from the first sample; empty when it wrote none.
std::string optionsLine(const mnemix::EncodedSample& sample) {
    const std::string_view marker = "options: ";
    std::vector<std::uint8_t> bytes = sample.data;
    for (const auto& set : sample.parameterSets) bytes.insert(bytes.end(), set.begin(), set.end());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + marker.size();
    const std::size_t end = text.find('\0', from);
    return std::string(
        text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

struct Figures {
    std::string rendition;
    EncoderSettings settings;
    double cpuMsPerFrame = 0;
    double bytesPerFrame = 0;
    double keyBytes = 0;  // of the bytes, in key frames
    int wordsReference = 0;
    int wordsKept = 0;
    bool now = false;
    bool before = false;
    bool eachConverts = false;   // every rendition converting the frame by itself
    std::string encoderOptions;  // the options line x264 writes into the stream
};

std::vector<Figures>& figures() {
    static std::vector<Figures> f;
    return f;
}

// Words read on the original frames (the reference of the full rendition)
// and on the full rendition as the recorder writes it (the reference of the
// half).
std::map<int, std::map<std::string, int>>& originalWords() {
    static std::map<int, std::map<std::string, int>> words;
    if (words.empty())
        for (int i = 0; i < sequenceLength; ++i)
            if (sampled(i)) words[i] = wordsRead(sequence()[i].cgImage);
    return words;
}
std::map<int, std::map<std::string, int>>& highWords() {
    static std::map<int, std::map<std::string, int>> words;
    return words;
}

void encode(benchmark::State& state, const std::string& rendition, int w, int h,
            const EncoderSettings& settings, bool eachConverts) {
    const auto& frames = sequence();
    Figures f;
    f.rendition = rendition;
    f.settings = settings;
    f.eachConverts = eachConverts;
    const EncoderSettings now = [&] {
        qunsetenv("uniformEncoderSettings");
        return EncoderSettings::forRendition(rendition);
    }();
    f.now = now.description() == settings.description() && !eachConverts;
    f.before = EncoderSettings::uniform().description() == settings.description() && !eachConverts;
    if (eachConverts) qputenv("convertEachRendition", "true");
    for (auto _ : state) {
        Collector collector;
        mnemix::FrameCompressor compressor(w, h, "sRGB", settings);
        compressor.setDelegate(&collector);
        const double start = processCpuMs();
        for (int i = 0; i < sequenceLength; ++i) {
            compressor.compress(frames[i]);
            if ((i + 1) % flushEvery == 0) compressor.flush();
        }
        compressor.flush();
        f.cpuMsPerFrame = (processCpuMs() - start) / sequenceLength;
        double bytes = 0;
        f.keyBytes = 0;
        for (const auto& s : collector.samples) {
            bytes += double(s.data.size());
            if (s.keyFrame) f.keyBytes += double(s.data.size());
        }
        f.bytesPerFrame = bytes / sequenceLength;
        if (!collector.samples.empty()) f.encoderOptions = optionsLine(collector.samples.front());
        compressor.close();

        state.PauseTiming();
        if (rendition != "small") {
            const auto pictures = decode(collector.samples);
            f.wordsReference = f.wordsKept = 0;
            for (const auto& [index, picture] : pictures) {
                const auto got = wordsRead(picture);
                if (rendition == "high") {
                    const auto& want = originalWords()[index];
                    f.wordsReference += total(want);
                    f.wordsKept += kept(want, got);
                    if (f.now) highWords()[index] = got;
                } else {
                    const auto& want = highWords()[index];
                    f.wordsReference += total(want);
                    f.wordsKept += kept(want, got);
                }
            }
        }
        state.ResumeTiming();
    }
    qunsetenv("convertEachRendition");
    state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
    state.counters["bytes_per_frame"] = f.bytesPerFrame;
    state.SetLabel(settings.description());
    figures().push_back(f);
}

EncoderSettings setting(const char* encoder, const char* preset, int crf, int keyint = 50,
                        const char* params = "") {
    EncoderSettings s;
    s.encoder = encoder;
    s.preset = preset;
    s.crf = crf;
    s.keyFrameInterval = keyint;
    s.params = params;
    return s;
}

struct Candidate {
    const char* rendition;
    int w;
    int h;
    EncoderSettings settings;
    bool eachConverts = false;
};

// The full rendition first: the half one is compared with its words.
const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = [] {
        std::vector<Candidate> c;
        for (const auto& s :
             {setting("libx265", "ultrafast", 28), setting("libx264", "superfast", 26),
              setting("libx264", "superfast", 28), setting("libx264", "superfast", 30),
              setting("libx264", "veryfast", 28), setting("libx265", "ultrafast", 30),
              setting("libx265", "superfast", 28), setting("libx265", "superfast", 30),
              setting("libx264", "superfast", 30, 50, "scenecut=0"),
              setting("libx264", "superfast", 30, 50, "psy=0"),
              setting("libx264", "superfast", 30, 50, "scenecut=0:psy=0"),
              setting("libx264", "superfast", 26, 250), setting("libx264", "superfast", 30, 250),
              setting("libx265", "ultrafast", 28, 250)})
            c.push_back({"high", width, height, s});
        for (const auto& s : {setting("libx264", "superfast", 26), setting("libx264", "superfast", 30),
                              setting("libx264", "superfast", 32), setting("libx264", "superfast", 34),
                              setting("libx265", "ultrafast", 30), setting("libx265", "ultrafast", 34),
                              setting("libx264", "superfast", 20)})
            c.push_back({"half", width / 2, height / 2, s});
        for (const auto& s : {setting("libx264", "superfast", 26), setting("libx264", "superfast", 32),
                              setting("libx264", "ultrafast", 32), setting("libx265", "ultrafast", 34)})
            c.push_back({"small", 250, 140, s});
        // The recorder's own choice, when it is none of the above.
        for (const auto& [name, w, h] :
             {std::tuple{"high", width, height}, std::tuple{"half", width / 2, height / 2},
              std::tuple{"small", 250, 140}}) {
            const EncoderSettings now = EncoderSettings::forRendition(name);
            bool listed = false;
            for (const auto& x : c)
                listed = listed ||
                         (x.rendition == std::string(name) && x.settings.description() == now.description());
            if (!listed) c.push_back({name, w, h, now});
            // And as each rendition converted the frame by itself before.
            c.push_back({name, w, h, now, true});
            // The choice before the encoder's analysis was cut
            // ("finerEncoderAnalysis"), and the encoder's cheaper options
            // each on top of the choice now: what each saves against what
            // it costs in bytes and words. "superfast" already searches one
            // reference without mixed references, trellis or P-partitions
            // and skips early (the stream's options line, printed below).
            qputenv("finerEncoderAnalysis", "true");
            const EncoderSettings finer = EncoderSettings::forRendition(name);
            qunsetenv("finerEncoderAnalysis");
            bool finerListed = false;
            for (const auto& x : c)
                finerListed =
                    finerListed || (x.rendition == std::string(name) &&
                                    x.settings.description() == finer.description() && !x.eachConverts);
            if (!finerListed) c.push_back({name, w, h, finer});
            const bool searches = std::string(name) != "small";
            const std::vector<std::string> levers = {
                searches ? "me=hex" : "",
                searches ? "me=dia" : "",
                searches ? (std::string(name) == "high" ? "merange=64" : "merange=32") : "",
                "subme=0",
                "no-chroma-me=1",
                "no-deblock=1",
                "scenecut=0",
                "weightp=0",
                "partitions=none",
                "no-chroma-me=1:scenecut=0:weightp=0"};
            for (const std::string& lever : levers) {
                if (lever.empty()) continue;
                EncoderSettings cheaper = now;
                cheaper.params += (cheaper.params.empty() ? "" : ":") + lever;
                c.push_back({name, w, h, cheaper});
            }
            if (std::string(name) != "high") {
                EncoderSettings lighter = now;
                lighter.preset = "ultrafast";
                c.push_back({name, w, h, lighter});
            }
        }
        std::stable_sort(c.begin(), c.end(), [](const Candidate& a, const Candidate& b) {
            auto rank = [](const std::string& r) { return r == "high" ? 0 : r == "half" ? 1 : 2; };
            return rank(a.rendition) < rank(b.rendition);
        });
        return c;
    }();
    return list;
}

void registerCandidates() {
    for (const auto& c : candidates()) {
        const std::string name = std::string("BM_Rendition/") + c.rendition + "/" + c.settings.description() +
                                 (c.eachConverts ? "/eachConverts" : "");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [c](benchmark::State& state) {
                                         encode(state, c.rendition, c.w, c.h, c.settings, c.eachConverts);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

// The three renditions as the recorder writes them: one writer group,
// flushed every 30 frames and closed, side files included; with the
// settings now, before, and now but converting every frame even when its
// screen did not change; and a screen that stays the same (each frame a new
// image of the same pixels), now and converting every frame.
const std::vector<Frame>& unchangedScreen() {
    static const std::vector<Frame> frames = [] {
        std::vector<Frame> out = sequence();
        for (int i = 0; i < sequenceLength; ++i) out[i].cgImage = sequence()[40].cgImage.copy();
        return out;
    }();
    return frames;
}

enum class Path { now, eachConverts, before, convertingEveryFrame };

void allThree(benchmark::State& state, Path path, bool unchanged = false) {
    const auto& frames = unchanged ? unchangedScreen() : sequence();
    qunsetenv("uniformEncoderSettings");
    qunsetenv("convertUnchangedFrames");
    qunsetenv("convertEachRendition");
    if (path == Path::before) qputenv("uniformEncoderSettings", "true");
    if (path == Path::before || path == Path::convertingEveryFrame) qputenv("convertUnchangedFrames", "true");
    if (path == Path::before || path == Path::eachConverts) qputenv("convertEachRendition", "true");
    if (path == Path::eachConverts) qputenv("finerEncoderAnalysis", "true");
    double cpuMs = 0;
    double bytes = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.filePath("group").toStdString();
        const double start = processCpuMs();
        {
            mnemix::MultiMovieWriter group(folder, frames.front(),
                                           {{1920, 1080, "high"}, {960, 540, "half"}, {250, 140, "small"}});
            for (int i = 0; i < sequenceLength; ++i) {
                group.write(frames[i]);
                if ((i + 1) % flushEvery == 0) group.flush({});
            }
            group.close({});
        }
        cpuMs += processCpuMs() - start;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".mov") bytes += double(entry.file_size());
    }
    qunsetenv("uniformEncoderSettings");
    qunsetenv("convertUnchangedFrames");
    qunsetenv("convertEachRendition");
    qunsetenv("finerEncoderAnalysis");
    const double perFrame = cpuMs / static_cast<double>(state.iterations() * sequenceLength);
    state.counters["cpu_ms_per_frame"] = perFrame;
    state.counters["bytes_per_frame"] = bytes / double(state.iterations() * sequenceLength);
    Figures f;
    f.rendition =
        std::string("all three") + (unchanged ? ", unchanged screen" : "") +
        (path == Path::now            ? ", now"
         : path == Path::eachConverts ? ", each rendition converting, finer analysis (the path before)"
         : path == Path::before       ? ", earlier settings"
                                      : ", every frame converted");
    f.cpuMsPerFrame = perFrame;
    f.bytesPerFrame = bytes / double(state.iterations() * sequenceLength);
    figures().push_back(f);
}

void BM_AllThreeRenditionsNow(benchmark::State& state) {
    allThree(state, Path::now);
}
void BM_AllThreeRenditionsEachConverting(benchmark::State& state) {
    allThree(state, Path::eachConverts);
}
void BM_AllThreeRenditionsBefore(benchmark::State& state) {
    allThree(state, Path::before);
}
void BM_AllThreeRenditionsConvertingEveryFrame(benchmark::State& state) {
    allThree(state, Path::convertingEveryFrame);
}
void BM_UnchangedScreenNow(benchmark::State& state) {
    allThree(state, Path::now, true);
}
void BM_UnchangedScreenConvertingEveryFrame(benchmark::State& state) {
    allThree(state, Path::convertingEveryFrame, true);
}

// What "ENABLE_DISPLAY_P3" adds per frame: one conversion of the full frame,
// shared by the renditions.
void BM_DisplayP3Conversion(benchmark::State& state) {
    const auto& frames = sequence();
    double cpuMs = 0;
    std::int64_t count = 0;
    for (auto _ : state) {
        const double start = processCpuMs();
        for (int i = 0; i < sequenceLength; i += ocrStep) {
            const QImage p3 = mnemix::displayp3::fromSRGB(frames[i].cgImage);
            benchmark::DoNotOptimize(p3.constBits());
            ++count;
        }
        cpuMs += processCpuMs() - start;
    }
    const double perFrame = cpuMs / static_cast<double>(count);
    state.counters["cpu_ms_per_frame"] = perFrame;
    Figures f;
    f.rendition = "display p3";
    f.cpuMsPerFrame = perFrame;
    figures().push_back(f);
}

// Each step of the frame path per frame, the one conversion now beside each
// rendition's own conversion before (libswscale from the frame, the smaller
// ones from its four-pixel mean).
std::vector<std::pair<std::string, double>>& stepFigures() {
    static std::vector<std::pair<std::string, double>> steps;
    return steps;
}

QImage halved(const QImage& frame) {
    QImage out(frame.width() / 2, frame.height() / 2, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        const uchar* a = frame.constScanLine(2 * y);
        const uchar* b = frame.constScanLine(2 * y + 1);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < out.width() * 4; ++x) {
            const int i = 2 * x - x % 4;
            o[x] = static_cast<uchar>((a[i] + a[i + 4] + b[i] + b[i + 4] + 2) >> 2);
        }
    }
    return out;
}

void BM_FramePathSteps(benchmark::State& state) {
    const auto& frames = sequence();
    struct Target {
        const char* name;
        int w;
        int h;
    };
    const Target targets[] = {{"high", width, height}, {"half", width / 2, height / 2}, {"small", 250, 140}};
    std::map<std::string, double> ms;
    int count = 0;
    AVFrame* pictures[3];
    for (int t = 0; t < 3; ++t) {
        pictures[t] = av_frame_alloc();
        pictures[t]->format = AV_PIX_FMT_YUV420P;
        pictures[t]->width = targets[t].w;
        pictures[t]->height = targets[t].h;
        av_frame_get_buffer(pictures[t], 0);
    }
    auto timed = [&](const std::string& step, auto&& work) {
        const double start = processCpuMs();
        work();
        ms[step] += processCpuMs() - start;
    };
    for (auto _ : state) {
        for (int i = 0; i < sequenceLength; i += ocrStep / 2, ++count) {
            const QImage& frame = frames[i].cgImage;
            mnemix::I420Picture planes;
            timed("now: BGRA to full-size I420, once", [&] {
                mnemix::i420::fromBGRX(frame.constBits(), static_cast<int>(frame.bytesPerLine()), width,
                                       height, planes);
            });
            for (int t = 0; t < 3; ++t)
                timed(std::string("now: planes to ") + targets[t].name, [&] {
                    AVFrame* p = pictures[t];
                    mnemix::i420::scale(planes, p->data[0], p->linesize[0], p->data[1], p->linesize[1],
                                        p->data[2], p->linesize[2], targets[t].w, targets[t].h);
                });
            timed("P3 now: the one conversion, P3 folded in", [&] {
                mnemix::i420::fromBGRX(frame.constBits(), static_cast<int>(frame.bytesPerLine()), width,
                                       height, planes, true);
            });
            timed("P3 before: a converted copy of the frame",
                  [&] { benchmark::DoNotOptimize(mnemix::displayp3::fromSRGB(frame).constBits()); });
            QImage half;
            timed("before: BGRA four-pixel mean", [&] { half = halved(frame); });
            for (int t = 0; t < 3; ++t)
                timed(std::string("before: libswscale to ") + targets[t].name, [&] {
                    const QImage& from = t == 0 ? frame : half;
                    SwsContext* c = sws_getContext(from.width(), from.height(), AV_PIX_FMT_BGR0, targets[t].w,
                                                   targets[t].h, AV_PIX_FMT_YUV420P,
                                                   t == 0 ? SWS_POINT : SWS_AREA, nullptr, nullptr, nullptr);
                    sws_setColorspaceDetails(c, sws_getCoefficients(SWS_CS_ITU709), 1,
                                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
                    const std::uint8_t* src[1] = {from.constBits()};
                    const int stride[1] = {static_cast<int>(from.bytesPerLine())};
                    sws_scale(c, src, stride, 0, from.height(), pictures[t]->data, pictures[t]->linesize);
                    sws_freeContext(c);
                });
        }
    }
    for (auto* p : pictures) av_frame_free(&p);
    double now = 0;
    double before = 0;
    for (const auto& [step, total] : ms) {
        const double perFrame = total / count;
        stepFigures().emplace_back(step, perFrame);
        if (step.rfind("now:", 0) == 0) now += perFrame;
        if (step.rfind("before:", 0) == 0) before += perFrame;
    }
    stepFigures().emplace_back("now: all three renditions' pictures", now);
    stepFigures().emplace_back("before: all three renditions' pictures", before);
    state.counters["now_ms_per_frame"] = now;
    state.counters["before_ms_per_frame"] = before;
}

const bool registered = (registerCandidates(), true);

BENCHMARK(BM_AllThreeRenditionsNow)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AllThreeRenditionsEachConverting)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AllThreeRenditionsBefore)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AllThreeRenditionsConvertingEveryFrame)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UnchangedScreenNow)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UnchangedScreenConvertingEveryFrame)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DisplayP3Conversion)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FramePathSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// The share of the full rendition's words the half rendition as recorded
// now keeps: 59.3 % before the recogniser read small lines as raw lines.
constexpr double halfWordsTarget = 59.0;

// Printed after the runs: the figures side by side, the target judged.
struct Summary {
    static void print() {
        std::printf(
            "\nSequence of %d frames at %dx%d; OCR on every %dth frame. CPU figures are of this run only:"
            " compare them with each other.\n",
            sequenceLength, width, height, ocrStep);
        std::printf("%-8s %-40s %8s %10s %8s %9s %s\n", "", "setting", "ms/frame", "bytes/fr", "in keys",
                    "words", "");
        for (const Figures& f : figures()) {
            if (f.rendition.rfind("all three", 0) == 0 || f.rendition == "display p3") continue;
            std::string words = "-";
            if (f.wordsReference > 0) {
                char b[32];
                std::snprintf(b, sizeof b, "%.1f%%", 100.0 * f.wordsKept / f.wordsReference);
                words = b;
            }
            std::printf("%-8s %-40s %8.1f %10.0f %7.0f%% %9s %s%s%s\n", f.rendition.c_str(),
                        f.settings.description().c_str(), f.cpuMsPerFrame, f.bytesPerFrame,
                        f.bytesPerFrame > 0 ? 100 * f.keyBytes / (f.bytesPerFrame * sequenceLength) : 0.0,
                        words.c_str(), f.now ? " <- now" : "", f.before ? " <- earlier" : "",
                        f.eachConverts ? " <- now, each rendition converting" : "");
        }
        for (const Figures& f : figures())
            if (f.now && !f.encoderOptions.empty())
                std::printf("%s now, the encoder's options: %s\n", f.rendition.c_str(),
                            f.encoderOptions.c_str());
        std::printf(
            "words: high = share of the words read on the original frame; half = share of the words read on"
            " the high rendition as recorded now\n");
        for (const Figures& f : figures())
            if (f.rendition.rfind("all three", 0) == 0)
                std::printf("%-46s %6.1f ms CPU/frame %8.0f bytes/frame\n", f.rendition.c_str(),
                            f.cpuMsPerFrame, f.bytesPerFrame);
        for (const Figures& f : figures())
            if (f.rendition == "display p3")
                std::printf("Display P3 conversion %.1f ms CPU/frame\n", f.cpuMsPerFrame);
        std::printf("Frame path, ms CPU per frame and step (one thread):\n");
        for (const auto& [step, perFrame] : stepFigures())
            std::printf("  %-44s %6.2f\n", step.c_str(), perFrame);
        const Figures* half = nullptr;
        for (const Figures& f : figures())
            if (f.rendition == "half" && f.now) half = &f;
        if (!half || half->wordsReference == 0) {
            std::printf("set-up: no words of the half rendition as recorded now (is it in the filter?): %s\n",
                        benchverdict::judge(false));
            return;
        }
        for (const Figures& f : figures())
            if (f.rendition == "high" && f.now)
                std::printf("full rendition now: %d of the %d words read on the original frames\n",
                            f.wordsKept, f.wordsReference);
        const double share = 100.0 * half->wordsKept / half->wordsReference;
        std::printf(
            "half rendition now: %.1f%% of the full rendition's words (%d of %d; target >= %.0f%%): %s\n",
            share, half->wordsKept, half->wordsReference, halfWordsTarget,
            benchverdict::judge(share >= halfWordsTarget));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Summary::print();
    return benchverdict::exitStatus();
}
