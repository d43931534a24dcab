#include "extensions/windows/ExtensionWindows.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <utility>

#include "calls/core/CallRecordings.h"
#include "common/JSONCoding.h"
#include "extensions/WebWindowsCoding.h"
#include "extensions/windows/ExtensionWindow.h"
#include "extensions/windows/ExtensionWindowMenu.h"
#include "platform/x11/SharedOpenGLContext.h"
#include "ui/WebEngineIdle.h"
#include "ui/WindowHelpers.h"

using nlohmann::json;

namespace tavrinox::extensions {

namespace {

void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Serves "ext://call.audio?id=N": the call's audio, streamed from the file.
// Whatever it does not serve fails at once, so a page never hangs on it.
class CallAudioScheme : public QWebEngineUrlSchemeHandler {
public:
    CallAudioScheme(ExtensionWindows& windows, std::string extensionID, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), windows_(&windows), extensionID_(std::move(extensionID)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        // A page that outlived the windows' service gets nothing.
        const auto file = windows_ ? fileFor(job->requestUrl()) : std::nullopt;
        if (!file || !windows_->mayReadCalls(extensionID_))
            return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto* device = new QFile(QString::fromStdString(file->string()), job);
        if (!device->open(QIODevice::ReadOnly)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        job->reply(mimeType(*file), device);
    }

private:
    std::optional<std::filesystem::path> fileFor(const QUrl& url) const {
        if (url.host() != QLatin1String("call.audio")) return std::nullopt;
        const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("id"));
        static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
        if (!decimal.match(id).hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong callId = id.toLongLong(&ok);
        if (!ok || !windows_->services().recordingsFolder) return std::nullopt;
        return mnemix::CallRecordings(windows_->services().recordingsFolder()).getAudioPath(callId);
    }
    static QByteArray mimeType(const std::filesystem::path& file) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string()),
                                                               QMimeDatabase::MatchExtension);
        // The desktop's database has no entry for Core Audio files.
        if (type.isDefault() && file.extension() == ".caf") return "audio/x-caf";
        return type.name().toUtf8();
    }

    QPointer<ExtensionWindows> windows_;
    std::string extensionID_;
};

std::string frameKey(const std::string& extensionID, const HTMLMessage& message) {
    return "NSWindow Frame Ext:" + extensionID + ":" + std::to_string(message.width.value_or(0)) + ":" +
           std::to_string(message.height.value_or(0));
}

}  // namespace

void registerExtensionScheme() {
    QWebEngineUrlScheme scheme("ext");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Pages load their HTML as data: addresses; fetch() needs CORS for them.
    QWebEngineUrlScheme::Flags flags = QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                                       QWebEngineUrlScheme::LocalAccessAllowed;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    flags |= QWebEngineUrlScheme::FetchApiAllowed;
#endif
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
}

ExtensionWindows::ExtensionWindows(ExtensionWindowOwners& owners, ExtensionWindowServices services,
                                   QObject* parent)
    : ExtensionWindowHost(parent), owners_(owners), services_(withAppServices(std::move(services))) {}

ExtensionWindows::~ExtensionWindows() {
    for (auto& window : made_) delete window.data();
    // The engine lets a profile go only after its pages are gone, which it
    // finishes on the next turn of the event loop.
    for (auto& [id, profile] : profiles_)
        if (profile) profile->deleteLater();
}

QWebEngineProfile* ExtensionWindows::profileFor(const std::string& extensionID) {
    auto& profile = profiles_[extensionID];
    if (!profile) {
        platform::makeSharedOpenGLContext();
        // Off the record: nothing of a page is kept on disk, and no other
        // extension shares its storage.
        profile = new QWebEngineProfile();
        profile->installUrlSchemeHandler("ext", new CallAudioScheme(*this, extensionID, profile));
        WebEngineIdle::shared().deleteWhenIdle(*profile);
    }
    return profile;
}

const ExtensionWindows::WindowInfo* ExtensionWindows::info(std::int64_t windowID) const {
    const auto it = windows_.find(windowID);
    return it == windows_.end() || !it->second.window ? nullptr : &it->second;
}

int ExtensionWindows::baseLevel() const {
    if (QWidget* timeline = services_.timelineWindow()) return windowLevel(timeline);
    const auto elsewhere = services_.timelineElsewhere ? services_.timelineElsewhere() : std::nullopt;
    return elsewhere ? elsewhere->level : WindowLevel::normal;
}

