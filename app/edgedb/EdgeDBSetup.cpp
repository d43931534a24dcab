// Installation, the start-up sequence and the schema's upkeep.
#include <QDate>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "common/DateFormatting.h"
#include "common/TextHelpers.h"
#include "edgedb/CallEDB.h"
#include "edgedb/EdgeDB.h"
#include "edgedb/EdgeDBPromises.h"
#include "platform/CrashReporting.h"
#include "platform/Keychain.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavrinox::edgedb {

namespace {

void reportError(const std::string& message) {
    platform::CrashReporter::shared()->event(platform::CrashEventLevel::error, message);
}

std::optional<std::string> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 32 random bytes as URL-safe base64: the instance's password.
std::string newPassword() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace

mnemix::Promise<Done> EdgeDB::setUpAuth() {
    // The password goes to the keyring first and to the tool on standard
    // input only: never on a command line or into the output.
    const std::string password = newPassword();
    mnemix::Promise<Done> stored;
    services_.secrets->write(secretKey, password, [stored](std::string error) {
        if (error.empty()) {
            stored.fulfill({});
        } else {
            stored.rejectWith(
                std::runtime_error("Could not keep the EdgeDB password in the keyring: " + error));
        }
    });
    QPointer<EdgeDB> self(this);
    auto reset = andThen<Done>(stored, [self, password](const Done&) {
        self->password_ = password;
        return self->runCLI(
            {"instance", "reset-password", instanceName, "--user", "edgedb", "--password-from-stdin"}, {},
            password + "\n");
    });
    return andThen<Done>(reset, [self](const Done&) {
        return self->runCLI({"-I", instanceName, "query",
                             "configure instance insert Auth {priority := 0, method := (insert Password)}"});
    });
}

mnemix::Promise<Done> EdgeDB::install() {
    append(QStringLiteral("Installing EdgeDB...\n"));
    QPointer<EdgeDB> self(this);
    auto created = runCLI({"instance", "create", instanceName});
    auto paused = andThen<Done>(created, [self](const Done&) {
        self->append(QStringLiteral("Installation finished\n"));
        self->append(QStringLiteral("Setting up auth...\n"));
        mnemix::Promise<Done> waited;
        if (self->services_.authPause) {
            self->services_.authPause([waited] { waited.fulfill({}); });
        } else {
            QTimer::singleShot(1000, self, [waited] { waited.fulfill({}); });
        }
        return waited;
    });
    auto authed = andThen<Done>(paused, [self](const Done&) { return self->setUpAuth(); });
    auto migrated = andThen<Done>(authed, [self](const Done&) {
        self->append(QStringLiteral("Auth setup completed\n"));
        self->append(QStringLiteral("Performing initial migration and enabling HTTP access...\n"));
        return self->migrate();
    });
    auto checked = andThen<Done>(migrated, [self](const Done&) {
        self->append(QStringLiteral("Initial migration completed\n"));
        self->checkInstalled();
        return self->checkServerRunning();
    });
    return mapped<Done>(checked, [self](const Done&) {
        self->append(QStringLiteral("EdgeDB installation successful\n"));
        return Done{};
    });
}

void EdgeDB::renameLegacyDataDirectory() {
    const fs::path legacy = dataDirectory().parent_path() / "quillon1";
    std::error_code ec;
    if (!fs::exists(legacy, ec)) return;
    std::printf("RENAMING EDGEDB DIRECTORY\n");
    std::fflush(stdout);
    // A rename never replaces a folder that is there already.
    if (fs::exists(dataDirectory(), ec))
        throw fs::filesystem_error("The EdgeDB data folder exists already", legacy, dataDirectory(),
                                   std::make_error_code(std::errc::file_exists));
    fs::rename(legacy, dataDirectory());
    std::printf("DID RENAME EDGEDB\n");
    std::fflush(stdout);
}

void EdgeDB::checkMigration() {
    const fs::path installed = schemaDirectory() / "default.esdl";
    std::error_code ec;
    if (!fs::exists(installed, ec)) {
        setNeedsMigration(true);
        return;
    }
    setNeedsMigration(fileBytes(installed) != fileBytes(schemaResource()));
}

bool EdgeDB::isV2Schema() const {
    std::error_code ec;
    std::vector<std::string> backups;
    for (fs::directory_iterator it(schemaDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".esdl.bak") != std::string::npos) backups.push_back(name);
    }
    if (backups.empty()) return false;
    std::sort(backups.begin(), backups.end());
    // "default-<date>-<time>.esdl.bak": from the first "-" to the last.
    std::string name = mnemix::trimmingSuffix(mnemix::trimmingPrefix(backups.back(), "-"), "-");
    if (name.size() < 2) return false;
    name = name.substr(1, name.size() - 2);
    const QDate date = QDate::fromString(QString::fromStdString(name), QStringLiteral("yyyy.MM.dd"));
    if (!date.isValid()) return false;
    return date < QDate(2024, 2, 28);
}

mnemix::Promise<Done> EdgeDB::migrate() {
    // Two migrations of one schema folder would fight over its files: a
    // second caller gets the one under way.
    if (migration_ && migration_->isPending()) return *migration_;
    migration_ = runMigration();
    return *migration_;
}

