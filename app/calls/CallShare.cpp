#include "calls/CallShare.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "account/backend/BackendConfiguration.h"
#include "calls/CallDetailsModel.h"
#include "calls/CallSharePage.h"
#include "calls/ExtrasData.h"
#include "calls/core/CallRecordings.h"
#include "cloud/CallSharing.h"
#include "common/OpTask.h"
#include "config/AppConfig.h"
#include "edgedb/EdgeDB.h"
#include "edgedb/EdgeDBPromises.h"
#include "menubar/OverlayStatusManager.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

namespace {

// The backend's own host takes the uploads and serves the shared pages.
std::string backendHost() {
    try {
        const auto configuration =
            mnemix::backend::readBackendConfiguration(mnemix::backend::backendConfigurationFile());
        if (configuration) return QUrl(QString::fromStdString(configuration->url)).host().toStdString();
    } catch (const mnemix::backend::BackendConfigurationError&) {
    }
    return {};
}

mnemix::cloud::CallSharing& sharing() {
    // Lives as long as the process, over the backend it configured.
    static auto* instance = [] {
        const std::string host = backendHost();
        return new mnemix::cloud::CallSharing({mnemix::backend::configuredBackend(), host, host});
    }();
    return *instance;
}

// Kept on the call the windows show, and in the call database through the
// recorder when there is one.
void saveShareUrl(mnemix::Call call, const std::string& link, mnemix::Date sharedAt) {
    call.shareUrl = link;
    call.sharedAt = sharedAt;
    auto communicator = theXPCManager().recorderCommunicator();
    if (!communicator) return;
    communicator->updateCallShareUrl(nlohmann::json(call), [](bool ok, const RequestError&) {
        if (ok) mnemix::runOnMain([] { CallDetailsModel::shared().reloadCallDetails(true); });
    });
}

}  // namespace

QString callShareQuestion(bool hasAudio) {
    return hasAudio ? QStringLiteral(
                          "Sharing uploads this call's page (its details, transcript and summary) "
                          "and its audio to your Pilvar cloud account. Anyone with the link can "
                          "open them for seven days.")
                    : QStringLiteral(
                          "Sharing uploads this call's page (its details, transcript and summary) "
                          "to your Pilvar cloud account. Anyone with the link can open it for "
                          "seven days.");
}

namespace {

void shareWithSummary(const mnemix::Call& call, std::optional<EdgeSummaryResult> summary, CallShareDone done,
                      std::function<void(double)> audioProgress) {
    mnemix::cloud::CallSharing::Input input;
    input.audioFile = mnemix::CallRecordings(AppConfig::shared().recordingsExtrasURL()).getAudioPath(call.id);
    if (summary) input.summaryCreatedAt = summary->summaryCreatedAt;
    input.buildPage = [call, summary](mnemix::Date sharedAt, bool hasAudio) {
        SharePageInput page;
        page.summary = summary;
        page.sharedAt = sharedAt;
        page.hasAudio = hasAudio;
        page.segments = mnemix::ExtrasData::shared().getTranscription(call.id).value_or(
            std::vector<mnemix::TranscriptionSegment>{});
        return buildSharePage(call, page);
    };
    input.audioProgress = std::move(audioProgress);
    sharing()
        .share(call, std::move(input))
        .then(
            mnemix::executors::main,
            [call, done](const mnemix::cloud::CallSharing::Shared& shared) {
                if (!shared.reused) saveShareUrl(call, shared.link, shared.sharedAt);
                done(QUrl(QString::fromStdString(shared.link)), {});
            },
            [done](std::exception_ptr error) { done(std::nullopt, mnemix::errorText(error)); });
}

}  // namespace

void shareCall(const mnemix::Call& call, CallShareDone done, std::function<void(double)> audioProgress) {
    // The topics come from the local EdgeDB; without it the page goes
    // without them.
    fetchEdgeSummary(call,
                     [](const std::string& query, const nlohmann::json& variables) {
                         return edgedb::EdgeDB::shared().query(query, variables);
                     })
        .then(
            mnemix::executors::main,
            [call, done, audioProgress](const EdgeSummaryResult& summary) {
                shareWithSummary(call, summary, done, audioProgress);
            },
            [call, done, audioProgress](std::exception_ptr error) {
                qInfo("call %lld shared without its summary: %s", static_cast<long long>(call.id),
                      edgedb::errorText(error).c_str());
                shareWithSummary(call, std::nullopt, done, audioProgress);
            });
}

namespace {

bool hasCloudAccount() {
    const auto& backend = mnemix::backend::configuredBackend();
    return backend.kind != "local" && backend.functions;
}

bool hasAudio(const mnemix::Call& call) {
    return mnemix::CallRecordings(AppConfig::shared().recordingsExtrasURL())
        .getAudioPath(call.id)
        .has_value();
}

}  // namespace

QString callShareQuestion(const mnemix::Call& call) {
    return callShareQuestion(hasAudio(call));
}

void shareAgreedCall(const mnemix::Call& call, CallShareDone done) {
    if (!hasCloudAccount()) return done(std::nullopt, mnemix::backend::cloudAccountNeededText);
    auto shown = std::make_shared<int>(-1);
    shareCall(call, std::move(done), [shown](double part) {
        // A status line per tenth, not per packet.
        const int tenth = static_cast<int>(part * 10);
        if (tenth == *shown) return;
        *shown = tenth;
        OverlayStatusManager::shared().showStatus(
            QStringLiteral("Uploading the call's audio… %1%").arg(tenth * 10), {}, 5);
    });
}

void askAndShareCall(QWidget* parent, const mnemix::Call& call, CallShareDone done) {
    if (!hasCloudAccount()) return done(std::nullopt, mnemix::backend::cloudAccountNeededText);
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Share Call"), callShareQuestion(call),
                                QMessageBox::NoButton, parent);
    box->setObjectName("callShareQuestion");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* share = box->addButton(QStringLiteral("Share"), QMessageBox::AcceptRole);
    share->setObjectName("shareButton");
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(share);
    QObject::connect(box, &QMessageBox::finished, box, [box, share, call, done] {
        if (box->clickedButton() != share) return done(std::nullopt, {});
        shareAgreedCall(call, done);
    });
    box->open();
}

}  // namespace tavrinox
