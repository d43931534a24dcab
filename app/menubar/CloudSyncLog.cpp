#include "menubar/CloudSyncLog.h"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <mutex>

#include "common/FileValues.h"
#include "common/URLExtensions.h"

namespace tavrinox {

namespace {

// "yyyy.MM.dd-HH.mm.ss.SSSS" in UTC; Qt reads at most three fraction digits.
std::optional<QDateTime> logDate(const QString& text) {
    if (text.size() != 24 || !text.at(23).isDigit()) return std::nullopt;
    QDateTime date = QDateTime::fromString(text.left(23), QStringLiteral("yyyy.MM.dd-HH.mm.ss.zzz"));
    if (!date.isValid()) return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    return date;
}

QString shortDate(const QDateTime& date) {
    return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
}

}  // namespace

QString LogGroup::displayType() const {
    if (type == QLatin1String("CloudStoreTask")) return QStringLiteral("UPLOAD");
    if (type == QLatin1String("RemoveTask")) return QStringLiteral("REMOVE");
    if (type == QLatin1String("RemoveMov")) return QStringLiteral("CONVERT");
    return type;
}

QString LogGroup::description() const {
    const QLocale locale;
    return locale.toString(lastLogDate.toLocalTime().date(), QLocale::ShortFormat) + " " +
           locale.toString(lastLogDate.toLocalTime().time(), QLocale::ShortFormat) + ": " + displayType() +
           "\n   " + QString::number(count) + " ." + ext + " file(s) up to " +
           (lastFileDate ? shortDate(*lastFileDate) : QStringLiteral("n/a"));
}

QString LogGroup::behindText(const QDateTime& now) const {
    if (!lastFileDate) return {};
    const qint64 days = lastFileDate->secsTo(now) / 86400;
    return shortDate(*lastFileDate) + QString::fromUtf8(" \u2013 ") + QString::number(days + 1) + "d behind";
}

std::vector<LogGroup> groupCloudSyncLog(const std::vector<std::string>& lines) {
    std::vector<LogGroup> groups;
    for (const auto& line : lines) {
        const QStringList tokens = QString::fromStdString(line).split(QLatin1Char(' '));
        if (tokens.size() < 3) continue;
        const auto date = logDate(tokens.at(0));
        if (!date) continue;
        QString type = tokens.at(2);
        QString ext;
        std::optional<QDateTime> fileDate;
        for (qsizetype i = 3; i < tokens.size(); ++i) {
            const QString& token = tokens.at(i);
            if (!token.startsWith(QLatin1String("path:"))) continue;
            const qsizetype dot = token.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0) ext = token.mid(dot + 1);
            if (type == QLatin1String("RemoveTask") && token.endsWith(QLatin1String(".mov")))
                type = QStringLiteral("RemoveMov");
            fileDate = logDate(token.mid(7, 24));
            break;
        }
        if (!groups.empty()) {
            LogGroup& last = groups.back();
            if (last.lastLogDate.toLocalTime().date() == date->toLocalTime().date() && last.type == type &&
                last.ext == ext) {
                ++last.count;
                last.lastLogDate = *date;
                if (fileDate) last.lastFileDate = fileDate;
                continue;
            }
        }
        groups.push_back({type, *date, 1, fileDate, ext});
    }
    return groups;
}

std::vector<LogGroup> parseCloudSyncLog(const std::filesystem::path& log, int maxGroups) {
    // The last parse, kept for the process.
    static std::mutex mutex;
    static std::optional<mnemix::Date> cachedDate;
    static std::optional<std::vector<LogGroup>> cached;
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(log.string()));
    const auto modified = mnemix::modificationDate(url);
    {
        std::lock_guard lock(mutex);
        if (cachedDate && cached && modified == cachedDate) return *cached;
    }
    std::vector<std::string> lines;
    try {
        lines = mnemix::tailLines(url, maxGroups * 50).get();
    } catch (const std::exception&) {
        return {};
    }
    auto groups = groupCloudSyncLog(lines);
    std::lock_guard lock(mutex);
    cachedDate = modified;
    cached = groups;
    return groups;
}

}  // namespace tavrinox
