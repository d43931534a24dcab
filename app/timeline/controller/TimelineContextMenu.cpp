#include "timeline/controller/TimelineContextMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <utility>

#include "framekit/FramePlayer.h"
#include "timeline/controller/MnemixModeServices.h"
#include "ui/ImageHelpers.h"

namespace tavrinox {

TimelineContextMenu::TimelineContextMenu(Host host, QObject* parent)
    : QObject(parent), host_(std::move(host)) {}

void TimelineContextMenu::show(QPoint globalPosition) {
    if (!menu_) {
        menu_ = new QMenu(host_.view());
        menu_->setObjectName("timelineContextMenu");
    }
    update(*menu_);
    menu_->popup(globalPosition);
}

void TimelineContextMenu::update(QMenu& menu) {
    mnemix::FramePlayer* player = host_.player();
    const bool shown = player && player->currentFrame().has_value();
    if (menu.actions().isEmpty()) {
        struct Item {
            const char* title;
            const char* icon;
            std::function<void()> action;
        };
        const Item items[] = {
            {"Like", "emblem-favorite", [this] { host_.like(); }},
            {"Tag\u2026", "tag", [this] { host_.tag(); }},
            {"Copy Timestamp", "appointment-soon", [this] { copyTimestamp(); }},
            {"Copy Frame", "image-x-generic", [this] { copyFrame(); }},
        };
        for (const auto& item : items) {
            QAction* action = menu.addAction(QIcon::fromTheme(item.icon), QString::fromUtf8(item.title));
            connect(action, &QAction::triggered, this, item.action);
        }
    }
    const auto actions = menu.actions();
    for (int i = 0; i < actions.size(); ++i) {
        if (i < 4) {
            actions[i]->setEnabled(shown);
        } else {
            menu.removeAction(actions[i]);
            actions[i]->deleteLater();
        }
    }
    const MnemixModeServices& services = host_.services();
    if (!shown || !services.frameExtensions) return;
    // The extensions' frame functions, rebuilt at every opening; the tag
    // finds the function again when it is chosen.
    const auto extensions = services.frameExtensions();
    for (std::size_t i = 0; i < extensions.size(); ++i)
        for (std::size_t k = 0; k < extensions[i].functions.size(); ++k) {
            QAction* action = menu.addAction(QIcon::fromTheme("format-text-italic"),
                                             QString::fromStdString(extensions[i].functions[k].title));
            const int tag = static_cast<int>(i) * 1000 + static_cast<int>(k);
            action->setData(tag);
            connect(action, &QAction::triggered, this, [this, tag] { frameExtension(tag); });
        }
}

void TimelineContextMenu::frameExtension(int tag) {
    mnemix::FramePlayer* player = host_.player();
    const auto frame = player ? player->currentFrame() : std::nullopt;
    const MnemixModeServices& services = host_.services();
    if (!frame || tag <= -1000 || !services.frameExtensions || !services.sendToExtension) return;
    const int i = tag / 1000;
    const int k = tag - i * 1000;
    // The list may have changed while the menu was open: whatever sits at
    // the place now, or nothing.
    const auto extensions = services.frameExtensions();
    if (i < 0 || i >= static_cast<int>(extensions.size())) return;
    const auto& extension = extensions[static_cast<std::size_t>(i)];
    if (k < 0 || k >= static_cast<int>(extension.functions.size())) return;
    const PositionUpdateMessage message{*frame, static_cast<double>(*frame) / 600.0};
    services.sendToExtension(extension.id, extension.functions[static_cast<std::size_t>(k)].event,
                             message.toJson());
}

void TimelineContextMenu::copyFrame() {
    mnemix::FramePlayer* player = host_.player();
    const auto image = player ? player->getImage() : std::nullopt;
    if (!image) return;
    const auto png = pngData(*image);
    if (!png) return;
    auto* data = new QMimeData();
    data->setData(QStringLiteral("image/png"), *png);
    QApplication::clipboard()->setMimeData(data);
    const MnemixModeServices& services = host_.services();
    if (services.showStatus) services.showStatus(QStringLiteral("Frame copied!"), 1.0);
}

void TimelineContextMenu::copyTimestamp() {
    mnemix::FramePlayer* player = host_.player();
    const auto frame = player ? player->currentFrame() : std::nullopt;
    if (!frame) return;
    auto* data = new QMimeData();
    // A double's usual text: the shortest digits that read back the same,
    // never an exponent, and ".0" on whole seconds.
    QString text = QString::number(static_cast<double>(*frame) / 600.0, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
}

}  // namespace tavrinox
