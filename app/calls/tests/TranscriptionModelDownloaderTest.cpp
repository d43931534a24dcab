// test-labels: display threads
//
// Speech-model downloads from a model server on the loopback interface:
// progress, resuming after a dropped connection, a server that sends no
// size, refused answers and damaged files, redirects; and the
// Transcription Models window driven by real clicks.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "NamedChild.h"
#include "calls/TranscriptionModelDownloader.h"
#include "calls/views/TranscriptionModelDownloadView.h"
#include "config/AppConfig.h"
#include "platform/UserDefaults.h"
#include "tests/support/MainQueue.h"
#include "ui/tests/UiTestSupport.h"

using namespace tavrinox;
using Model = mnemix::SpeechRecognizer::Model;
using Status = TranscriptionModelDownloader::ModelStatus;
using testsupport::spinUntil;
namespace fs = std::filesystem;

namespace {

// A model hub on 127.0.0.1 on the main thread's loop. Each file can drop
// its first connection after some bytes, leave out its size, ignore
// ranges, or answer with another status or a redirect.
class ModelServer : public QObject {
public:
    struct File {
        QByteArray body;
        int status = 200;
        bool sendLength = true;
        bool honourRange = true;
        std::optional<int> dropFirstAfter;
        QByteArray location;
        // Bytes are sent in pieces this big, one per loop turn, so the
        // client sees the transfer move.
        int piece = 32 * 1024;
    };
    struct Seen {
        QByteArray path;
        QByteArray range;
    };

    ModelServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string base() const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/models/";
    }

    std::map<QByteArray, File> files;
    std::vector<Seen> seen;

private:
    void read(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        const QByteArray path = lines.value(0).split(' ').value(1);
        QByteArray range;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("range:")) range = line.mid(6).trimmed();
        seen.push_back({path, range});
        const auto found = files.find(path);
        if (found == files.end()) return answer(socket, 404, "Not Found", {}, "missing", true);
        File& file = found->second;
        if (file.status != 200) {
            QByteArray extra;
            if (!file.location.isEmpty()) extra = "Location: " + file.location + "\r\n";
            return answer(socket, file.status, "Other", extra, "<html>Entry not found</html>", true);
        }
        qsizetype from = 0;
        if (!range.isEmpty() && file.honourRange) from = range.mid(6, range.indexOf('-') - 6).toLongLong();
        const QByteArray body = file.body.mid(from);
        QByteArray extra;
        if (from > 0)
            extra = "Content-Range: bytes " + QByteArray::number(from) + "-" +
                    QByteArray::number(file.body.size() - 1) + "/" + QByteArray::number(file.body.size()) +
                    "\r\n";
        std::optional<int> drop = file.dropFirstAfter;
        file.dropFirstAfter.reset();
        answer(socket, from > 0 ? 206 : 200, from > 0 ? "Partial Content" : "OK", extra, body,
               file.sendLength, drop, file.piece);
    }
    void answer(QTcpSocket* socket, int status, const QByteArray& reason, const QByteArray& extra,
                const QByteArray& body, bool sendLength, std::optional<int> dropAfter = std::nullopt,
                int piece = 1 << 20) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n" + extra +
                          "Connection: close\r\n";
        if (sendLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        socket->write(head + "\r\n");
        const QByteArray sent = dropAfter ? body.left(*dropAfter) : body;
        sendPieces(socket, sent, 0, piece);
    }
    void sendPieces(QPointer<QTcpSocket> socket, QByteArray body, qsizetype at, int piece) {
        if (!socket) return;
        if (at >= body.size()) {
            socket->flush();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid(at, piece));
        QTimer::singleShot(1, this,
                           [this, socket, body, at, piece] { sendPieces(socket, body, at + piece, piece); });
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

QByteArray weights(int size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + i / 977);
    return bytes;
}

