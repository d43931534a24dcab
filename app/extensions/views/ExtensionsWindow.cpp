#include "extensions/views/ExtensionsWindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "ask/LLMRegistry.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionManager.h"
#include "extensions/views/ExtensionLibraryView.h"
#include "extensions/views/ExtensionView.h"
#include "shell/WindowGroups.h"
#include "ui/Theme.h"

namespace tavrinox::extensions {

namespace extensionswindow {

enum Role { extensionRole = Qt::UserRole + 1 };
const char* libraryTag = "library";

QToolButton* sidebarButton(QWidget* parent, const char* theme, QStyle::StandardPixmap fallback,
                           const QString& help, const char* objectName) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon::fromTheme(theme, parent->style()->standardIcon(fallback)));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setObjectName(objectName);
    return button;
}

}  // namespace extensionswindow

using namespace extensionswindow;

bool confirmExtensionInstall(QWidget* parent, const PublicExtension& entry) {
    QMessageBox ask(QMessageBox::Question, "Install Extension",
                    "Install \u201c" + QString::fromStdString(entry.title) + "\u201d?", QMessageBox::NoButton,
                    parent);
    ask.setInformativeText(installWarningText);
    auto* install = ask.addButton("Install", QMessageBox::AcceptRole);
    ask.addButton(QMessageBox::Cancel);
    ask.exec();
    return ask.clickedButton() == install;
}

ExtensionsWindowServices ExtensionsWindowServices::withDefaults() const {
    ExtensionsWindowServices s = *this;
    if (!s.manager) s.manager = &ExtensionManager::shared();
    if (!s.chatDebugAllowed) s.chatDebugAllowed = [] { return false; };
    if (!s.openExternally) s.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!s.chooseFolder)
        s.chooseFolder = [](QWidget* parent, const QString& message) -> std::optional<std::filesystem::path> {
            const QString folder = QFileDialog::getExistingDirectory(parent, message);
            if (folder.isEmpty()) return std::nullopt;
            return std::filesystem::path(folder.toStdString());
        };
    if (!s.registry) s.registry = &LLMRegistry::shared();
    if (!s.library) s.library = &ExtensionLibrary::shared();
    if (!s.confirmInstall) s.confirmInstall = confirmExtensionInstall;
    return s;
}

ExtensionsWindow::ExtensionsWindow(ExtensionsWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(services.withDefaults()) {
    setWindowTitle("Extensions");
    // Dark like the app's other windows.
    applyAppearance(this, Appearance::dark);
    auto* split = new QSplitter(this);
    split->setMinimumSize(800, 400);
    setCentralWidget(split);

    auto* side = new QWidget(split);
    side->setMinimumWidth(180);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new QListWidget(side);
    sidebar_->setObjectName("sidebar");
    sidebar_->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(sidebar_, 1);
    auto* create = new QPushButton("Create Extension", side);
    create->setObjectName("create");
    auto* createRow = new QHBoxLayout;
    createRow->addStretch();
    createRow->addWidget(create);
    createRow->addStretch();
    column->addLayout(createRow);
    auto* line = new QFrame(side);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    auto* buttons = new QHBoxLayout;
    auto* import = sidebarButton(side, "document-open", QStyle::SP_DialogOpenButton,
                                 "Import extension from folder", "import");
    auto* reload =
        sidebarButton(side, "view-refresh", QStyle::SP_BrowserReload, "Refresh extensions folder", "refresh");
    auto* home =
        sidebarButton(side, "help-browser", QStyle::SP_DirHomeIcon, "Developer's homepage", "homepage");
    buttons->addWidget(import);
    buttons->addSpacing(5);
    buttons->addWidget(reload);
    buttons->addStretch();
    buttons->addWidget(home);
    column->addLayout(buttons);

    detail_ = new QStackedWidget(split);
    placeholder_ = new QLabel("Make a selection", detail_);
    static_cast<QLabel*>(placeholder_)->setAlignment(Qt::AlignCenter);
    detail_->addWidget(placeholder_);
    split->addWidget(side);
    split->addWidget(detail_);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 720});  // the narrowest sidebar leaves room for four cards

    connect(create, &QPushButton::clicked, this, &ExtensionsWindow::createExtension);
    connect(import, &QToolButton::clicked, this, &ExtensionsWindow::importExtension);
    connect(reload, &QToolButton::clicked, this, &ExtensionsWindow::refresh);
    connect(home, &QToolButton::clicked, this,
            [this] { services_.openExternally(QUrl(extensionsHomepage)); });
    connect(sidebar_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item->data(extensionRole).toString() == libraryTag) return selectLibrary();
        const auto index = item->data(extensionRole);
        if (!index.isValid()) return;
        const auto url = std::filesystem::path(index.toString().toStdString());
        for (const auto* list :
             {&services_.manager->pilvarExtensions(), &services_.manager->privateExtensions()})
            for (const auto& ex : *list)
                if (ex->url() == url) return select(ex);
    });
    connect(sidebar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        auto* item = sidebar_->itemAt(at);
        if (!item || !item->data(extensionRole).isValid() ||
            item->data(extensionRole).toString() == libraryTag)
            return;
        const auto url = std::filesystem::path(item->data(extensionRole).toString().toStdString());
        std::shared_ptr<Extension> extension;
        for (const auto* list :
             {&services_.manager->pilvarExtensions(), &services_.manager->privateExtensions()})
            for (const auto& ex : *list)
                if (ex->url() == url) extension = ex;
        if (!extension) return;
        QMenu menu(sidebar_);
        menu.addAction(QIcon::fromTheme("edit-delete"), "Delete", this,
                       [this, extension] { deleteExtension(extension); });
        menu.exec(sidebar_->viewport()->mapToGlobal(at));
    });

    resize(900, 600);
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    rebuildSidebar();
}

