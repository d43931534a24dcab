#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "settings/SettingsIntegrations.h"

class QLabel;
class QVBoxLayout;

namespace tavrinox {

// One custom backend: its address fields, key, models and the fetch of
// its model list. Every field writes through at once.
class SettingsCustomAPIView : public QWidget {
    Q_OBJECT
public:
    SettingsCustomAPIView(SettingsIntegrationsContent& content, std::shared_ptr<LLMBackend> backend,
                          QWidget* parent = nullptr);

private:
    void rebuildModels();
    void refreshWarning();

    QPointer<SettingsIntegrationsContent> content_;
    std::shared_ptr<LLMBackend> backend_;
    QLabel* warning_;
    QVBoxLayout* models_;
    QWidget* modelRows_ = nullptr;
    ModelList shownModels_;
};

// The integrations page: the OpenRouter key, the custom backends, "Add
// Custom API" and the note. The registry is written whenever the page
// hides.
class SettingsIntegrationsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsIntegrationsView(SettingsIntegrationsContent& content, QWidget* parent = nullptr);
    ~SettingsIntegrationsView() override;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildBackends();

    QPointer<SettingsIntegrationsContent> content_;
    QVBoxLayout* backends_;
    QWidget* backendViews_ = nullptr;
};

}  // namespace tavrinox
