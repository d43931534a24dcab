#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/atspi/AXObserver.h"

namespace axfake {

namespace ax = platform::ax;

// An element whose attribute answers are set by the test.
class FakeElement : public ax::ElementBackend {
public:
    struct Answer {
        ax::AXErrorCode code = ax::AXErrorCode::success;
        ax::AXValue value;
    };
    QHash<QString, Answer> answers;
    std::vector<QString> actions;  // performed, in order
    std::int32_t ownerPid = 1;
    ax::AXErrorCode windowNumberCode = ax::AXErrorCode::failure;
    std::uint32_t number = 0;
    float timeout = -1;
    QString name = QStringLiteral("<fake>");

    ax::AXErrorCode copyAttributeValue(const QString& attribute, ax::AXValue& value) const override {
        auto it = answers.find(attribute);
        if (it == answers.end()) return ax::AXErrorCode::attributeUnsupported;
        value = it->value;
        return it->code;
    }
    ax::AXErrorCode performAction(const QString& action) override {
        actions.push_back(action);
        return ax::AXErrorCode::success;
    }
    ax::AXErrorCode pid(std::int32_t& pid) const override {
        pid = ownerPid;
        return ax::AXErrorCode::success;
    }
    ax::AXErrorCode windowNumber(std::uint32_t& n) const override {
        n = number;
        return windowNumberCode;
    }
    ax::AXErrorCode setMessagingTimeout(float seconds) override {
        timeout = seconds;
        return ax::AXErrorCode::success;
    }
    QString printed() const override { return name; }

    void set(const QString& attribute, ax::AXValue value) {
        answers[attribute] = Answer{ax::AXErrorCode::success, value};
    }
    void fail(const QString& attribute, ax::AXErrorCode code) { answers[attribute] = Answer{code, {}}; }
};

inline std::pair<ax::AXUIElement, std::shared_ptr<FakeElement>> makeElement() {
    auto backend = std::make_shared<FakeElement>();
    return {ax::AXUIElement(backend), backend};
}

// Records every call; `addAnswer` decides what each registration returns.
class FakeObserver : public ax::AXObserver {
public:
    std::function<ax::AXErrorCode(const QString& name)> addAnswer;
    std::function<ax::AXErrorCode(const QString& name)> removeAnswer;
    std::vector<QString> added, removed;
    int addCalls = 0;
    QHash<QString, void*> registered;
    bool source = false;
    ax::AXObserverCallback callback;

    ax::AXErrorCode addNotification(const ax::AXUIElement&, const QString& name, void* context) override {
        ++addCalls;
        auto rc = addAnswer ? addAnswer(name) : ax::AXErrorCode::success;
        if (rc == ax::AXErrorCode::success) {
            added.push_back(name);
            registered.insert(name, context);
        }
        return rc;
    }
    ax::AXErrorCode removeNotification(const ax::AXUIElement&, const QString& name) override {
        removed.push_back(name);
        if (removeAnswer) return removeAnswer(name);
        return registered.remove(name) ? ax::AXErrorCode::success
                                       : ax::AXErrorCode::notificationNotRegistered;
    }
    void addEventSource() override { source = true; }
    void removeEventSource() override { source = false; }
    bool hasEventSource() const override { return source; }

    // What the platform does when the application sends `name`.
    void post(const ax::AXUIElement& element, const QString& name) {
        if (source && registered.contains(name)) callback(*this, element, name, registered.value(name));
    }
};

class FakeAccessibility : public ax::Accessibility {
public:
    ax::AXErrorCode createCode = ax::AXErrorCode::success;
    std::function<ax::AXErrorCode(const QString&)> addAnswer;
    std::function<ax::AXErrorCode(const QString&)> removeAnswer;
    FakeObserver* lastObserver = nullptr;  // owned by the code under test
    std::shared_ptr<FakeElement> application = std::make_shared<FakeElement>();

    bool isProcessTrusted() override { return true; }
    ax::AXUIElement createApplication(std::int32_t pid) override {
        application->ownerPid = pid;
        return ax::AXUIElement(application);
    }
    ax::AXErrorCode createObserver(std::int32_t, ax::AXObserverCallback callback,
                                   std::unique_ptr<ax::AXObserver>& observer) override {
        if (createCode != ax::AXErrorCode::success) return createCode;
        auto fake = std::make_unique<FakeObserver>();
        fake->addAnswer = addAnswer;
        fake->removeAnswer = removeAnswer;
        fake->callback = std::move(callback);
        lastObserver = fake.get();
        observer = std::move(fake);
        return ax::AXErrorCode::success;
    }
};

}  // namespace axfake