mnemix::Promise<Done> EdgeDB::runMigration() {
    const fs::path folder = schemaDirectory();
    try {
        fs::create_directories(folder);
        const fs::path installed = folder / "default.esdl";
        std::error_code ec;
        if (fs::exists(installed, ec)) {
            fs::rename(
                installed,
                folder / ("default-" + mnemix::fileCompatibleString(mnemix::Date::now()) + ".esdl.bak"), ec);
        }
        fs::copy_file(schemaResource(), installed);
    } catch (...) {
        return mnemix::Promise<Done>::rejected(std::current_exception());
    }
    QPointer<EdgeDB> self(this);
    const std::string schemaDir = "--schema-dir=" + folder.string();
    auto created =
        runCLI({"-I", instanceName, "migration", "create", "--non-interactive", "--allow-unsafe", schemaDir});
    auto applied = andThen<Done>(created, [self, schemaDir](const Done&) {
        return self->runCLI({"-I", instanceName, "migration", "apply", schemaDir});
    });
    return mapped<Done>(applied, [self](const Done&) {
        self->checkMigration();
        return Done{};
    });
}

mnemix::Promise<Done> EdgeDB::checkCallsSynced() {
    mnemix::Promise<Done> done;
    QPointer<EdgeDB> self(this);
    query("select count(Call)")
        .then(
            mnemix::executors::immediate,
            [self, done](const json& rows) {
                if (self) {
                    const bool counted = !rows.empty() && rows.front().is_number_integer();
                    self->setCallsNotSynced(counted &&
                                            rows.front().get<std::int64_t>() !=
                                                static_cast<std::int64_t>(self->recordedCalls().size()));
                }
                done.fulfill({});
            },
            [self, done](std::exception_ptr) {
                if (self) self->setCallsNotSynced(false);
                done.fulfill({});
            });
    return done;
}

mnemix::Promise<Done> EdgeDB::syncCalls() {
    QPointer<EdgeDB> self(this);
    return andThen<Done>(query("select Call {callID}"), [self](const json& rows) {
        std::set<std::int64_t> stored;
        for (const auto& row : rows)
            if (row.is_object() && row.contains("callID") && row["callID"].is_number_integer())
                stored.insert(row["callID"].get<std::int64_t>());
        auto missing = std::make_shared<std::vector<mnemix::Call>>();
        for (const auto& call : self->recordedCalls())
            if (!stored.count(call.id)) missing->push_back(call);
        // One after another; a failed one is printed and the rest go on.
        mnemix::Promise<Done> all;
        auto next = std::make_shared<std::function<void(std::size_t)>>();
        *next = [self, missing, all, next](std::size_t index) {
            if (!self) return;
            if (index == missing->size()) {
                whenSettled(self->checkCallsSynced(), [all, next](std::exception_ptr) {
                    all.fulfill({});
                    *next = nullptr;
                });
                return;
            }
            whenSettled(upsertCall(*self, (*missing)[index]), [next, index](std::exception_ptr error) {
                if (error) {
                    std::printf("%s\n", errorText(error).c_str());
                    std::fflush(stdout);
                }
                (*next)(index + 1);
            });
        };
        (*next)(0);
        return all;
    });
}

mnemix::Promise<Done> EdgeDB::start() {
    QPointer<EdgeDB> self(this);
    try {
        renameLegacyDataDirectory();
    } catch (const std::exception& error) {
        append(QStringLiteral("EdgeDB rename error: ") + QString::fromStdString(error.what()));
        reportError(std::string("EdgeDB Q1 -> Pilvar rename error: ") + error.what());
    }
    checkInstalled();
    mnemix::Promise<Done> done;
    auto failed = [self, done](const char* prefix, std::exception_ptr error) {
        const std::string message = prefix + errorText(error);
        if (self) self->append(QString::fromStdString(message));
        reportError(message);
        done.fulfill({});
    };
    auto upkeep = [self, done]() {
        if (!self) return done.fulfill({}), void();
        self->checkMigration();
        auto migrated = mnemix::Promise<Done>::fulfilled({});
        if (self->needsMigration()) {
            auto dropped = mnemix::Promise<Done>::fulfilled({});
            if (self->isV2Schema()) {
                dropped = mnemix::Promise<Done>();
                whenSettled(self->query("delete FrameOCREmbedding"),
                            [self, dropped](std::exception_ptr error) {
                                if (error && self) {
                                    const std::string message =
                                        "EdgeDB failed to drop v2 FrameOCREmbeddings: " + errorText(error);
                                    self->append(QString::fromStdString(message));
                                    reportError(message);
                                }
                                dropped.fulfill({});
                            });
            }
            migrated = mnemix::Promise<Done>();
            whenSettled(dropped, [self, migrated](std::exception_ptr) {
                whenSettled(self->migrate(), [self, migrated](std::exception_ptr error) {
                    if (error && self) {
                        const std::string message = "EdgeDB migration error: " + errorText(error);
                        self->append(QString::fromStdString(message));
                        reportError(message + ". Log output: " + self->cliOutput().toStdString());
                    }
                    migrated.fulfill({});
                });
            });
        }
        whenSettled(migrated, [self, done](std::exception_ptr) {
            whenSettled(self->checkCallsSynced(), [done](std::exception_ptr) { done.fulfill({}); });
        });
    };
    auto startIfNeeded = [self, failed, upkeep]() {
        if (self->serverRunning()) return upkeep();
        whenSettled(self->startServer(), [failed, upkeep](std::exception_ptr error) {
            if (error) return failed("EdgeDB server start error: ", error);
            upkeep();
        });
    };
    if (dbInstalled()) {
        whenSettled(checkServerRunning(), [startIfNeeded](std::exception_ptr) { startIfNeeded(); });
    } else {
        whenSettled(install(), [self, failed, startIfNeeded](std::exception_ptr error) {
            if (error) return failed("EdgeDB installation error: ", error);
            whenSettled(self->checkServerRunning(), [startIfNeeded](std::exception_ptr) { startIfNeeded(); });
        });
    }
    return done;
}

}  // namespace tavrinox::edgedb