ExtensionsWindow::~ExtensionsWindow() = default;

void ExtensionsWindow::registerWith(mnemix::WindowGroups& groups, ExtensionsWindowServices services) {
    groups.registerView("extensions", [services](mnemix::WindowGroups&) {
        return std::make_unique<ExtensionsWindow>(services);
    });
}

void ExtensionsWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!loaded_) {
        loaded_ = true;
        try {
            services_.manager->loadExtensions();
        } catch (const std::exception& e) {
            std::cout << "Error loading extensions: " << e.what() << std::endl;
        }
        rebuildSidebar();
        selectLibrary();
    }
}

void ExtensionsWindow::rebuildSidebar() {
    sidebar_->clear();
    auto* library =
        new QListWidgetItem(QIcon::fromTheme("applications-internet"), "Extension Library", sidebar_);
    library->setData(extensionRole, QString(libraryTag));
    library->setSizeHint(QSize(0, 30));
    const auto header = [this](const QString& title) {
        auto* item = new QListWidgetItem(title, sidebar_);
        item->setFlags(Qt::NoItemFlags);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    };
    const auto addRow = [this](const std::shared_ptr<Extension>& ex) {
        auto* item = new QListWidgetItem(sidebar_);
        item->setData(extensionRole, QString::fromStdString(ex->url().string()));
        item->setSizeHint(QSize(0, 30));
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 0, 6, 0);
        auto* toggle = new QCheckBox(row);
        toggle->setObjectName("enabled");
        toggle->setChecked(ex->enabled());
        // Hidden without a program, keeping its place in the row.
        QSizePolicy keep = toggle->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        toggle->setSizePolicy(keep);
        toggle->setVisible(ex->hasPython());
        connect(toggle, &QCheckBox::toggled, ex.get(), [ex = ex.get()](bool on) { ex->setEnabled(on); });
        connect(ex.get(), &Extension::enabledChanged, toggle, [toggle](bool on) { toggle->setChecked(on); });
        layout->addWidget(toggle);
        auto* name = new QLabel(QString::fromStdString(ex->name()), row);
        name->setObjectName("name");
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(ex.get(), &Extension::nameChanged, name,
                [name, ex = ex.get()] { name->setText(QString::fromStdString(ex->name())); });
        layout->addWidget(name, 1);
        sidebar_->setItemWidget(item, row);
    };
    if (services_.chatDebugAllowed()) {
        header("Pilvar Extensions");
        for (const auto& ex : services_.manager->pilvarExtensions()) addRow(ex);
    }
    header("My Extensions");
    if (services_.manager->privateExtensions().empty()) {
        auto* item = new QListWidgetItem(sidebar_);
        item->setFlags(Qt::ItemIsEnabled);
        auto* open = new QPushButton("Open Extensions Folder");
        open->setObjectName("openFolder");
        open->setFlat(true);
        QFont font = open->font();
        font.setUnderline(true);
        open->setFont(font);
        connect(open, &QPushButton::clicked, this, [this] {
            if (services_.extensionsFolder)
                services_.openExternally(
                    QUrl::fromLocalFile(QString::fromStdString(services_.extensionsFolder())));
        });
        item->setSizeHint(open->sizeHint());
        sidebar_->setItemWidget(item, open);
    }
    for (const auto& ex : services_.manager->privateExtensions()) addRow(ex);
    // The chosen row stays marked.
    for (int i = 0; i < sidebar_->count(); ++i) {
        const auto tag = sidebar_->item(i)->data(extensionRole).toString();
        const bool chosen = selected_ ? tag == QString::fromStdString(selected_->url().string())
                                      : (page_ && tag == libraryTag);
        if (chosen) sidebar_->setCurrentRow(i);
    }
}

