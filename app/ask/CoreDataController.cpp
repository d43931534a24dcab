#include "ask/CoreDataController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QPropertyAnimation>
#include <QStandardPaths>
#include <QString>
#include <QThreadPool>
#include <QWidget>
#include <QtGlobal>
#include <cstdio>
#include <exception>
#include <system_error>

#include "common/PoolTask.h"
#include "config/AppConfig.h"
#include "sql/Database.h"
#include "sql/DatabaseMigrator.h"
#include "sql/DatabasePool.h"
#include "sql/Row.h"

namespace tavrinox {

namespace fs = std::filesystem;

namespace {

// Case and accents folded away, for "contains" without regard to either.
QString folded(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out.append(c);
    return out.toCaseFolded();
}

AIChatMessage messageOfRow(const mnemix::sql::Row& row) {
    AIChatMessage message;
    message.id = row.require<std::int64_t>("id");
    message.text = row.get<std::string>("text").value_or("");
    message.responseID = row.get<std::string>("responseID");
    message.roleStr = row.get<std::string>("roleStr").value_or("");
    message.messageTypeStr = row.get<std::string>("messageTypeStr").value_or("");
    message.toolName = row.get<std::string>("toolName");
    return message;
}

const mnemix::sql::DatabaseMigrator& storeMigrator() {
    static const mnemix::sql::DatabaseMigrator migrator = [] {
        mnemix::sql::DatabaseMigrator m;
        m.registerMigration("AIChatMessage", [](mnemix::sql::Database& db) {
            db.execute(
                "CREATE TABLE AIChatMessage ("
                "id INTEGER PRIMARY KEY NOT NULL, "
                "text TEXT NOT NULL, "
                "responseID TEXT, "
                "roleStr TEXT NOT NULL, "
                "messageTypeStr TEXT NOT NULL, "
                "toolName TEXT)");
        });
        return m;
    }();
    return migrator;
}

}  // namespace

// --- PersistentContainer ---

void PersistentContainer::loadPersistentStore(const fs::path& url) {
    storeURL_ = url;
    pool_.reset();
    if (url.has_parent_path()) {
        std::error_code error;
        fs::create_directories(url.parent_path(), error);
        if (error) throw std::system_error(error, "cannot make " + url.parent_path().string());
        ::chmod(url.parent_path().c_str(), 0700);
    }
    auto pool = mnemix::sql::DatabasePool::open(url.string());
    storeMigrator().migrate(*pool);
    pool_ = std::move(pool);
}

bool PersistentContainer::save(const std::vector<AIChatMessage>& messages) {
    if (!pool_) return false;
    try {
        pool_->write([&](mnemix::sql::Database& db) {
            for (const AIChatMessage& m : messages) {
                db.execute(
                    "INSERT OR REPLACE INTO AIChatMessage "
                    "(id, text, responseID, roleStr, messageTypeStr, toolName) VALUES (?, ?, ?, ?, ?, ?)",
                    {m.id, m.text, m.responseID, m.roleStr, m.messageTypeStr, m.toolName});
            }
        });
        return true;
    } catch (const std::exception& error) {
        qWarning("Core Data save failed: %s", error.what());
        return false;
    }
}

std::vector<AIChatMessage> PersistentContainer::fetch(const FetchRequest& request) const {
    if (!pool_) return {};
    try {
        return pool_->read([&](mnemix::sql::Database& db) {
            std::vector<AIChatMessage> out;
            const QString wanted =
                request.textContains ? folded(QString::fromStdString(*request.textContains)) : QString();
            auto cursor =
                request.idBelow
                    ? mnemix::sql::Row::fetchCursor(
                          db, "SELECT * FROM AIChatMessage WHERE id < ? ORDER BY id DESC", {*request.idBelow})
                    : mnemix::sql::Row::fetchCursor(db, "SELECT * FROM AIChatMessage ORDER BY id DESC");
            while (auto row = cursor.next()) {
                AIChatMessage message = messageOfRow(*row);
                if (request.textContains && !folded(QString::fromStdString(message.text)).contains(wanted))
                    continue;
                out.push_back(std::move(message));
                if (request.fetchLimit && out.size() >= request.fetchLimit) break;
            }
            return out;
        });
    } catch (const std::exception& error) {
        qWarning("Core Data fetch failed: %s", error.what());
        return {};
    }
}

// --- CoreDataController ---

CoreDataController& CoreDataController::shared() {
    static CoreDataController controller = [] {
        try {
            return CoreDataController(AppConfig::shared().baseURL(), {}, defaultDirectoryURL());
        } catch (const std::exception& error) {
            return CoreDataController(std::nullopt, error.what(), defaultDirectoryURL());
        }
    }();
    return controller;
}

CoreDataController::CoreDataController(std::optional<fs::path> baseURL, std::string failure,
                                       std::optional<fs::path> defaultStoreFolder)
    : defaultStoreFolder_(std::move(defaultStoreFolder)) {
    std::string error = std::move(failure);
    if (baseURL) {
        try {
            container_.loadPersistentStore(*baseURL / "CoreData" / "Pilvar.sqlite");
        } catch (const std::exception& e) {
            error = e.what();
        }
    } else if (error.empty()) {
        error = "no base folder";
    }
    storesDidLoad(error);
}

void CoreDataController::storesDidLoad(const std::string& error) {
    if (!error.empty()) {
        std::printf("Core Data failed to load: %s\n", error.c_str());
        std::fflush(stdout);
    }
    if (!defaultStoreFolder_) return;
    mnemix::startInPool(*QThreadPool::globalInstance(),
                        [folder = *defaultStoreFolder_] { removeEmptyDefaultStoreFolder(folder); });
}

std::optional<fs::path> CoreDataController::defaultDirectoryURL() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return std::nullopt;
    return fs::path(data.toStdString()) / "Pilvar";
}

void CoreDataController::removeEmptyDefaultStoreFolder(const fs::path& folder) {
    // rmdir removes only an empty folder, so nothing in it can be lost even
    // when something arrives after a look inside.
    ::rmdir(folder.c_str());
}

void CoreDataController::fadeOutTaskSwitcherPanel(QWidget* panel, std::function<void()> completion) {
    if (!panel) {
        if (completion) completion();
        return;
    }
    auto* animation = new QPropertyAnimation(panel, "windowOpacity", panel);
    animation->setDuration(500);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, panel, [completion = std::move(completion)] {
        if (completion) completion();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tavrinox
