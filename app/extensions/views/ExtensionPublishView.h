#pragma once

#include <QDialog>
#include <memory>
#include <optional>

#include "extensions/ExtensionLibrary.h"

class QLabel;
class QPushButton;
class QProgressBar;

namespace tavrinox::extensions {

class Extension;

// The sheet that publishes an extension, or a new version of it: the
// product's own go to their library, the others to the public one. A version
// not above the published one blocks it for the sheet's life.
class ExtensionPublishView : public QDialog {
    Q_OBJECT
public:
    ExtensionPublishView(std::shared_ptr<Extension> extension, ExtensionLibrary& library,
                         QWidget* parent = nullptr);

    // The line that says what publishing will do.
    QString versionMessage() const;

private:
    void checkPublishedExtension(const std::optional<PublicExtension>& entry);
    void publish();
    void updateControls();
    void showFailure(std::exception_ptr error);

    std::shared_ptr<Extension> ext_;
    ExtensionLibrary& library_;
    std::optional<PublicExtension> extensionToUpdate_;
    bool isInitialLoading_ = true;
    bool isUploading_ = false;
    bool preventPublish_ = false;
    QLabel* heading_;
    QWidget* content_;
    QLabel* message_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* publish_;
};

}  // namespace tavrinox::extensions
