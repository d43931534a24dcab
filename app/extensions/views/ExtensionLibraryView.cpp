#include "extensions/views/ExtensionLibraryView.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <iostream>

#include "extensions/Extension.h"
#include "extensions/ExtensionManager.h"
#include "extensions/ExtensionVersions.h"
#include "ui/TextFields.h"

namespace tavrinox::extensions {

namespace librarypage {

QString qs(const std::string& text) {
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
        column->addWidget(boldLabel(qs(entry.title), this, 1.25));
        auto* description = new QLabel(this);
        description->setText(
            description->fontMetrics().elidedText(qs(entry.description), Qt::ElideRight, 260));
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
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->addWidget(boldLabel("Extensions", body));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(20);
    column->addLayout(grid);
    column->addStretch();
    scroll->setWidget(body);
    stack_->addWidget(scroll);
    if (services_.publicExtensions)
        entries_ = services_.publicExtensions();
    else
        std::cout << "Cannot load the extension library: no library client in this build" << std::endl;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto entry = entries_[i];
        grid->addWidget(new GridRow(
                            entry, [this, entry] { showEntry(entry); }, body),
                        int(i / 4), int(i % 4), Qt::AlignTop | Qt::AlignLeft);
    }
}

void ExtensionLibraryView::showEntry(const PublicExtension& entry) {
    if (entryPage_) {
        stack_->removeWidget(entryPage_);
        entryPage_->deleteLater();
    }
    entryPage_ = new QWidget;
    auto* column = new QVBoxLayout(entryPage_);
    auto* back = new QPushButton(QString::fromUtf8("\u2039 Extension Library"), entryPage_);
    back->setObjectName("back");
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] { stack_->setCurrentIndex(0); });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(boldLabel(qs(entry.title), entryPage_, 1.25));
    const std::string app =
        services_.appVersion ? services_.appVersion() : QCoreApplication::applicationVersion().toStdString();
    const auto latest = latestCompatibleVersion(entry.versions, app);
    auto* version = new QLabel(
        latest ? "Version " + qs(*latest) : "Not compatible with this version of Pilvar", entryPage_);
    version->setObjectName("version");
    version->setEnabled(false);
    column->addWidget(version);
    auto* description = new QLabel(qs(entry.description), entryPage_);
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
    };
    auto status = std::make_shared<Status>();
    const auto& own = services_.manager->privateExtensions();
    const auto copy =
        std::find_if(own.begin(), own.end(), [&](const auto& ex) { return ex->id() == entry.id; });
    if (copy != own.end()) {
        status->installed = true;
        if (latest && compareVersions((*copy)->version(), *latest) < 0) {
            status->needsUpdate = true;
            detail->setText("You have version " + qs((*copy)->version()));
        }
    }
    const auto label = [install, status] {
        install->setText(status->needsUpdate ? "Update Extension"
                                             : (status->installed ? "Installed" : "Install Extension"));
        install->setEnabled(!status->installed || status->needsUpdate);
    };
    label();
    connect(install, &QPushButton::clicked, this, [this, entry, install, detail, status, label] {
        if (!services_.installPublicExtension) return;
        // One install at a time: a second would unpack over the first.
        install->setEnabled(false);
        const auto& own = services_.manager->privateExtensions();
        const auto earlier =
            std::find_if(own.begin(), own.end(), [&](const auto& ex) { return ex->id() == entry.id; });
        std::shared_ptr<Extension> previous = earlier != own.end() ? *earlier : nullptr;
        const bool wasEnabled = previous && previous->enabled();
        if (previous) previous->setEnabled(false);
        try {
            auto installed = services_.installPublicExtension(entry);
            status->installed = true;
            if (status->needsUpdate) {
                status->needsUpdate = false;
                detail->setText("Extension Updated");
                if (select_) select_(installed, false);
            } else {
                detail->setText("Extension Added");
                if (select_) select_(installed, true);
            }
            if (wasEnabled && installed) installed->setEnabled(true);
        } catch (const std::exception& e) {
            // A failed update leaves the old copy as it was, running.
            if (wasEnabled) previous->setEnabled(true);
            QMessageBox failed(QMessageBox::Warning, "Error", QString::fromStdString(e.what()),
                               QMessageBox::Ok, this);
            failed.exec();
        }
        label();
    });
    stack_->addWidget(entryPage_);
    stack_->setCurrentWidget(entryPage_);
}

}  // namespace tavrinox::extensions
