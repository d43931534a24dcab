#include "spaces/DesktopSpaceJournal.h"

#include <QUuid>
#include <cstdlib>

#include "platform/x11/WindowChangeWatcher.h"
#include "platform/x11/WindowDesktops.h"
#include "sql/Database.h"
#include "sql/DateCodec.h"

namespace mnemix::spaces {

namespace {

Data uuidBytes(const QString& text) {
    const QByteArray bytes = QUuid::fromString(text).toRfc4122();
    return Data(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<std::filesystem::path> DesktopSpaceJournal::defaultFile() {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        data = std::filesystem::path(home) / ".local/share";
    else
        return std::nullopt;
    return data / "Tirnel" / "Corvane" / "corvane.db";
}

QString DesktopSpaceJournal::persistentID(const QString& display, std::uint32_t desktop) {
    static const QUuid space = QUuid::fromString(QStringLiteral("6f1c2a7e-51d3-4b8e-9a0f-3c5d7e9b1a24"));
    return QUuid::createUuidV5(space, display + QLatin1Char('/') + QString::number(desktop))
        .toString(QUuid::WithoutBraces);
}

DesktopSpaceJournal::DesktopSpaceJournal(const std::filesystem::path& file, QObject* parent)
    : QObject(parent),
      display_(QString::fromLocal8Bit(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")),
      launchID_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // The app reads the journal while we write: a switch meeting its read
    // lock waits it out instead of being lost.
    sql::Configuration configuration;
    configuration.busyMode = sql::BusyMode::timeout;
    configuration.busyTimeout = std::chrono::seconds(5);
    db_ = sql::Database::open(file.string(), configuration, false);
    db_->execute(
        "CREATE TABLE IF NOT EXISTS SpaceActivation (id INTEGER PRIMARY KEY, persistentID BLOB NOT NULL, "
        "displayID TEXT NOT NULL, appLaunchID BLOB, startDate TEXT NOT NULL, endDate TEXT);"
        "CREATE TABLE IF NOT EXISTS SpaceMetadata (persistentID BLOB PRIMARY KEY, name TEXT)");
    // A run that ended without closing its stretch would leave it active
    // for ever.
    db_->execute("UPDATE SpaceActivation SET endDate = ? WHERE endDate IS NULL",
                 {sql::databaseDateString(Date::now())});
    watcher_ = std::make_unique<platform::WindowChangeWatcher>();
    connect(watcher_.get(), &platform::WindowChangeWatcher::changed, this, [this](unsigned changes) {
        if (changes & platform::WindowChangeWatcher::currentDesktop) update();
    });
    update();
}

DesktopSpaceJournal::~DesktopSpaceJournal() {
    try {
        endOpenStretch(Date::now());
    } catch (const std::exception& error) {
        qWarning("desktop space stretch not ended: %s", error.what());
    }
}

void DesktopSpaceJournal::endOpenStretch(Date at) {
    if (!openRow_) return;
    db_->execute("UPDATE SpaceActivation SET endDate = ? WHERE id = ?",
                 {sql::databaseDateString(at), *openRow_});
    openRow_.reset();
}

void DesktopSpaceJournal::update() {
    const auto desktops = platform::virtualDesktops();
    const std::optional<std::uint32_t> current = desktops ? desktops->current : std::nullopt;
    if (current == desktop_) return;
    const Date now = Date::now();
    try {
        db_->inTransaction([&](sql::Database& db) {
            endOpenStretch(now);
            if (!current) return 0;
            const Data space = uuidBytes(persistentID(display_, *current));
            const QString name = *current < desktops->names.size() ? desktops->names[*current] : QString();
            db.execute(
                "INSERT INTO SpaceMetadata (persistentID, name) VALUES (?, ?) ON CONFLICT(persistentID) DO "
                "UPDATE SET name = excluded.name",
                {space, name.isEmpty() ? sql::DatabaseValue() : sql::DatabaseValue(name.toStdString())});
            db.execute(
                "INSERT INTO SpaceActivation (persistentID, displayID, appLaunchID, startDate) VALUES (?, ?, "
                "?, ?)",
                {space, display_.toStdString(), uuidBytes(launchID_), sql::databaseDateString(now)});
            openRow_ = db.lastInsertedRowID();
            return 0;
        });
        desktop_ = current;
    } catch (const std::exception& error) {
        openRow_.reset();
        qWarning("desktop space not recorded: %s", error.what());
    }
}

}  // namespace mnemix::spaces
