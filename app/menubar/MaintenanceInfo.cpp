#include "MaintenanceInfo.h"

#include <QStringList>
#include <exception>

namespace tavrinox {

namespace {

using mnemix::Browser;

QString quoted(const std::string& text) {
    return "'" + QString::fromStdString(text) + "'";
}

const char* stateName(Browser::BrowserConnectionState::State state) {
    using State = Browser::BrowserConnectionState::State;
    switch (state) {
        case State::upToDate:
            return "upToDate";
        case State::noPublishedVersionAvailable:
            return "noPublishedVersionAvailable";
        case State::newVersionAvailable:
            return "newVersionAvailable";
        case State::unkown:
            return "unkown";
    }
    return "unkown";
}

template <class Entry, class Line>
QString joinedLines(const std::vector<Entry>& entries, Line line) {
    QStringList lines;
    for (const auto& entry : entries) lines << line(entry);
    return lines.join('\n');
}

}  // namespace

QString storageInfoText(const std::string& recordingsPath,
                        const mnemix::LocalStorageManager::LimitTexts& limits,
                        std::shared_ptr<mnemix::StorageDriver> driver) {
    try {
        const mnemix::LocalStorageManager manager(recordingsPath, limits, std::move(driver));
        QStringList lines;
        for (const auto& [label, value] : manager.getStats())
            lines << QString::fromStdString(label) + ": " + QString::fromStdString(value);
        return lines.join('\n');
    } catch (const std::exception&) {
        return QStringLiteral("error starting storagemanager");
    }
}

QString browserStatesText(const std::vector<Browser::BrowserConnectionState>& states) {
    return joinedLines(states, [](const Browser::BrowserConnectionState& s) {
        const QString published =
            s.lastPublishedVersion ? QString::fromStdString(s.lastPublishedVersion->version) : "<nil>";
        return quoted(s.connection.browserName) + " state:'" + stateName(s.state) +
               "' running:" + quoted(s.connection.extensionVersion) + " published:'" + published + "' ";
    });
}

QString browserConnectionsText(const std::vector<Browser::BrowserExtensionConnection>& connections) {
    return joinedLines(connections, [](const Browser::BrowserExtensionConnection& c) {
        return quoted(c.browserName) + " " + quoted(c.extensionVersion) + " " + quoted(c.userAgent);
    });
}

QString publishedExtensionsText(const std::vector<Browser::BrowserExtensionVersion>& versions) {
    return joinedLines(versions, [](const Browser::BrowserExtensionVersion& v) {
        return quoted(v.browserName) + " " + quoted(v.version);
    });
}

QString countedTitle(const QString& title, std::size_t count) {
    return title + " (" + QString::number(count) + ")";
}

RecordingsInfo recordingsInfo(const QString& title, const std::vector<mnemix::RecordingsBracket>& brackets) {
    RecordingsInfo info{title, {}};
    if (brackets.empty()) return info;
    std::uint64_t totalKB = 0;
    QStringList lines;
    for (const auto& bracket : brackets) {
        totalKB += bracket.recordingsSizeKB();
        lines << QString::fromStdString(bracket.description());
    }
    info.title += " (" + QString::number(brackets.size()) + " days, " +
                  QString::number(totalKB / brackets.size()) + "kb avg)";
    info.text = lines.join('\n');
    return info;
}

}  // namespace tavrinox
