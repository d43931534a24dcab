#include "calls/TranscriptionModelDownloader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/MainThread.h"
#include "config/AppConfig.h"
#include "platform/net/Http.h"

namespace tavrinox {

namespace fs = std::filesystem;
using Model = mnemix::SpeechRecognizer::Model;

namespace {

constexpr int maxRedirects = 5;
// Progress reaches the window about this often.
constexpr std::int64_t progressStep = 64 * 1024;

std::optional<std::int64_t> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        std::size_t used = 0;
        const long long value = std::stoll(*text, &used);
        if (used != text->size() || value < 0) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> header(const std::vector<platform::http::Header>& headers, std::string_view name) {
    platform::http::Response response;
    response.headers = headers;
    return response.header(name);
}

std::optional<std::string> fileSha256(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::nullopt;
    return hash.result().toHex().toStdString();
}

}  // namespace

std::optional<ModelFileCheck> pinnedModelFile(Model model) {
    // From the repository's Git LFS records of these files.
    switch (model) {
        case Model::small:
            return ModelFileCheck{487601967,
                                  "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"};
        case Model::mediumq5:
            return ModelFileCheck{539212467,
                                  "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f"};
        case Model::mediumq8:
            return ModelFileCheck{823369779,
                                  "42a1ffcbe4167d224232443396968db4d02d4e8e87e213d3ee2e03095dea6502"};
        case Model::medium:
            return ModelFileCheck{1533763059,
                                  "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"};
        case Model::largev5q5:
            return ModelFileCheck{574041195,
                                  "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"};
    }
    return std::nullopt;
}

std::pair<double, double> TranscriptionModelDownloader::ModelStatus::progress() const {
    double downloaded = 0;
    double total = 0;
    if (modelBytesTotal >= 1) {
        downloaded += static_cast<double>(modelBytesDownloaded);
        total += static_cast<double>(modelBytesTotal);
    }
    return {total == 0 ? 0.0 : downloaded / total, total};
}

void TranscriptionModelDownloader::ModelStatus::resetProgress() {
    modelBytesDownloaded = 0;
    modelBytesTotal = 0;
}

// One file's transfer, shared by the thread that runs it.
struct TranscriptionModelDownloader::Task {
    int id = 0;
    std::string url;
    fs::path partial;
    fs::path target;
    std::optional<ModelFileCheck> check;
    int attempts = 1;
    std::chrono::milliseconds retryDelay{0};
    std::shared_ptr<std::atomic<bool>> stopping;
};

TranscriptionModelDownloader& TranscriptionModelDownloader::shared() {
    static auto* downloader = new TranscriptionModelDownloader();
    return *downloader;
}

TranscriptionModelDownloader::TranscriptionModelDownloader(TranscriptionModelDownloaderServices services,
                                                           QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    modelsFolder_ = services_.modelsFolder
                        ? *services_.modelsFolder
                        : AppConfig::shared().recordingsExtrasURL() / "CallMonitor" / "Models";
    if (!services_.expected) services_.expected = pinnedModelFile;
    services_.attempts = std::max(1, services_.attempts);
    for (Model model : mnemix::allModels())
        models_.push_back(new ModelStatus(model, isModelAvailable(model), this));
}

TranscriptionModelDownloader::~TranscriptionModelDownloader() {
    *alive_ = false;
    stopping_->store(true);
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

TranscriptionModelDownloader::ModelStatus* TranscriptionModelDownloader::status(Model model) const {
    for (auto* status : models_)
        if (status->model == model) return status;
    return nullptr;
}

bool TranscriptionModelDownloader::isModelAvailable(Model model) const {
    if (model == Model::small) return mnemix::defaultModelPath().has_value();
    // The Core ML encoder is of no use to whisper on Linux: the weights
    // file alone is what the recorder loads. It only ever gets its name
    // after it was checked; a file of another size is not it.
    std::error_code ec;
    const fs::path weights = modelsFolder_ / std::string(mnemix::modelName(model));
    if (!fs::is_regular_file(weights, ec)) return false;
    const auto check = services_.expected(model);
    return !check || static_cast<std::int64_t>(fs::file_size(weights, ec)) == check->size;
}

fs::path TranscriptionModelDownloader::partialPath(Model model) const {
    return modelsFolder_ / ("." + std::string(mnemix::modelName(model)) + ".part");
}

void TranscriptionModelDownloader::refresh() {
    std::puts("REFRESH STATUS");
    std::fflush(stdout);
    for (auto* status : models_) {
        const bool available = isModelAvailable(status->model);
        if (available == status->isAvailable) continue;
        status->isAvailable = available;
        emit statusChanged(status);
    }
}

void TranscriptionModelDownloader::download(ModelStatus& status) {
    if (status.downloading()) return;
    std::error_code ec;
    fs::create_directories(modelsFolder_, ec);
    status.resetProgress();
    status.error.reset();
    const std::string name(mnemix::modelName(status.model));
    const auto check = services_.expected(status.model);
    std::string base =
        services_.baseURL.empty() ? AppConfig::shared().transcriptionModelsBaseURL() : services_.baseURL;
    if (!base.empty() && base.back() != '/') base += '/';
    const QString scheme = QUrl(QString::fromStdString(base)).scheme();
    if (fs::exists(modelsFolder_ / name, ec)) {
        emit statusChanged(&status);
        return;
    }
    if (!check) {
        // Nothing is fetched that cannot be checked before the recorder
        // loads it.
        status.error = "No checksum is known for this model";
    } else if (scheme != "https" && scheme != "http") {
        status.error = "The models address is not a web address: " + base;
    } else {
        auto task = std::make_shared<Task>();
        task->id = nextTask_++;
        task->url = base + name;
        task->partial = partialPath(status.model);
        task->target = modelsFolder_ / name;
        task->check = check;
        task->attempts = services_.attempts;
        task->retryDelay = services_.retryDelay;
        task->stopping = stopping_;
        status.modelDownloadTaskID = task->id;
        threads_.emplace_back([this, task] { run(task); });
    }
    emit statusChanged(&status);
}

TranscriptionModelDownloader::ModelStatus* TranscriptionModelDownloader::statusOfTask(int task) const {
    for (auto* status : models_)
        if (status->modelDownloadTaskID == task) return status;
    return nullptr;
}

void TranscriptionModelDownloader::updateProgress(int task, std::int64_t bytesWritten,
                                                  std::int64_t totalExpected) {
    ModelStatus* status = statusOfTask(task);
    if (!status) return;
    status->modelBytesDownloaded = bytesWritten;
    status->modelBytesTotal = totalExpected;
    emit statusChanged(status);
}

void TranscriptionModelDownloader::modelDownloadFinished(int task, std::optional<std::string> error) {
    ModelStatus* status = statusOfTask(task);
    if (!status) return;
    status->modelDownloadTaskID.reset();
    status->error = std::move(error);
    if (isModelAvailable(status->model)) status->isAvailable = true;
    emit statusChanged(status);
}

namespace {

// Sleeps unless the downloader goes; false when it goes.
bool pause(std::chrono::milliseconds delay, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping.load();
}

}  // namespace

void TranscriptionModelDownloader::run(std::shared_ptr<Task> task) {
    // The flag is read and cleared on the main thread only.
    const auto report = [this, alive = alive_, id = task->id](std::int64_t written, std::int64_t total) {
        mnemix::runOnMain([this, alive, id, written, total] {
            if (*alive) updateProgress(id, written, total);
        });
    };
    std::optional<std::string> error;
    bool complete = false;
    for (int attempt = 1; attempt <= task->attempts && !complete; ++attempt) {
        if (attempt > 1 && !pause(task->retryDelay, *task->stopping)) return;
        std::error_code ec;
        std::int64_t offset =
            fs::exists(task->partial, ec) ? static_cast<std::int64_t>(fs::file_size(task->partial, ec)) : 0;
        if (task->check && offset > task->check->size) {
            fs::remove(task->partial, ec);
            offset = 0;
        }
        std::string url = task->url;
        bool retry = false;
        for (int redirect = 0; redirect <= maxRedirects; ++redirect) {
            platform::http::Request request;
            request.url = url;
            request.idleTimeout = std::chrono::seconds(60);
            if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
            std::ofstream out;
            std::int64_t written = offset;
            std::int64_t total = -1;
            std::int64_t reported = 0;
            bool writeFailed = false;
            const auto onHead = [&](long status, const std::vector<platform::http::Header>& headers) {
                const auto length = number(header(headers, "Content-Length"));
                // A server that ignores the range sends the whole file again.
                if (status != 206) written = 0;
                total = length ? written + *length : -1;
                out.open(task->partial, status == 206 ? std::ios::binary | std::ios::app
                                                      : std::ios::binary | std::ios::trunc);
                report(written, total);
                reported = written;
            };
            const auto onBody = [&](std::string_view bytes) {
                if (task->stopping->load()) return false;
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                if (!out) {
                    writeFailed = true;
                    return false;
                }
                written += static_cast<std::int64_t>(bytes.size());
                if (written - reported >= progressStep) {
                    report(written, total);
                    reported = written;
                }
                return true;
            };
            platform::http::Response response;
            try {
                response = platform::http::perform(request, onBody, onHead);
            } catch (const platform::http::TransportError& failure) {
                out.close();
                if (written != reported) report(written, total);
                error = std::string("The connection failed: ") + failure.what();
                retry = true;
                break;
            }
            out.close();
            if (task->stopping->load()) return;
            if (writeFailed) {
                error = "The model could not be written to " + task->partial.parent_path().string();
                break;
            }
            if (response.status >= 300 && response.status < 400) {
                const auto location = response.header("Location");
                const QUrl next = QUrl(QString::fromStdString(url))
                                      .resolved(QUrl(QString::fromStdString(location.value_or(""))));
                const bool downgrade =
                    QUrl(QString::fromStdString(url)).scheme() == "https" && next.scheme() != "https";
                if (!location || !next.isValid() || (next.scheme() != "https" && next.scheme() != "http") ||
                    downgrade) {
                    error = "The server sent the download elsewhere in a way that is not followed";
                    break;
                }
                url = next.toString().toStdString();
                continue;
            }
            if (response.status == 416) {
                // The piece kept does not fit the file any more: from the start.
                fs::remove(task->partial, ec);
                error = "The server refused to resume the download";
                retry = true;
                break;
            }
            if (response.status != 200 && response.status != 206) {
                error = "The server answered " + std::to_string(response.status);
                retry = response.status >= 500;
                break;
            }
            report(written, total);
            complete = true;
            error.reset();
            break;
        }
        if (!complete && !retry) break;
    }
    if (complete) {
        std::error_code ec;
        const auto size = static_cast<std::int64_t>(fs::file_size(task->partial, ec));
        const auto sha = fileSha256(task->partial);
        if (!task->check || ec || size != task->check->size || !sha || *sha != task->check->sha256) {
            error = "The downloaded model is damaged (its checksum differs); it was removed";
        } else {
            fs::rename(task->partial, task->target, ec);
            if (ec) error = "The model could not be put in place: " + ec.message();
        }
        if (error) fs::remove(task->partial, ec);
        std::printf("DONE: %s\n", task->target.filename().c_str());
        std::fflush(stdout);
    }
    if (error) std::printf("%s\n", error->c_str());
    mnemix::runOnMain([this, alive = alive_, id = task->id, error] {
        if (*alive) modelDownloadFinished(id, error);
    });
}

}  // namespace tavrinox
