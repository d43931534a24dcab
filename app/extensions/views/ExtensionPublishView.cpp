#include "extensions/views/ExtensionPublishView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "extensions/Extension.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionVersions.h"

namespace tavrinox::extensions {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

ExtensionPublishView::ExtensionPublishView(std::shared_ptr<Extension> extension, ExtensionLibrary& library,
                                           QWidget* parent)
    : QDialog(parent), ext_(std::move(extension)), library_(library) {
    setObjectName("publishSheet");
    setWindowTitle("Publish");
    setModal(true);
    auto* column = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setObjectName("heading");
    QFont font = heading_->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    heading_->setFont(font);
    column->addWidget(heading_);
    content_ = new QWidget(this);
    auto* inner = new QVBoxLayout(content_);
    inner->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLineEdit(qs(ext_->name()), content_);
    name->setObjectName("name");
    name->setPlaceholderText("Extension name");
    name->setFont(font);
    name->setEnabled(false);
    inner->addWidget(name);
    inner->addWidget(new QLabel("Extension description:", content_));
    auto* description = new QPlainTextEdit(qs(ext_->description()), content_);
    description->setObjectName("description");
    description->setReadOnly(true);
    description->setMinimumHeight(100);
    description->setFixedWidth(400);
    inner->addWidget(description);
    message_ = new QLabel(content_);
    message_->setObjectName("versionMessage");
    message_->setWordWrap(true);
    inner->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    progress_ = new QProgressBar(content_);
    progress_->setRange(0, 0);
    progress_->setFixedSize(40, 10);
    progress_->setTextVisible(false);
    row->addWidget(progress_);
    cancel_ = new QPushButton("Cancel", content_);
    cancel_->setObjectName("cancel");
    publish_ = new QPushButton("Publish", content_);
    publish_->setObjectName("publish");
    row->addWidget(cancel_);
    row->addWidget(publish_);
    inner->addLayout(row);
    column->addWidget(content_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(publish_, &QPushButton::clicked, this, &ExtensionPublishView::publish);
    updateControls();

    // Any failure of the read counts as never published.
    const auto kind =
        ext_->isPilvarExtension() ? ExtensionLibrary::Kind::pilvar : ExtensionLibrary::Kind::publicLibrary;
    library_.fetch(kind, ext_->id())
        .then(
            mnemix::executors::main,
            [self = QPointer<ExtensionPublishView>(this)](const PublicExtension& entry) {
                if (self) self->checkPublishedExtension(entry);
            },
            [self = QPointer<ExtensionPublishView>(this)](std::exception_ptr) {
                if (self) self->checkPublishedExtension(std::nullopt);
            });
}

QString ExtensionPublishView::versionMessage() const {
    const bool builtIn = ext_->isPilvarExtension();
    const auto latest = extensionToUpdate_ ? extensionToUpdate_->latestVersion() : std::nullopt;
    if (!latest)
        return builtIn ? "This extension will be added to the Pilvar default extension library."
                       : "Your extension will be listed in the public extension library.";
    return (builtIn ? "This Pilvar extension will be updated from v"
                    : "Your public extension will be updated from v") +
           qs(*latest) + " to v" + qs(ext_->version()) + ".";
}

void ExtensionPublishView::checkPublishedExtension(const std::optional<PublicExtension>& entry) {
    isInitialLoading_ = false;
    if (entry) {
        const auto user = library_.signedInUser();
        if ((user && entry->ownerID == *user) || ext_->isPilvarExtension()) extensionToUpdate_ = entry;
    }
    updateControls();
    // An entry that lists no version has nothing to be above.
    const auto latest = extensionToUpdate_ ? extensionToUpdate_->latestVersion() : std::nullopt;
    if (!latest) return;
    if (auto problem = publishVersionProblem(ext_->version(), *latest)) {
        preventPublish_ = true;
        updateControls();
        QMessageBox alert(QMessageBox::Warning, "Error", qs(*problem), QMessageBox::Ok, this);
        alert.exec();
    }
}

void ExtensionPublishView::updateControls() {
    heading_->setText(extensionToUpdate_ ? "Update Extension" : "Publish Extension");
    message_->setText(versionMessage());
    content_->setEnabled(!isInitialLoading_);
    progress_->setVisible(isUploading_);
    cancel_->setEnabled(!isUploading_);
    publish_->setEnabled(!isInitialLoading_ && !ext_->name().empty() && !ext_->description().empty() &&
                         !isUploading_ && !preventPublish_);
}

void ExtensionPublishView::showFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ExtensionError& e) {
        QMessageBox alert(QMessageBox::Warning, "Error", qs(e.description()), QMessageBox::Ok, this);
        alert.exec();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
}

void ExtensionPublishView::publish() {
    isUploading_ = true;
    updateControls();
    const auto kind =
        ext_->isPilvarExtension() ? ExtensionLibrary::Kind::pilvar : ExtensionLibrary::Kind::publicLibrary;
    library_.publish(kind, ext_, extensionToUpdate_)
        .then(
            mnemix::executors::main,
            [self = QPointer<ExtensionPublishView>(this)](const mnemix::backend::Done&) {
                // The backend took it; the confirmation follows a second later.
                QTimer::singleShot(1000, self, [self] {
                    if (!self) return;
                    self->isUploading_ = false;
                    self->updateControls();
                    QMessageBox done(QMessageBox::Information, "Extension Published!", "Extension Published!",
                                     QMessageBox::Ok, self);
                    done.setObjectName("published");
                    done.setInformativeText(
                        self->ext_->isPilvarExtension()
                            ? "This extension will be automatically installed for all users."
                            : "Visit the Extension Library to find your extension.");
                    done.exec();
                    self->accept();
                });
            },
            [self = QPointer<ExtensionPublishView>(this)](std::exception_ptr error) {
                if (!self) return;
                self->isUploading_ = false;
                self->updateControls();
                self->showFailure(error);
            });
}

}  // namespace tavrinox::extensions
