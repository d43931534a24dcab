#include "extensions/windows/ExtensionWindowMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPointer>

#include "calls/CallExport.h"
#include "calls/CallTexts.h"
#include "calls/ExtensionCallInfo.h"
#include "calls/core/CallRecordings.h"
#include "extensions/windows/ExtensionWindow.h"
#include "extensions/windows/ExtensionWindows.h"
#include "ui/ImageHelpers.h"
#include "ui/WindowHelpers.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

QIcon menuSymbol(const char* name) {
    return extensionSymbol(name, 12);
}

const char* const alwaysOnTopTitle = "Always on Top";

void toggleAlwaysOnTop(ExtensionWindows& windows, std::int64_t id, QAction& item) {
    const auto* info = windows.info(id);
    if (!info || !info->tag) return;
    ExtensionWindow& window = *info->window;
    const int base = windows.baseLevel();
    const bool onTop = windowLevel(&window) == base;
    item.setIcon(menuSymbol(onTop ? "checkmark.square" : "square"));
    auto stored = windows.services().alwaysOnTopWindows();
    stored[info->extensionId + ":" + *info->tag] = onTop;
    windows.services().setAlwaysOnTopWindows(stored);
    windows.setLevel(window, base + (onTop ? 1 : 0));
    windows.placeOnTop(window, onTop);
}

void sendCallFunction(ExtensionWindows& windows, std::int64_t id, const std::string& event) {
    const auto* info = windows.info(id);
    const auto& s = windows.services();
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (!info || !call) return;
    const auto at = s.callDetailsDate ? s.callDetailsDate() : std::nullopt;
    const double offset = callOffset(call->startDate, call->duration(), at);
    windows.owners().publishEvent(info->extensionId, event, json(ExtensionCallInfo::forCall(*call, offset)));
}

void sendFrameFunction(ExtensionWindows& windows, std::int64_t id, const std::string& event) {
    const auto* info = windows.info(id);
    const auto& s = windows.services();
    const auto frame = s.currentFrameTime ? s.currentFrameTime() : std::nullopt;
    if (!info || !frame) return;
    windows.owners().publishEvent(
        info->extensionId, event,
        json{{"position", *frame}, {"timestamp", static_cast<double>(*frame) / 600.0}});
}

void shareCall(ExtensionWindows& windows) {
    const auto& s = windows.services();
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (!call) return;
    shareCallCopyingLink(*call, s.shareCall, s.showStatus);
}

void exportCurrentCall(ExtensionWindows& windows, QWidget* parent) {
    const auto& s = windows.services();
    const auto chosen = s.chooseExportFolder ? s.chooseExportFolder(parent) : std::nullopt;
    std::error_code ec;
    if (!chosen || !std::filesystem::is_directory(*chosen, ec)) return;
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (!call) return;
    const auto phrases = s.transcript ? s.transcript(call->id) : std::nullopt;
    if (!phrases) return;
    // The transcript with times also goes to the clipboard, as when copied.
    QApplication::clipboard()->setText(copyTranscript(*phrases, true));
    const auto result = exportCall(*chosen, *call, mnemix::CallRecordings(s.recordingsFolder()), *phrases);
    for (const auto& error : result.errors) std::printf("Call export: %s\n", error.c_str());
    if (s.openFolder) s.openFolder(callExportFolder(*chosen, call->id));
}

void removeCurrentCall(ExtensionWindows& windows, QWidget* parent) {
    const auto& s = windows.services();
    if (!s.confirmRemove || !s.confirmRemove(parent)) return;
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (call && s.deleteCall) s.deleteCall(*call);
}

void revealCurrentCall(ExtensionWindows& windows) {
    const auto& s = windows.services();
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (call && s.openFolder) s.openFolder(mnemix::CallRecordings(s.recordingsFolder()).folder(call->id));
}

