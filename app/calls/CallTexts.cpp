#include "calls/CallTexts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <cmath>
#include <limits>
#include <memory>

#include "common/DateFormatting.h"
#include "common/TextHelpers.h"

namespace tavrinox {

QString callTimeText(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds) ||
        seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return QStringLiteral("00:00");
    const auto whole = static_cast<std::int64_t>(seconds);
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(whole / 60),
                             static_cast<long long>(whole % 60));
}

namespace {

// A remembering formatter of the user's locale for a skeleton of fields.
QString localizedText(mnemix::Date date, const char* skeleton,
                      std::unique_ptr<mnemix::CachedDateFormatter>& formatter) {
    if (!formatter) {
        formatter = std::make_unique<mnemix::CachedDateFormatter>();
        formatter->setDateFormat(mnemix::localizedDateFormat(skeleton));
    }
    return QString::fromStdString(formatter->string(date));
}

}  // namespace

QString transcriptTimeText(mnemix::Date date) {
    // The medium time: hours, minutes and seconds.
    static std::unique_ptr<mnemix::CachedDateFormatter> formatter;
    return localizedText(date, "jms", formatter);
}

QString callStartText(mnemix::Date date) {
    // The full date and the short time.
    static std::unique_ptr<mnemix::CachedDateFormatter> formatter;
    return localizedText(date, "yMMMMEEEEdjmm", formatter);
}

QString transcriptText(const std::vector<mnemix::TranscriptionSegment>& segments, bool withTimestamps) {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(segments.size()));
    for (const auto& segment : segments) {
        const QString text = QString::fromStdString(segment.text);
        lines << (withTimestamps ? transcriptTimeText(segment.startTimestamp) + QLatin1Char(' ') + text
                                 : text);
    }
    return lines.join(QLatin1Char('\n'));
}

QString copyToPasteboard(const QString& text) {
    auto* data = new QMimeData();
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data);
    return text;
}

QString copyTranscript(const std::vector<mnemix::TranscriptionSegment>& segments, bool withTimestamps) {
    return copyToPasteboard(transcriptText(segments, withTimestamps));
}

std::vector<std::size_t> filteredPhrases(const std::vector<mnemix::TranscriptionSegment>& segments,
                                         const QString& search) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (search.isEmpty() ||
            QString::fromStdString(segments[i].text).contains(search, Qt::CaseInsensitive))
            rows.push_back(i);
    return rows;
}

std::vector<std::pair<int, int>> highlightRanges(const QString& text, const QString& search) {
    std::vector<std::pair<int, int>> marks;
    // An empty search marks nothing, not an empty run at every character.
    if (search.isEmpty()) return marks;
    for (const auto& [start, length] : mnemix::ranges(text, search, Qt::CaseInsensitive))
        marks.emplace_back(static_cast<int>(start), static_cast<int>(length));
    return marks;
}

QString phraseRowName(const mnemix::TranscriptionSegment& segment, std::size_t row) {
    return QStringLiteral("phrase") +
           QString::number(segment.id ? *segment.id : static_cast<std::int64_t>(row));
}

const mnemix::TranscriptionSegment* previousPhrase(const std::vector<mnemix::TranscriptionSegment>& phrases,
                                                   std::int64_t phraseId) {
    for (auto it = phrases.rbegin(); it != phrases.rend(); ++it)
        if (it->id && *it->id < phraseId) return &*it;
    return nullptr;
}

const mnemix::TranscriptionSegment* nextPhrase(const std::vector<mnemix::TranscriptionSegment>& phrases,
                                               std::int64_t phraseId) {
    for (const auto& phrase : phrases)
        if (phrase.id && *phrase.id > phraseId) return &phrase;
    return nullptr;
}

QString callDisplayTitle(const mnemix::Call& call) {
    if (call.title) return QString::fromStdString(*call.title);
    return call.isAudioCapture() ? QStringLiteral("Manual Capture") : QStringLiteral("No Title");
}

std::optional<std::string> submittedTitle(const QString& edited) {
    QString title = edited.trimmed();
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (title.isEmpty()) return std::nullopt;
    return title.toStdString();
}

QString callWindowTitle(const std::optional<mnemix::Call>& call) {
    const QString thin = QString(QChar(0x2009));
    if (!call) return thin + QStringLiteral("Call Details");
    if (call->isAudioCapture()) return thin + QStringLiteral("Audio Capture Details");
    return thin + QString::fromStdString(call->appName) + QStringLiteral(" Call Details");
}

}  // namespace tavrinox