QWindow* ExtensionWindows::timelineHandle() const {
    if (QWidget* timeline = services_.timelineWindow()) {
        timeline->winId();
        return timeline->windowHandle();
    }
    const auto elsewhere = services_.timelineElsewhere ? services_.timelineElsewhere() : std::nullopt;
    if (!elsewhere || !elsewhere->window) return nullptr;
    if (!foreignTimeline_ || foreignTimeline_->winId() != static_cast<WId>(elsewhere->window))
        foreignTimeline_.reset(QWindow::fromWinId(static_cast<WId>(elsewhere->window)));
    return foreignTimeline_.get();
}

void ExtensionWindows::setLevel(ExtensionWindow& window, int level) const {
    // The extension holds the window's number: a level changes the window
    // manager's hint on the same X window instead of making a new one.
    if (QWindow* handle = window.windowHandle()) {
        Qt::WindowFlags flags = window.windowFlags();
        flags.setFlag(Qt::WindowStaysOnTopHint, level > WindowLevel::normal);
        window.overrideWindowFlags(flags);
        handle->setFlags(flags);
    }
    setWindowLevel(&window, level);
}

void ExtensionWindows::placeOnTop(ExtensionWindow& window, bool onTop) const {
    window.winId();
    QWindow* timeline = onTop ? nullptr : timelineHandle();
    window.windowHandle()->setTransientParent(timeline);
    if (timeline && window.isVisible()) window.raise();
}

bool ExtensionWindows::mayReadCalls(const std::string& extensionID) const {
    if (services_.callUIExtension && services_.callUIExtension() == extensionID) return true;
    const auto extension = owners_.windowExtension(extensionID);
    if (!extension) return false;
    const auto it = extension->capabilities.find(Extension::Capability::call);
    return it != extension->capabilities.end() && !it->second.empty();
}

std::int64_t ExtensionWindows::render(const HTMLMessage& message, const std::string& extensionID) {
    ExtensionWindow* window = nullptr;
    if (message.windowID) {
        const WindowInfo* found = info(*message.windowID);
        const std::string notFound = "Window " + std::to_string(*message.windowID) + " not found";
        if (found && found->extensionId == extensionID) {
            printLine("Rendering HTML in existing window");
            window = found->window;
        } else if (found || !message.reopen.value_or(false)) {
            printLine("Specified Window ID not found");
            throw ExtensionError::notFound(notFound);
        }
    }
    const bool existing = window != nullptr;
    bool onTop = false;
    if (!existing) {
        printLine("Rendering HTML in new window");
        const auto extension = owners_.windowExtension(extensionID);
        window =
            new ExtensionWindow(*this, profileFor(extensionID), extension ? extension->name : extensionID);
        WebEngineIdle::shared().track(*window);
        if (message.windowTag) {
            const auto stored = services_.alwaysOnTopWindows();
            const auto it = stored.find(extensionID + ":" + *message.windowTag);
            onTop = it != stored.end() ? it->second : message.alwaysOnTop.value_or(false);
        } else {
            onTop = message.alwaysOnTop.value_or(true);
        }
        setLevel(*window, baseLevel() + (onTop ? 1 : 0));
        attachSavedLevel(window, WindowLevel::normal + (onTop ? 1 : 0));
    }
    const std::int64_t number = window->number();
    const WindowInfo* previous = existing ? info(number) : nullptr;

    std::map<std::string, bool> configuration;
    if (message.backEnabled) configuration["BackButton"] = *message.backEnabled;
    if (message.prevEnabled) configuration["PrevButton"] = *message.prevEnabled;
    if (message.nextEnabled) configuration["NextButton"] = *message.nextEnabled;
    if (configuration.empty() && !message.html && previous) configuration = previous->configuration;
    std::optional<std::string> tag = message.windowTag;
    if (!tag && previous) tag = previous->tag;
    windows_[number] = WindowInfo{window, extensionID, configuration, tag};

    if (message.html) window->loadHTML(QString::fromStdString(*message.html));
    if (message.userScript) {
        const QString script = QString::fromStdString(*message.userScript);
        if (existing) {
            window->page()->runJavaScript(script);
        } else {
            QWebEngineScript user;
            user.setName(QStringLiteral("extension-user-script"));
            user.setSourceCode(script);
            user.setInjectionPoint(QWebEngineScript::DocumentReady);
            user.setWorldId(QWebEngineScript::MainWorld);
            user.setRunsOnSubFrames(true);
            window->page()->scripts().insert(user);
        }
    }
    if (message.title)
        window->setTitleText(QString::fromStdString(*message.title));
    else if (!existing)
        window->setTitleText(QString());

    if (existing) {
        window->updateButtons(configuration);
        if (!window->isVisible()) {
            window->show();
            window->raise();
            window->activateWindow();
        }
        return number;
    }

    placeOnTop(*window, onTop);
    window->buildToolbar(configuration, buildWindowMenu(*this, number));
    const std::string key = frameKey(extensionID, message);
    window->setProperty("pilvarFrameKey", QString::fromStdString(key));
    const auto saved = services_.savedFrame(key);
    if (!saved || !window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)))) {
        window->resize(
            static_cast<int>(message.width.value_or(400)),
            static_cast<int>(message.height.value_or(600)) + window->menuButton()->sizeHint().height());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    services_.dockRetain([shown = QPointer<ExtensionWindow>(window)] {
        if (!shown) return;
        shown->show();
        shown->raise();
        shown->activateWindow();
    });
    return number;
}