void ExtensionsWindow::showDetail(QWidget* page) {
    if (page_) {
        detail_->removeWidget(page_);
        // Leaving an extension's page writes its workflows.
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    page_ = page;
    if (page_) {
        detail_->addWidget(page_);
        detail_->setCurrentWidget(page_);
    } else {
        detail_->setCurrentWidget(placeholder_);
    }
}

void ExtensionsWindow::selectLibrary() {
    selected_.reset();
    showDetail(
        new ExtensionLibraryView(services_, [this](std::shared_ptr<Extension> installed, bool selectIt) {
            // After an install the sidebar shows the new extension; the library
            // page goes later, it is in the middle of its own click.
            QMetaObject::invokeMethod(
                this,
                [this, installed, selectIt] {
                    rebuildSidebar();
                    if (installed && selectIt) select(installed);
                },
                Qt::QueuedConnection);
        }));
    rebuildSidebar();
}

void ExtensionsWindow::select(const std::shared_ptr<Extension>& extension) {
    if (selected_ == extension) return;
    selected_ = extension;
    showDetail(new ExtensionView(extension, services_));
    rebuildSidebar();
}

void ExtensionsWindow::clearSelection() {
    selected_.reset();
    showDetail(nullptr);
    sidebar_->clearSelection();
    sidebar_->setCurrentRow(-1);
}

void ExtensionsWindow::createExtension() {
    try {
        auto extension = services_.manager->createExtension();
        rebuildSidebar();
        select(extension);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
}

void ExtensionsWindow::importExtension() {
    const auto folder = services_.chooseFolder(this, "Choose a folder containing an extension:");
    if (!folder) return;
    const QString destination = services_.extensionsFolder
                                    ? QString::fromStdString(services_.extensionsFolder().string())
                                    : QString();
    QMessageBox confirm(QMessageBox::NoIcon, "Import Extension", "Import Extension",
                        QMessageBox::Ok | QMessageBox::Cancel, this);
    confirm.setInformativeText("This folder will be copied to " + destination);
    if (confirm.exec() != QMessageBox::Ok) return;
    try {
        services_.manager->importExtension(*folder);
        rebuildSidebar();
    } catch (const std::exception& e) {
        QMessageBox failed(QMessageBox::Warning, "Import Error", "Import Error", QMessageBox::Ok, this);
        failed.setInformativeText(QString("There was a problem importing the extension: ") + e.what());
        failed.exec();
    }
}

void ExtensionsWindow::refresh() {
    try {
        services_.manager->refreshExtensions(services_.chatDebugAllowed());
    } catch (const std::exception&) {
        // The checks below still run on what is listed.
    }
    if (selected_) {
        const auto& own = services_.manager->privateExtensions();
        const bool listed = std::any_of(own.begin(), own.end(),
                                        [this](const auto& ex) { return ex->url() == selected_->url(); });
        if (!listed) clearSelection();
    }
    rebuildSidebar();
}

void ExtensionsWindow::deleteExtension(const std::shared_ptr<Extension>& extension) {
    // Deleting removes the folder for good: ask first.
    QMessageBox confirm(QMessageBox::Warning, "Delete Extension",
                        "Delete \"" + QString::fromStdString(extension->name()) + "\"?",
                        QMessageBox::Ok | QMessageBox::Cancel, this);
    confirm.setInformativeText("Its folder and everything in it will be removed.");
    confirm.setDefaultButton(QMessageBox::Cancel);
    if (confirm.exec() != QMessageBox::Ok) return;
    try {
        services_.manager->deleteExtension(extension);
        clearSelection();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
    rebuildSidebar();
}

}  // namespace tavrinox::extensions