ModelFileCheck checkOf(const QByteArray& body) {
    return {body.size(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString()};
}

class ModelDownloads : public ::testing::Test {
public:
    void SetUp() override {
        models = fs::path(dir.path().toStdString()) / "Extras" / "CallMonitor" / "Models";
        // No bundled small model.
        ::setenv("PILVAR_RESOURCES", (dir.path() + "/resources").toUtf8().constData(), 1);
    }
    void TearDown() override {
        downloader.reset();
        ::unsetenv("PILVAR_RESOURCES");
    }
    // `fromSetting`: the address comes from the app's setting.
    void make(int attempts = 3, bool fromSetting = false) {
        TranscriptionModelDownloaderServices s;
        s.modelsFolder = models;
        if (!fromSetting) s.baseURL = server.base();
        s.expected = [this](Model model) -> std::optional<ModelFileCheck> {
            const auto found = checks.find(model);
            if (found == checks.end()) return std::nullopt;
            return found->second;
        };
        s.attempts = attempts;
        s.retryDelay = std::chrono::milliseconds(10);
        downloader = std::make_unique<TranscriptionModelDownloader>(std::move(s));
        QObject::connect(
            downloader.get(), &TranscriptionModelDownloader::statusChanged,
            [this](Status* status) { fractions[status->model].push_back(status->progress().first); });
    }
    // Serves the model's weights and pins their check.
    QByteArray serve(Model model, int size, char seed = 1) {
        QByteArray body = weights(size, seed);
        server.files["/models/" + QByteArray(mnemix::modelName(model).data())].body = body;
        checks[model] = checkOf(body);
        return body;
    }
    ModelServer::File& file(Model model) {
        return server.files["/models/" + QByteArray(mnemix::modelName(model).data())];
    }
    fs::path target(Model model) const { return models / std::string(mnemix::modelName(model)); }
    QByteArray onDisk(Model model) const {
        std::ifstream in(target(model), std::ios::binary);
        return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    bool idle(Model model) { return !downloader->status(model)->downloading(); }
    // No file under the final name, nor a partial one, at any moment.
    void watchNoPartialUnderFinalName(Model model, const QByteArray& body) {
        watchers.push_back(std::make_unique<QTimer>());
        auto* timer = watchers.back().get();
        QObject::connect(timer, &QTimer::timeout, [this, model, body] {
            std::error_code ec;
            if (fs::exists(target(model), ec) && onDisk(model) != body) partialSeenUnderFinalName = true;
        });
        timer->start(1);
    }

    QTemporaryDir dir;
    fs::path models;
    ModelServer server;
    std::map<Model, ModelFileCheck> checks;
    std::unique_ptr<TranscriptionModelDownloader> downloader;
    std::map<Model, std::vector<double>> fractions;
    std::vector<std::unique_ptr<QTimer>> watchers;
    bool partialSeenUnderFinalName = false;
};

// The app's settings, in a folder of their own.
struct ModelSettings {
    QTemporaryDir home;
    platform::UserDefaults defaults{"models.test", home.path().toStdString()};
    AppConfig config{[this] {
        AppConfigEnvironment environment;
        environment.defaults = &defaults;
        return environment;
    }()};
};

}  // namespace

TEST_F(ModelDownloads, ProgressRisesAndTheCheckedFileGetsItsNameOnly) {
    const QByteArray body = serve(Model::mediumq5, 900 * 1024);
    make();
    Status& status = *downloader->status(Model::mediumq5);
    EXPECT_FALSE(status.isAvailable);
    watchNoPartialUnderFinalName(Model::mediumq5, body);
    downloader->download(status);
    EXPECT_TRUE(status.downloading());
    EXPECT_EQ(status.progress().first, 0) << "nothing counted before the first byte";
    ASSERT_TRUE(spinUntil([&] { return idle(Model::mediumq5); }));
    EXPECT_FALSE(status.error) << *status.error;
    EXPECT_TRUE(status.isAvailable);
    EXPECT_EQ(onDisk(Model::mediumq5), body);
    EXPECT_FALSE(fs::exists(downloader->partialPath(Model::mediumq5)));
    EXPECT_FALSE(partialSeenUnderFinalName);
    const auto& seen = fractions[Model::mediumq5];
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 1; }))
        << "progress is reported while bytes arrive";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(status.progress(), (std::pair<double, double>{1.0, double(body.size())}));
    // A model on disk is not fetched again.
    const auto requests = server.seen.size();
    downloader->download(status);
    EXPECT_FALSE(status.downloading());
    testsupport::drainMainQueue();
    EXPECT_EQ(server.seen.size(), requests);
}

