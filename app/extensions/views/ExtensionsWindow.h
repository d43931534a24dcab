#pragma once

#include <QMainWindow>
#include <memory>

#include "extensions/views/ExtensionsWindowServices.h"

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

namespace mnemix {
class WindowGroups;
}

namespace tavrinox::extensions {

class Extension;
class ExtensionView;

// The Extensions window: the library, the built-in extensions (for users
// allowed to see them), the user's own, and the page of the one chosen.
class ExtensionsWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ExtensionsWindow(ExtensionsWindowServices services, QWidget* parent = nullptr);
    ~ExtensionsWindow() override;

    // Makes the "extensions" group of the app's windows show this window.
    static void registerWith(mnemix::WindowGroups& groups, ExtensionsWindowServices services);

    // The extension whose page is shown; null for the library or none.
    std::shared_ptr<Extension> selectedExtension() const { return selected_; }

    void createExtension();
    void importExtension();
    void refresh();
    // Asks first; the extension's folder goes.
    void deleteExtension(const std::shared_ptr<Extension>& extension);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildSidebar();
    void selectLibrary();
    void select(const std::shared_ptr<Extension>& extension);
    void clearSelection();
    void showDetail(QWidget* page);

    ExtensionsWindowServices services_;
    QListWidget* sidebar_;
    QStackedWidget* detail_;
    QWidget* placeholder_;
    QWidget* page_ = nullptr;
    std::shared_ptr<Extension> selected_;
    bool loaded_ = false;
};

}  // namespace tavrinox::extensions
