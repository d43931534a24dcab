#include "calls/CallExport.h"

#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

#include "calls/CallTexts.h"
#include "common/FileCopy.h"

namespace tavrinox {

namespace fs = std::filesystem;

std::optional<fs::path> chooseCallExportFolder(QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Save As"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (folder.isEmpty()) return std::nullopt;
    return fs::path(folder.toStdString());
}

fs::path callExportFolder(const fs::path& chosen, std::int64_t callId) {
    return chosen / ("call-" + std::to_string(callId));
}

CallExportResult exportCall(const fs::path& chosen, const mnemix::Call& call,
                            const mnemix::CallRecordings& recordings,
                            const std::vector<mnemix::TranscriptionSegment>& phrases) {
    CallExportResult result;
    std::error_code ec;
    if (!fs::is_directory(chosen, ec)) {
        result.errors.push_back(chosen.string() + " is not a folder");
        return result;
    }
    result.folder = callExportFolder(chosen, call.id);
    fs::create_directory(result.folder, ec);
    if (!fs::is_directory(result.folder, ec)) {
        result.errors.push_back("Cannot make the folder " + result.folder.string());
        return result;
    }
    if (const auto audio = recordings.getAudioPath(call.id)) {
        if (mnemix::copyItemReplacingExisting(*audio, result.folder))
            result.written.push_back(result.folder / audio->filename());
        else
            result.errors.push_back("Cannot copy the audio " + audio->filename().string());
    }
    const QByteArray transcript = transcriptText(phrases, true).toUtf8();
    if (!transcript.isEmpty()) {
        const fs::path target = result.folder / "transcription.txt";
        QSaveFile file(QString::fromStdString(target.string()));
        if (file.open(QIODevice::WriteOnly) && file.write(transcript) == transcript.size() && file.commit())
            result.written.push_back(target);
        else
            result.errors.push_back("Cannot write " + target.string() + ": " +
                                    file.errorString().toStdString());
    }
    return result;
}

}  // namespace tavrinox
