#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls/transcription/SpeechRecognizer.h"

namespace tavrinox {

// What a model's weights file must be: its size and SHA-256 (lower-case
// hex).
struct ModelFileCheck {
    std::int64_t size = 0;
    std::string sha256;
};

// The published weights files of the whisper.cpp model repository.
std::optional<ModelFileCheck> pinnedModelFile(mnemix::SpeechRecognizer::Model model);

struct TranscriptionModelDownloaderServices {
    // Default: the recorder's Models folder under the call data.
    std::optional<std::filesystem::path> modelsFolder;
    // The weights file's name follows it (after a "/"). Default: the
    // transcriptionModelsBaseURL setting, read at each download.
    std::string baseURL;
    // Default: pinnedModelFile.
    std::function<std::optional<ModelFileCheck>(mnemix::SpeechRecognizer::Model)> expected;
    // Tries of one file, resuming where a dropped connection left it.
    int attempts = 4;
    std::chrono::milliseconds retryDelay{1500};
};

// The Transcription Models window's downloads: which model can be used,
// fetching a missing weights file into the recorder's Models folder with
// byte progress, checking it before it gets its name. Main thread; the
// transfers run on threads of their own.
class TranscriptionModelDownloader : public QObject {
    Q_OBJECT
public:
    // One model's state. Its fields change on the main thread only.
    class ModelStatus : public QObject {
    public:
        explicit ModelStatus(mnemix::SpeechRecognizer::Model model, bool isAvailable,
                             QObject* parent = nullptr)
            : QObject(parent), model(model), isAvailable(isAvailable) {}
        std::string id() const { return std::string(mnemix::modelRawValue(model)); }
        bool downloading() const { return modelDownloadTaskID.has_value(); }
        // (fraction 0...1, total bytes known); a size not known counts
        // nothing.
        std::pair<double, double> progress() const;
        void resetProgress();

        const mnemix::SpeechRecognizer::Model model;
        bool isAvailable = false;
        std::optional<int> modelDownloadTaskID;
        std::int64_t modelBytesDownloaded = 0;
        // 0 until known; -1 when the server sent no size.
        std::int64_t modelBytesTotal = 0;
        // Why the last download failed; none after a good one.
        std::optional<std::string> error;
    };

    static TranscriptionModelDownloader& shared();
    explicit TranscriptionModelDownloader(TranscriptionModelDownloaderServices services = {},
                                          QObject* parent = nullptr);
    ~TranscriptionModelDownloader() override;

    const std::vector<ModelStatus*>& models() const { return models_; }
    ModelStatus* status(mnemix::SpeechRecognizer::Model model) const;
    // Recomputes every status's availability.
    void refresh();
    // Starts fetching the model's weights file when it is missing.
    void download(ModelStatus& status);
    bool isModelAvailable(mnemix::SpeechRecognizer::Model model) const;
    // Where a file is written until it was checked.
    std::filesystem::path partialPath(mnemix::SpeechRecognizer::Model model) const;

signals:
    // A status changed (availability, task, counts or error).
    void statusChanged(ModelStatus* status);

private:
    struct Task;
    void updateProgress(int task, std::int64_t bytesWritten, std::int64_t totalExpected);
    void modelDownloadFinished(int task, std::optional<std::string> error);
    void run(std::shared_ptr<Task> task);
    ModelStatus* statusOfTask(int task) const;

    TranscriptionModelDownloaderServices services_;
    std::filesystem::path modelsFolder_;
    std::vector<ModelStatus*> models_;
    int nextTask_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> threads_;
};

}  // namespace tavrinox
