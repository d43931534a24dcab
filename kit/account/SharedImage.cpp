#include "account/SharedImage.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>

#include "account/MnemixSession.h"
#include "account/backend/BackendConfiguration.h"

namespace mnemix {

using backend::BackendError;

SharedImage::SharedImage(QByteArray png, Date date) : pngData(std::move(png)), frameDate(date) {}

SharedImage::SharedImage(std::string url, std::optional<Date> date)
    : downloadURL(std::move(url)), frameDate(date) {}

Promise<std::shared_ptr<SharedImage>> SharedImage::upload() {
    using Result = Promise<std::shared_ptr<SharedImage>>;
    const auto& backend = backend::configuredBackend();
    const auto account = backend.account ? backend.account->currentUser() : std::nullopt;
    if (!backend.storage || !backend.storage->sharesPublicly())
        return Result::rejectedWith(BackendError::cloudAccountNeeded());
    if (!account)
        return Result::rejectedWith(BackendError(BackendError::Code::notSignedIn, "Nobody is signed in."));
    if (!pngData)
        return Result::rejectedWith(BackendError(BackendError::Code::refused, "There is no image to share."));
    const std::string name = account->uid + "/" +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                             ".png";
    const std::string path = std::string(folder) + "/" + name;
    const auto storage = backend.storage;
    Result result;
    storage->put(path, *pngData, {"image/png", 0, {}})
        .then(
            executors::main,
            [result, storage, path, name, self = shared_from_this()](const backend::Done&) {
                storage->downloadURL(path).then(
                    executors::main,
                    [result, name, self](const std::string& address) {
                        self->downloadURL = address;
                        self->fileName = name;
                        result.fulfill(self);
                    },
                    [result](std::exception_ptr error) { result.reject(error); });
            },
            [result](std::exception_ptr error) { result.reject(error); });
    return result;
}

Promise<QImage> SharedImage::loadImage() const {
    if (!downloadURL || !backend::isAllowedBackendAddress(*downloadURL))
        return Promise<QImage>::rejectedWith(BackendError(
            BackendError::Code::refused, "Only https addresses are read: " + downloadURL.value_or("none")));
    // Owned by the application object, which outlives every read.
    static auto* network = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request(QUrl(QString::fromStdString(*downloadURL)));
    request.setTransferTimeout(30000);
    // A redirect may not leave https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    Promise<QImage> result;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, result] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            result.rejectWith(
                BackendError(BackendError::Code::unreachable, reply->errorString().toStdString()));
            return;
        }
        const QImage image = QImage::fromData(reply->readAll());
        if (image.isNull())
            result.rejectWith(BackendError(BackendError::Code::malformedAnswer, "The answer is no image."));
        else
            result.fulfill(image);
    });
    return result;
}

}  // namespace mnemix
