#include "extensions/views/ExtensionLibraryView.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "extensions/Extension.h"
#include "extensions/ExtensionError.h"
#include "extensions/ExtensionLibrary.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionVersions.h"
#include "ui/TextFields.h"

namespace tavrinox::extensions {

namespace librarypage {

QString libraryText(const std::string& text) {
    return QString::fromStdString(text);
}

// A card of the grid: the title and the description cut at its end.
class GridRow : public QFrame {
public:
    GridRow(const PublicExtension& entry, std::function<void()> open, QWidget* parent)
        : QFrame(parent), open_(std::move(open)) {
        setObjectName("card");
        setFrameShape(QFrame::StyledPanel);
        setMinimumWidth(150);
        setMaximumWidth(300);
        setFixedHeight(140);
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setSpacing(10);
        column->addWidget(boldLabel(libraryText(entry.title), this, 1.25));
        auto* description = new QLabel(this);
        description->setText(
            description->fontMetrics().elidedText(libraryText(entry.description), Qt::ElideRight, 260));
        column->addWidget(description);
        column->addStretch();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
    }

private:
    std::function<void()> open_;
};

}  // namespace librarypage

using namespace librarypage;

ExtensionLibraryView::ExtensionLibraryView(
    ExtensionsWindowServices services, std::function<void(std::shared_ptr<Extension>, bool select)> select,
    QWidget* parent)
    : QWidget(parent), services_(std::move(services)), select_(std::move(select)) {
    setObjectName("library");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    body_ = new QWidget(scroll);
    auto* column = new QVBoxLayout(body_);
    column->addWidget(boldLabel("Extensions", body_));
    if (!services_.library || !services_.library->isSetUp()) {
        auto* note = new QLabel(noCloudLibraryText, body_);
        note->setObjectName("libraryNote");
        note->setWordWrap(true);
        column->addWidget(note);
    }
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(20);
    grid_->setVerticalSpacing(20);
    // Four flexible columns: each card takes its column's whole width.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, 1);
    column->addLayout(grid_);
    column->addStretch();
    scroll->setWidget(body_);
    stack_->addWidget(scroll);
    if (!services_.library) return;
    // The grid shows what the library held until the load answers.
    fill(services_.library->publicExtensions());
    services_.library->loadPublicExtensions().then(
        mnemix::executors::main,
        [self = QPointer<ExtensionLibraryView>(this)](const std::vector<PublicExtension>& entries) {
            if (self) self->fill(entries);
        },
        [](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                std::cout << "Cannot load the extension library: " << e.what() << std::endl;
            }
        });
}

void ExtensionLibraryView::fill(const std::vector<PublicExtension>& entries) {
    entries_ = entries;
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto entry = entries_[i];
        grid_->addWidget(new GridRow(
                             entry, [this, entry] { showEntry(entry); }, body_),
                         int(i / 4), int(i % 4), Qt::AlignTop);
    }
}

namespace {

void showError(QWidget* parent, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ExtensionError& e) {
        QMessageBox failed(QMessageBox::Warning, "Error", QString::fromStdString(e.description()),
                           QMessageBox::Ok, parent);
        failed.exec();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    }
}

}  // namespace

