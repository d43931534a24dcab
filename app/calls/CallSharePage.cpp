#include "calls/CallSharePage.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringConverter>
#include <QTimeZone>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "calls/CallTexts.h"
#include "calls/transcription/SpeechRecognizer.h"
#include "platform/x11/AppIdentity.h"
#include "ui/ApplicationIcons.h"

namespace tavrinox {

namespace fs = std::filesystem;
using mnemix::Date;

namespace {

constexpr double expirySeconds = 604800;

long long truncated(double seconds) {
    return static_cast<long long>(std::trunc(seconds));
}

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
std::optional<Date> articleDate(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(QString::fromStdString(value.get<std::string>()),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!parsed.isValid()) return std::nullopt;
    // Offset 0: the texts are in UTC.
    const QDateTime inUTC(parsed.date(), parsed.time(), QTimeZone(0));
    return Date::fromTimeIntervalSince1970(static_cast<double>(inUTC.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<std::vector<EdgeArticle>> articles(const nlohmann::json& list) {
    if (!list.is_array()) return std::nullopt;
    std::vector<EdgeArticle> out;
    for (const auto& item : list) {
        if (!item.is_object()) return std::nullopt;
        const auto title = item.find("title");
        const auto summary = item.find("summary");
        if (title == item.end() || !title->is_string() || summary == item.end() || !summary->is_string())
            return std::nullopt;
        const auto start = articleDate(item.value("start", nlohmann::json()));
        const auto end = articleDate(item.value("end", nlohmann::json()));
        if (!start || !end) return std::nullopt;
        out.push_back({title->get<std::string>(), summary->get<std::string>(), *start, *end});
    }
    return out;
}

// ISO 8601 internet date-time, with fractional seconds or without.
std::optional<Date> createdAtDate(const std::string& text) {
    for (const auto format : {Qt::ISODateWithMs, Qt::ISODate}) {
        const QString value = QString::fromStdString(text);
        // An internet date-time names its zone.
        if (!value.endsWith('Z') && !value.contains(QRegularExpression(QStringLiteral("[+-]\\d\\d:\\d\\d$"))))
            break;
        const bool fraction = value.contains('.');
        if ((format == Qt::ISODateWithMs) != fraction) continue;
        const QDateTime parsed = QDateTime::fromString(value, format);
        if (parsed.isValid())
            return Date::fromTimeIntervalSince1970(static_cast<double>(parsed.toMSecsSinceEpoch()) / 1000.0);
    }
    return std::nullopt;
}

QByteArray pngBase64(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return png.toBase64();
}

}  // namespace

EdgeSummaryResult edgeSummaryFromRows(const nlohmann::json& rows) {
    EdgeSummaryResult result;
    if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return result;
    const auto summary = rows[0].find("summary");
    if (summary == rows[0].end() || !summary->is_string()) return result;
    const nlohmann::json parsed = nlohmann::json::parse(summary->get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return result;
    if (parsed.is_object()) {
        // The wrapper: both members optional, each of its type.
        const auto content = parsed.find("content");
        const auto createdAt = parsed.find("createdAt");
        std::optional<std::vector<EdgeArticle>> list = content == parsed.end() || content->is_null()
                                                           ? std::optional(std::vector<EdgeArticle>{})
                                                           : articles(*content);
        const bool createdAtOk = createdAt == parsed.end() || createdAt->is_null() || createdAt->is_string();
        if (list && createdAtOk) {
            result.articles = std::move(*list);
            if (createdAt != parsed.end() && createdAt->is_string())
                result.summaryCreatedAt = createdAtDate(createdAt->get<std::string>());
            return result;
        }
        return result;
    }
    if (auto list = articles(parsed)) result.articles = std::move(*list);
    return result;
}

mnemix::Promise<EdgeSummaryResult> fetchEdgeSummary(const mnemix::Call& call, const EdgeQuery& query) {
    const nlohmann::json variables{{"callID", call.id}};
    mnemix::Promise<EdgeSummaryResult> summary;
    query("select Call {id, summary} filter .callID = <int64>$callID;", variables)
        .then(
            mnemix::executors::immediate,
            [summary](const nlohmann::json& rows) { summary.fulfill(edgeSummaryFromRows(rows)); },
            [summary](std::exception_ptr error) { summary.reject(error); });
    return summary;
}

QString shareEscaped(const QString& text) {
    QString out = text;
    out.replace('&', QStringLiteral("&amp;"));
    out.replace('"', QStringLiteral("&quot;"));
    out.replace('\'', QStringLiteral("&#39;"));
    out.replace('<', QStringLiteral("&lt;"));
    out.replace('>', QStringLiteral("&gt;"));
    return out;
}

QString transcriptRowHTML(const mnemix::TranscriptionSegment& segment, const mnemix::Call& call) {
    const long long offset = truncated(segment.startTimestamp.timeIntervalSince(call.startDate));
    return QStringLiteral(
               "<div class=\"trow\" data-time=\"%1\">\n  <div class=\"who\"><span class=\"dot\"></span><span "
               "class=\"ts\">%2</span></div>\n  <div class=\"ttext\">%3</div>\n</div>")
        .arg(offset)
        .arg(transcriptTimeText(segment.startTimestamp), shareEscaped(QString::fromStdString(segment.text)));
}

QString topicHTML(const EdgeArticle& article, const mnemix::Call& call) {
    long long offset = truncated(article.start.timeIntervalSince(call.startDate));
    if (offset < 1) offset = 0;
    return QStringLiteral(
               "<div class=\"topic\" data-time=\"%1\">\n  <h3 class=\"topic-title\">\u25AB\uFE0F %2</h3>\n  "
               "<p "
               "class=\"topic-text\">%3</p>\n</div>")
        .arg(offset)
        .arg(shareEscaped(QString::fromStdString(article.title)),
             shareEscaped(QString::fromStdString(article.summary)));
}

QString topicsHTML(const std::vector<EdgeArticle>& list, const mnemix::Call& call) {
    if (list.empty()) return QStringLiteral("<p>Summary was not generated.</p>");
    QStringList blocks;
    for (const auto& article : list) blocks << topicHTML(article, call);
    return blocks.join('\n');
}

QString shareDurationText(double seconds) {
    long long minutes = truncated(seconds / 60);
    if (minutes < 1) minutes = 0;
    return QString::number(minutes) + QStringLiteral(" min");
}

QString loadShareTemplate(const fs::path& resources) {
    for (const fs::path& path : {resources / "call.html", resources / "Templates" / "call.html"}) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.string());
        const QByteArray bytes = file.readAll();
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        if (decode.hasError()) throw std::runtime_error(path.string() + " is not UTF-8 text");
        return text;
    }
    throw ShareTemplateMissing("call.html");
}

QImage shareFallbackIcon() {
    // A film frame with a play mark in the app's purple.
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(112, 72, 232));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
    QPainterPath play;
    play.moveTo(50, 38);
    play.lineTo(92, 64);
    play.lineTo(50, 90);
    play.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(play);
    return image;
}

QString shareIconBase64(const mnemix::Call& call, const platform::DesktopFileIndex& applications) {
    const QString app = QString::fromStdString(call.appName).toLower();
    const QString bundle = app == QStringLiteral("zoom")    ? QStringLiteral("us.zoom.xos")
                           : app == QStringLiteral("slack") ? QStringLiteral("com.tinyspeck.slackmacgap")
                                                            : QString();
    QImage image;
    if (!bundle.isEmpty()) {
        const QIcon icon = applicationIcon(bundle, {}, applications);
        if (!icon.isNull()) image = icon.pixmap(128, 128).toImage();
    }
    if (image.isNull()) image = shareFallbackIcon();
    return QString::fromLatin1(pngBase64(image));
}

QString buildSharePage(const mnemix::Call& call, const SharePageInput& input) {
    const QString page = loadShareTemplate(input.resources.value_or(fs::path(mnemix::resourcesFolder())));
    const long long start = truncated(call.startDate.timeIntervalSince1970());
    const QDateTime startTime = QDateTime::fromSecsSinceEpoch(start);
    QStringList participants;
    for (const auto& name : call.participants.value_or(std::vector<std::string>{}))
        participants << QStringLiteral("<a href=\"#\" class=\"participant\">%1</a>")
                            .arg(shareEscaped(QString::fromStdString(name)));
    QStringList rows;
    for (const auto& segment : input.segments) rows << transcriptRowHTML(segment, call);
    const QString transcript = rows.join('\n');
    const std::map<QString, QString> values{
        {QStringLiteral("TITLE"), shareEscaped(QString::fromStdString(call.title.value_or("Call")))},
        {QStringLiteral("APP_NAME"), shareEscaped(QString::fromStdString(call.appName))},
        {QStringLiteral("TIMESTAMP"), QString::number(start)},
        {QStringLiteral("EXPIRY_EPOCH"),
         QString::number(truncated(input.sharedAt.timeIntervalSince1970() + expirySeconds))},
        // Fixed English forms, whatever the user's language.
        {QStringLiteral("DATE"), startTime.toString(QStringLiteral("MMM d, yyyy"))},
        {QStringLiteral("TIME"), startTime.toString(QStringLiteral("h:mm AP"))},
        {QStringLiteral("DURATION"), shareDurationText(call.duration())},
        {QStringLiteral("PARTICIPANTS"), participants.join(QStringLiteral(", "))},
        {QStringLiteral("APP_ICON_BASE64"),
         shareIconBase64(call,
                         input.applications ? *input.applications : platform::DesktopFileIndex::shared())},
        {QStringLiteral("AUDIO_SRC"), input.hasAudio ? QStringLiteral("recording.m4a") : QString()},
        {QStringLiteral("TRANSCRIPT"),
         transcript.isEmpty() ? QStringLiteral("<p>Transcription was not generated.</p>") : transcript},
        {QStringLiteral("SUMMARY"),
         topicsHTML(input.summary ? input.summary->articles : std::vector<EdgeArticle>{}, call)},
    };
    // One pass over the template: text from the call (a title holding
    // "{{DATE}}", say) is never read for placeholders.
    QString out;
    out.reserve(page.size() * 2);
    qsizetype at = 0;
    while (at < page.size()) {
        const qsizetype open = page.indexOf(QStringLiteral("{{"), at);
        if (open < 0) break;
        const qsizetype close = page.indexOf(QStringLiteral("}}"), open + 2);
        if (close < 0) break;
        const auto found = values.find(page.mid(open + 2, close - open - 2));
        if (found == values.end()) {
            out += page.mid(at, open + 2 - at);
            at = open + 2;
            continue;
        }
        out += page.mid(at, open - at);
        out += found->second;
        at = close + 2;
    }
    out += page.mid(at);
    return out;
}

}  // namespace tavrinox