TEST_F(ModelDownloads, TheAddressIsASettingReadAtEachDownload) {
    auto& config = AppConfig::shared();
    EXPECT_EQ(config.transcriptionModelsBaseURL(),
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
    std::string base = server.base();
    base.pop_back();  // the separator is added when missing
    config.setTranscriptionModelsBaseURL(base);
    const QByteArray body = serve(Model::mediumq5, 64 * 1024);
    make(3, true);
    Status& status = *downloader->status(Model::mediumq5);
    downloader->download(status);
    ASSERT_TRUE(spinUntil([&] { return idle(Model::mediumq5); }));
    EXPECT_FALSE(status.error) << *status.error;
    EXPECT_EQ(onDisk(Model::mediumq5), body);

    config.setTranscriptionModelsBaseURL("file:///tmp/models/");
    serve(Model::mediumq8, 1024);
    Status& other = *downloader->status(Model::mediumq8);
    const auto requests = server.seen.size();
    downloader->download(other);
    EXPECT_FALSE(other.downloading());
    EXPECT_EQ(other.error, "The models address is not a web address: file:///tmp/models/");
    EXPECT_EQ(server.seen.size(), requests);
    config.setTranscriptionModelsBaseURL("https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
}

TEST_F(ModelDownloads, ADroppedConnectionResumesOrRestartsAndEndsWithTheWholeFile) {
    struct Case {
        const char* name;
        bool honourRange;
    };
    for (const Case c :
         {Case{"resumes with a range", true}, Case{"restarts when ranges are ignored", false}}) {
        SCOPED_TRACE(c.name);
        server.files.clear();
        server.seen.clear();
        fs::remove_all(models);
        const QByteArray body = serve(Model::largev5q5, 700 * 1024, c.honourRange ? 3 : 4);
        file(Model::largev5q5).dropFirstAfter = 300 * 1024;
        file(Model::largev5q5).honourRange = c.honourRange;
        make();
        watchNoPartialUnderFinalName(Model::largev5q5, body);
        downloader->download(*downloader->status(Model::largev5q5));
        ASSERT_TRUE(spinUntil([&] { return idle(Model::largev5q5); }));
        const Status& status = *downloader->status(Model::largev5q5);
        EXPECT_FALSE(status.error) << *status.error;
        EXPECT_TRUE(status.isAvailable);
        EXPECT_EQ(onDisk(Model::largev5q5), body);
        ASSERT_EQ(server.seen.size(), 2u);
        EXPECT_TRUE(server.seen[0].range.isEmpty());
        EXPECT_EQ(server.seen[1].range, "bytes=" + QByteArray::number(300 * 1024) + "-");
        EXPECT_FALSE(partialSeenUnderFinalName);
        watchers.clear();
        downloader.reset();
    }
}

TEST_F(ModelDownloads, RefusedAnswersAndDamagedFilesLeaveTheModelUnavailableWithAReason) {
    struct Case {
        const char* name;
        std::function<void(ModelDownloads&)> arrange;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"404", [](ModelDownloads& t) { t.checks[Model::medium] = checkOf("x"); }, "The server answered 404"},
        {"wrong bytes",
         [](ModelDownloads& t) {
             t.serve(Model::medium, 200 * 1024);
             t.checks[Model::medium].sha256 = std::string(64, '0');
         },
         "checksum differs"},
        {"short file kept by the server",
         [](ModelDownloads& t) {
             t.serve(Model::medium, 200 * 1024);
             t.checks[Model::medium].size += 10;
         },
         "checksum differs"},
        {"no pinned checksum",
         [](ModelDownloads& t) {
             t.serve(Model::medium, 1024);
             t.checks.erase(Model::medium);
         },
         "No checksum is known"},
        {"a redirect to another scheme",
         [](ModelDownloads& t) {
             t.checks[Model::medium] = checkOf("x");
             t.file(Model::medium).status = 302;
             t.file(Model::medium).location = "ftp://127.0.0.1/x";
         },
         "elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.files.clear();
        checks.clear();
        fs::remove_all(models);
        c.arrange(*this);
        make(2);
        Status& status = *downloader->status(Model::medium);
        downloader->download(status);
        ASSERT_TRUE(spinUntil([&] { return idle(Model::medium); }));
        ASSERT_TRUE(status.error);
        EXPECT_NE(status.error->find(c.reason), std::string::npos) << *status.error;
        EXPECT_FALSE(status.isAvailable);
        EXPECT_FALSE(fs::exists(target(Model::medium)));
        EXPECT_FALSE(fs::exists(downloader->partialPath(Model::medium)));
        downloader->refresh();
        EXPECT_FALSE(status.isAvailable);
        downloader.reset();
    }
}

TEST_F(ModelDownloads, WithoutASizeProgressStaysZeroAndARedirectIsFollowed) {
    const QByteArray body = serve(Model::mediumq8, 400 * 1024, 7);
    file(Model::mediumq8).sendLength = false;
    // The hub sends the weights to its storage host.
    server.files["/models/elsewhere"] = file(Model::mediumq8);
    auto& entry = file(Model::mediumq8);
    entry.status = 302;
    entry.location = "/models/elsewhere";
    make();
    Status& status = *downloader->status(Model::mediumq8);
    downloader->download(status);
    ASSERT_TRUE(spinUntil([&] { return idle(Model::mediumq8); }));
    EXPECT_FALSE(status.error) << *status.error;
    EXPECT_TRUE(status.isAvailable);
    EXPECT_EQ(onDisk(Model::mediumq8), body);
    EXPECT_EQ(status.modelBytesTotal, -1) << "the unknown size is kept as the server reported it";
    for (double f : fractions[Model::mediumq8]) EXPECT_EQ(f, 0);
    EXPECT_EQ(downloadingText(status.progress().first).toStdString(), "Downloading... 0%");
}

TEST(DownloadingText, WholePercentTruncated) {
    const std::vector<std::pair<double, const char*>> cases{{0, "Downloading... 0%"},
                                                            {0.009, "Downloading... 0%"},
                                                            {0.4999, "Downloading... 49%"},
                                                            {1, "Downloading... 100%"}};
    for (const auto& [fraction, text] : cases) EXPECT_EQ(downloadingText(fraction).toStdString(), text);
}

// The chosen model shows as active only while its file is on disk: the
// small model comes without its file, a chosen medium one is downloaded.
TEST_F(ModelDownloads, AChosenModelWithoutItsFileIsNotShownActive) {
    const QByteArray body = serve(Model::mediumq8, 256 * 1024, 4);
    make();
    ModelSettings settings;
    AppConfig& config = settings.config;
    config.setCallTranscriptionModel("mediumq8");
    TranscriptionModelDownloadView view(*downloader, config);
    view.move(100, 100);
    ASSERT_TRUE(uitest::showAndWait(view));
    ASSERT_TRUE(spinUntil([&] { return !downloader->status(Model::small)->isAvailable; }));
    for (auto* status : downloader->models())
        EXPECT_FALSE(view.row(status->model)->toggle()->isChecked()) << status->id();
    uitest::shot(view, "TranscriptionModelDownloaderTest/chosen-model-not-installed");

    ModelRow& row = *view.row(Model::mediumq8);
    uitest::click(*testsupport::namedChild<QPushButton>(row, "downloadButton"));
    ASSERT_TRUE(spinUntil([&] { return idle(Model::mediumq8) && row.toggle()->isEnabled(); }));
    EXPECT_EQ(onDisk(Model::mediumq8), body);
    EXPECT_TRUE(row.toggle()->isChecked()) << "the kept choice shows once its file is there";
    EXPECT_EQ(view.selectedModel(), Model::mediumq8);
    EXPECT_EQ(config.callTranscriptionModel(), "mediumq8");
    uitest::shot(view, "TranscriptionModelDownloaderTest/chosen-model-installed");
}

TEST_F(ModelDownloads, TheWindowDownloadsWithRealClicksAndSavesOnlyAChangedChoice) {
    const QByteArray body = serve(Model::mediumq5, 2 * 1024 * 1024, 9);
    // Slow pieces so the percentage shows.
    file(Model::mediumq5).piece = 16 * 1024;
    make();
    ModelSettings settings;
    AppConfig& config = settings.config;
    config.setCallTranscriptionModel("small");
    std::vector<std::string> saved;
    AppConfigObservation observation = config.observe([&](const std::string& property) {
        if (property == "callTranscriptionModel") saved.push_back(config.callTranscriptionModel());
    });
    TranscriptionModelDownloadView view(*downloader, config);
    view.move(100, 100);
    ASSERT_TRUE(uitest::showAndWait(view));
    EXPECT_EQ(view.windowTitle().toStdString(), "Transcription Models");
    ModelRow& row = *view.row(Model::mediumq5);
    EXPECT_FALSE(row.toggle()->isEnabled()) << "a model not on disk cannot be chosen";
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(view.row(Model::small), "downloadButton")->isVisible())
        << "the small model comes with the app; a downloaded copy would never be loaded";
    ASSERT_TRUE(testsupport::namedChild<QPushButton>(row, "downloadButton")->isVisible());
    uitest::shot(view, "TranscriptionModelDownloaderTest/models-window");
    uitest::click(*testsupport::namedChild<QPushButton>(row, "downloadButton"));
    ASSERT_TRUE(
        spinUntil([&] { return testsupport::namedChild<QLabel>(row, "progressLabel")->isVisible(); }));
    EXPECT_TRUE(testsupport::namedChild<QLabel>(row, "progressLabel")->text().startsWith("Downloading... "))
        << testsupport::namedChild<QLabel>(row, "progressLabel")->text().toStdString();
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(row, "downloadButton")->isVisible());
    spinUntil([&] {
        return testsupport::namedChild<QLabel>(row, "progressLabel")->text() != "Downloading... 0%" ||
               !testsupport::namedChild<QLabel>(row, "progressLabel")->isVisible();
    });
    uitest::shot(view, "TranscriptionModelDownloaderTest/downloading");
    ASSERT_TRUE(spinUntil([&] { return idle(Model::mediumq5) && row.toggle()->isEnabled(); }));
    EXPECT_FALSE(testsupport::namedChild<QPushButton>(row, "downloadButton")->isVisible());
    EXPECT_FALSE(testsupport::namedChild<QLabel>(row, "progressLabel")->isVisible());
    EXPECT_EQ(onDisk(Model::mediumq5), body);
    EXPECT_TRUE(saved.empty()) << "opening the window saves nothing";

    uitest::click(*row.toggle());
    ASSERT_TRUE(spinUntil([&] { return view.selectedModel() == Model::mediumq5; }));
    EXPECT_EQ(saved, std::vector<std::string>{"mediumq5"});
    EXPECT_EQ(config.callTranscriptionModel(), "mediumq5");
    // Turning the active row off keeps it active.
    uitest::click(*row.toggle());
    testsupport::drainMainQueue();
    EXPECT_TRUE(row.toggle()->isChecked());
    EXPECT_EQ(view.selectedModel(), Model::mediumq5);
    EXPECT_EQ(saved.size(), 1u);

    // A 404 shows why.
    checks[Model::medium] = checkOf("x");
    uitest::click(*testsupport::namedChild<QPushButton>(view.row(Model::medium), "downloadButton"));
    ASSERT_TRUE(spinUntil(
        [&] { return testsupport::namedChild<QLabel>(view.row(Model::medium), "errorLabel")->isVisible(); }));
    EXPECT_TRUE(testsupport::namedChild<QPushButton>(view.row(Model::medium), "downloadButton")->isVisible())
        << "idle again";
    uitest::shot(view, "TranscriptionModelDownloaderTest/chosen-and-failed");
}