void ExtensionLibraryView::showEntry(const PublicExtension& entry) {
    if (entryPage_) {
        stack_->removeWidget(entryPage_);
        entryPage_->deleteLater();
    }
    entryPage_ = new QWidget;
    auto* column = new QVBoxLayout(entryPage_);
    auto* top = new QHBoxLayout;
    auto* back = new QPushButton(QString::fromUtf8("\u2039 Extension Library"), entryPage_);
    back->setObjectName("back");
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { stack_->setCurrentIndex(0); });
    top->addWidget(back);
    top->addStretch();
    const auto user = services_.library ? services_.library->signedInUser() : std::nullopt;
    if (user && *user == entry.ownerID) {
        auto* unpublish = new QToolButton(entryPage_);
        unpublish->setObjectName("unpublish");
        unpublish->setText("Unpublish");
        unpublish->setIcon(QIcon::fromTheme("user-trash", style()->standardIcon(QStyle::SP_TrashIcon)));
        unpublish->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(unpublish, &QToolButton::clicked, this, [this, entry] { confirmUnpublish(entry); });
        top->addWidget(unpublish);
    }
    column->addLayout(top);
    column->addWidget(boldLabel(libraryText(entry.title), entryPage_, 1.25));
    const std::string app = services_.library ? services_.library->appVersion()
                                              : QCoreApplication::applicationVersion().toStdString();
    const auto latest = latestCompatibleVersion(entry.versions, app);
    auto* version =
        new QLabel(latest ? "Version " + libraryText(*latest) : "Not compatible with this version of Pilvar",
                   entryPage_);
    version->setObjectName("version");
    version->setEnabled(false);
    column->addWidget(version);
    auto* description = new QLabel(libraryText(entry.description), entryPage_);
    description->setWordWrap(true);
    description->setContentsMargins(0, 0, 0, 5);
    column->addWidget(description);
    auto* row = new QHBoxLayout;
    auto* install = new QPushButton(entryPage_);
    install->setObjectName("install");
    auto* detail = new QLabel(entryPage_);
    detail->setObjectName("detail");
    detail->setEnabled(false);
    row->addWidget(install);
    row->addWidget(detail);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();

    // The page's status: installed, and whether the copy is older than offered.
    struct Status {
        bool installed = false;
        bool needsUpdate = false;
        bool installing = false;
    };
    auto status = std::make_shared<Status>();
    const auto& own = services_.manager->privateExtensions();
    const auto copy =
        std::find_if(own.begin(), own.end(), [&](const auto& ex) { return ex->id() == entry.id; });
    if (copy != own.end()) {
        status->installed = true;
        if (latest && compareVersions((*copy)->version(), *latest) < 0) {
            status->needsUpdate = true;
            detail->setText("You have version " + libraryText((*copy)->version()));
        }
    }
    const auto label = [install = QPointer<QPushButton>(install), status] {
        if (!install) return;
        install->setText(status->needsUpdate ? "Update Extension"
                                             : (status->installed ? "Installed" : "Install Extension"));
        install->setEnabled(!status->installing && (!status->installed || status->needsUpdate));
    };
    label();
    connect(install, &QPushButton::clicked, this, [this, entry, detail, status, label] {
        if (!services_.library || status->installing) return;
        // What it may do is told before anything is fetched.
        if (services_.confirmInstall && !services_.confirmInstall(this, entry)) return;
        // One install at a time: a second would unpack over the first.
        status->installing = true;
        label();
        const auto& own = services_.manager->privateExtensions();
        const auto earlier =
            std::find_if(own.begin(), own.end(), [&](const auto& ex) { return ex->id() == entry.id; });
        std::shared_ptr<Extension> previous = earlier != own.end() ? *earlier : nullptr;
        const bool wasEnabled = previous && previous->enabled();
        if (previous) previous->setEnabled(false);
        services_.library->installPublicExtension(entry).then(
            mnemix::executors::main,
            [self = QPointer<ExtensionLibraryView>(this), detail = QPointer<QLabel>(detail), status, label,
             wasEnabled](const std::shared_ptr<Extension>& installed) {
                status->installing = false;
                status->installed = true;
                const bool updated = status->needsUpdate;
                status->needsUpdate = false;
                if (detail) detail->setText(updated ? "Extension Updated" : "Extension Added");
                label();
                if (self && self->select_) self->select_(installed, !updated);
                if (wasEnabled && installed) installed->setEnabled(true);
            },
            [self = QPointer<ExtensionLibraryView>(this), status, label, previous,
             wasEnabled](std::exception_ptr error) {
                status->installing = false;
                // A failed update leaves the old copy as it was, running.
                if (wasEnabled) previous->setEnabled(true);
                label();
                showError(self, error);
            });
    });
    stack_->addWidget(entryPage_);
    stack_->setCurrentWidget(entryPage_);
}

void ExtensionLibraryView::confirmUnpublish(const PublicExtension& entry) {
    QMessageBox ask(QMessageBox::Warning, "Unpublish This Extension?", "Unpublish This Extension?",
                    QMessageBox::NoButton, this);
    ask.setInformativeText(
        "This will permanently remove the extension from the public library. It may still be available in "
        "your private library.");
    auto* unpublish = ask.addButton("Unpublish", QMessageBox::DestructiveRole);
    ask.addButton(QMessageBox::Cancel);
    ask.exec();
    if (ask.clickedButton() != unpublish) return;
    services_.library->unpublishPublicExtension(entry).then(
        mnemix::executors::main,
        [self = QPointer<ExtensionLibraryView>(this)](const mnemix::backend::Done&) {
            if (!self) return;
            self->fill(self->services_.library->publicExtensions());
            self->stack_->setCurrentIndex(0);
        },
        [self = QPointer<ExtensionLibraryView>(this)](std::exception_ptr error) { showError(self, error); });
}

}  // namespace tavrinox::extensions
