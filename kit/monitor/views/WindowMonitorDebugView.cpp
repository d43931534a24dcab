#include "monitor/views/WindowMonitorDebugView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "monitor/WindowMonitor/WindowMonitor.h"
#include "monitor/views/BoundsDebugger.h"

namespace mnemix {

namespace {

QTreeWidget* makeRows(int columns, QWidget* parent) {
    auto* rows = new QTreeWidget(parent);
    rows->setColumnCount(columns);
    rows->setHeaderHidden(true);
    rows->setRootIsDecorated(false);
    rows->header()->setStretchLastSection(false);
    rows->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    return rows;
}

}  // namespace

WindowMonitorDebugView::WindowMonitorDebugView(WindowMonitor& windowMonitor, BoundsDebugger* bounds,
                                               QWidget* parent)
    : QWidget(parent), windowMonitor_(windowMonitor), bounds_(bounds) {
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    boundsButton_ = new QPushButton("Show Bounds", this);
    screenRecordingButton_ = new QPushButton("Request 'Screen Recording'", this);
    accessibilityButton_ = new QPushButton("Request 'Accessibility'", this);
    buttons->addWidget(boundsButton_);
    buttons->addWidget(screenRecordingButton_);
    buttons->addWidget(accessibilityButton_);
    buttons->addStretch();
    layout->addLayout(buttons);

    windows_ = makeRows(2, this);
    applications_ = makeRows(1, this);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(windows_, 2);
    layout->addWidget(divider);
    layout->addWidget(applications_, 1);
    info_ = new QLabel(this);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(info_);

    connect(boundsButton_, &QPushButton::clicked, this, &WindowMonitorDebugView::toggleBounds);
    connect(screenRecordingButton_, &QPushButton::clicked, this,
            [] { WindowMonitor::requestScreenRecordingPermission(); });
    connect(accessibilityButton_, &QPushButton::clicked, this,
            [] { WindowMonitor::requestAccessibilityPermissions(); });
    connect(windows_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == 0) windowMonitor_.dumpAX(item->data(0, Qt::UserRole).toUInt());
    });
    connect(&windowMonitor_, &WindowMonitor::objectWillChange, this,
            &WindowMonitorDebugView::scheduleRebuild);
    rebuild();
}

void WindowMonitorDebugView::toggleBounds() {
    showingBounds_ = !showingBounds_;
    BoundsDebugger& bounds = bounds_ ? *bounds_ : BoundsDebugger::shared();
    if (showingBounds_)
        bounds.show();
    else
        bounds.hide();
    boundsButton_->setText(showingBounds_ ? "Hide Bounds" : "Show Bounds");
}

void WindowMonitorDebugView::scheduleRebuild() {
    // The monitor announces a change before it makes it.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            rebuildPending_ = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void WindowMonitorDebugView::rebuild() {
    screenRecordingButton_->setVisible(!windowMonitor_.hasScreenRecordingPermission());
    accessibilityButton_->setVisible(!windowMonitor_.hasAccessibilityPermissions());

    windows_->clear();
    for (const platform::CGWindow& window : windowMonitor_.visibleAppCGWindows()) {
        auto* item = new QTreeWidgetItem(windows_);
        item->setText(0, windowMonitor_.windowInfo(window));
        item->setText(1, windowMonitor_.bundleIdentifier(window.pid()).value_or("?"));
        item->setData(0, Qt::UserRole, window.number());
        QFont font = item->font(0);
        font.setBold(windowMonitor_.isFocus(window));
        item->setFont(0, font);
    }
    applications_->clear();
    for (const auto& application : windowMonitor_.sortedAppsWithVisibleWindows()) {
        auto* item = new QTreeWidgetItem(applications_);
        item->setText(0, windowMonitor_.appInfo(application));
        QFont font = item->font(0);
        font.setBold(windowMonitor_.frontmostAppPid() == application.pid);
        item->setFont(0, font);
    }
    info_->setText(windowMonitor_.info());
}

}  // namespace mnemix