void ExtensionWindows::close(std::int64_t windowID, const std::string& extensionID) {
    const WindowInfo* found = info(windowID);
    if (!found) throw ExtensionError::notFound("Window ID not found");
    if (found->extensionId != extensionID) throw ExtensionError(ExtensionError::Kind::notPermitted);
    found->window->closeNow();
    windows_.erase(windowID);
}

void ExtensionWindows::render(const HTMLMessage& message, const std::string& extensionID, Rendered done) {
    try {
        done(render(message, extensionID));
    } catch (const ExtensionError& error) {
        done(error);
    }
}

void ExtensionWindows::close(std::int64_t windowID, const std::string& extensionID, Closed done) {
    try {
        close(windowID, extensionID);
        done(std::nullopt);
    } catch (const ExtensionError& error) {
        done(error);
    }
}

void ExtensionWindows::closeWindows(const std::string& extensionID) {
    std::vector<QPointer<ExtensionWindow>> owned;
    for (const auto& [number, info] : windows_)
        if (info.extensionId == extensionID && info.window) owned.push_back(info.window);
    for (const auto& window : owned)
        if (window) window->closeNow();
}

void ExtensionWindows::publishWindowEvent(std::int64_t windowID, const std::string& event) {
    const WindowInfo* found = info(windowID);
    if (!found) return;
    owners_.publishEvent(found->extensionId, event, windowEventData(windowID, found->tag));
}

void ExtensionWindows::pageMessage(std::int64_t windowID, const QVariant& body) {
    const WindowInfo* found = info(windowID);
    const int type = body.typeId();
    const bool container = type == QMetaType::QVariantMap || type == QMetaType::QVariantList ||
                           type == QMetaType::QJsonObject || type == QMetaType::QJsonArray;
    const QJsonValue value = QJsonValue::fromVariant(body);
    if (!found || !container) {
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        std::printf("Invalid JSON object received from event: %s\n",
                    text.mid(1, text.size() - 2).constData());
        std::fflush(stdout);
        return;
    }
    const QByteArray bytes = value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A page may nest deeper than the bus carries.
    json event = mnemix::parseBoundedJSONOrDiscarded(std::string_view(bytes.constData(), bytes.size()));
    if (event.is_discarded()) {
        std::printf("Invalid JSON object received from event: nests too deep\n");
        std::fflush(stdout);
        return;
    }
    owners_.publishEvent(found->extensionId, "jsEventFired", event);
}

void ExtensionWindows::windowShouldClose(std::int64_t windowID) {
    const WindowInfo* found = info(windowID);
    if (!found || found->tag != std::optional<std::string>("main")) return;
    if (services_.callUIExtension() == found->extensionId) services_.toggleCallDetails();
}

void ExtensionWindows::windowWillClose(std::int64_t windowID) {
    const auto it = windows_.find(windowID);
    if (it == windows_.end()) return;
    if (it->second.window) {
        ExtensionWindow* window = it->second.window;
        const QString key = window->property("pilvarFrameKey").toString();
        if (!key.isEmpty())
            services_.saveFrame(key.toStdString(), window->saveGeometry().toBase64().toStdString());
        window->deleteLater();
    }
    publishWindowEvent(windowID, "windowWillClose");
    windows_.erase(it);
    services_.dockRelease();
}

}  // namespace tavrinox::extensions