void addCallMenuItems(QMenu& menu, ExtensionWindows& windows, QWidget* parent) {
    const auto& s = windows.services();
    const auto call = s.currentCall ? s.currentCall() : std::nullopt;
    if (!call || !s.transcript || !s.transcript(call->id)) return;
    if (!menu.actions().isEmpty()) menu.addSeparator();
    QPointer<QWidget> owner(parent);
    menu.addAction(menuSymbol("bubble"), QStringLiteral("Open Ask..."), [&windows] {
        const auto& services = windows.services();
        if (services.currentCall && services.currentCall() && services.openAsk) services.openAsk();
    });
    menu.addSeparator();
    QMenu* share = menu.addMenu(menuSymbol("square.and.arrow.up"), QStringLiteral("Share Call"));
    share->addAction(menuSymbol("document.on.document"), QStringLiteral("Copy Link"),
                     [&windows] { shareCall(windows); });
    // No sharing services on this desktop: nothing between the separators.
    share->addSeparator();
    share->addAction(QStringLiteral("Save As…"), [&windows, owner] { exportCurrentCall(windows, owner); });
    QAction* remove = menu.addAction(menuSymbol("trash"), QStringLiteral("Remove Call"));
    auto* alternate = new AlternateItem(menu, *remove, QStringLiteral("Reveal in File Manager"),
                                        [&windows] { revealCurrentCall(windows); });
    QObject::connect(remove, &QAction::triggered, &menu, [&windows, owner, alternate] {
        if (!alternate->showsAlternate()) removeCurrentCall(windows, owner);
    });
}

}  // namespace

AlternateItem::AlternateItem(QMenu& menu, QAction& item, QString alternateText,
                             std::function<void()> alternate)
    : QObject(&menu),
      item_(item),
      text_(item.text()),
      alternateText_(std::move(alternateText)),
      alternateAction_(std::move(alternate)) {
    menu.installEventFilter(this);
    connect(&item, &QAction::triggered, this, [this] {
        if (alternate_) alternateAction_();
    });
    connect(&menu, &QMenu::aboutToShow, this,
            [this] { show(QApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier)); });
}

void AlternateItem::show(bool alternate) {
    alternate_ = alternate;
    item_.setText(alternate ? alternateText_ : text_);
    item_.setIcon(menuSymbol(alternate ? "folder" : "trash"));
}

bool AlternateItem::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt) show(event->type() == QEvent::KeyPress);
    }
    return false;
}

QMenu* buildWindowMenu(ExtensionWindows& windows, std::int64_t windowID) {
    auto* menu = new QMenu();
    const auto& s = windows.services();
    const auto* info = windows.info(windowID);
    const auto extension = info ? windows.owners().windowExtension(info->extensionId) : std::nullopt;
    const auto callUI = s.callUIExtension ? s.callUIExtension() : std::nullopt;
    QWidget* window = info ? info->window.data() : nullptr;
    if (info && extension) {
        if (info->tag) {
            QAction* onTop = menu->addAction(QString::fromUtf8(alwaysOnTopTitle));
            onTop->setIcon(
                menuSymbol(windowLevel(info->window) == windows.baseLevel() ? "square" : "checkmark.square"));
            QObject::connect(onTop, &QAction::triggered, menu,
                             [&windows, windowID, onTop] { toggleAlwaysOnTop(windows, windowID, *onTop); });
        }
        using Capability = Extension::Capability;
        using Send = void (*)(ExtensionWindows&, std::int64_t, const std::string&);
        const Send standalone = [](ExtensionWindows& w, std::int64_t id, const std::string& event) {
            if (const auto* found = w.info(id)) w.owners().publishEvent(found->extensionId, event);
        };
        const struct {
            Capability capability;
            const char* symbol;
            Send send;
        } rows[] = {{Capability::settings, "gear", standalone},
                    {Capability::standalone, "macwindow", standalone},
                    {Capability::call, "waveform", sendCallFunction},
                    {Capability::frame, "photo", sendFrameFunction}};
        for (const auto& row : rows) {
            const auto it = extension->capabilities.find(row.capability);
            if (it == extension->capabilities.end()) continue;
            for (const auto& function : it->second) {
                QAction* item =
                    menu->addAction(menuSymbol(row.symbol), QString::fromStdString(function.title));
                item->setData(QString::fromStdString(function.event));
                QObject::connect(item, &QAction::triggered, menu,
                                 [&windows, windowID, send = row.send, item] {
                                     send(windows, windowID, item->data().toString().toStdString());
                                 });
            }
        }
        const auto branch = s.gitBranch ? s.gitBranch() : std::nullopt;
        if (callUI == extension->id && branch != std::optional<std::string>("release")) {
            if (!menu->actions().isEmpty()) menu->addSeparator();
            menu->addAction(menuSymbol("apple.logo"), QStringLiteral("Show native UI"), [&windows, windowID] {
                const auto* found = windows.info(windowID);
                if (!found) return;
                if (windows.services().showNativeCallUI) windows.services().showNativeCallUI();
                found->window->closeNow();
            });
        }
    }
    info = windows.info(windowID);
    if (info && callUI == info->extensionId && info->tag == std::optional<std::string>("main"))
        addCallMenuItems(*menu, windows, window);
    return menu;
}

}  // namespace tavrinox::extensions
