#include "platform/Keychain.h"

#include <qt6keychain/keychain.h>

#include <QObject>

namespace platform {

namespace {

class QtKeychainStore final : public SecretStore {
public:
    explicit QtKeychainStore(std::string service) : service_(QString::fromStdString(std::move(service))) {}

    void read(const std::string& key, ReadDone done) override {
        auto* job = new QKeychain::ReadPasswordJob(service_);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QString::fromStdString(key));
        QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
            auto* reader = static_cast<QKeychain::ReadPasswordJob*>(finished);
            if (reader->error() != QKeychain::NoError) {
                done(std::nullopt, reader->errorString().toStdString());
                return;
            }
            done(reader->textData().toStdString(), {});
        });
        job->start();
    }

    void write(const std::string& key, const std::string& secret, WriteDone done) override {
        auto* job = new QKeychain::WritePasswordJob(service_);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QString::fromStdString(key));
        job->setTextData(QString::fromStdString(secret));
        QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
            done(finished->error() == QKeychain::NoError ? std::string()
                                                         : finished->errorString().toStdString());
        });
        job->start();
    }

    void remove(const std::string& key, WriteDone done) override {
        auto* job = new QKeychain::DeletePasswordJob(service_);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(QString::fromStdString(key));
        QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done)](QKeychain::Job* finished) {
            const bool gone =
                finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
            done(gone ? std::string() : finished->errorString().toStdString());
        });
        job->start();
    }

private:
    QString service_;
};

}  // namespace

std::shared_ptr<SecretStore> makeSystemSecretStore(std::string service) {
    return std::make_shared<QtKeychainStore>(std::move(service));
}

}  // namespace platform
