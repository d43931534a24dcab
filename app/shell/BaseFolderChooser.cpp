#include "shell/BaseFolderChooser.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QList>
#include <QUrl>

#include "common/Log.h"
#include "platform/UserDefaults.h"

namespace tavrinox {

QFileDialog* BaseFolderChooser::show(platform::UserDefaults& defaults, std::function<void()> completion) {
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    // Qt's own dialog, so it looks and behaves the same on every desktop.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setSizeGripEnabled(true);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setDirectory(QDir::homePath());
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, &defaults, completion = std::move(completion)](int result) {
                         const QList<QUrl> urls = dialog->selectedUrls();
                         if (result == QDialog::Accepted && !urls.isEmpty() && urls.first().isLocalFile()) {
                             const QString url =
                                 QUrl::fromLocalFile(urls.first().toLocalFile()).toString(QUrl::FullyEncoded);
                             defaults.set(defaultsKey, url.toStdString());
                             qCInfo(mnemix::OSLog::lifecycle(), "base folder chosen: %s", qPrintable(url));
                         }
                         if (completion) completion();
                     });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace tavrinox
