#include "SettingsIntegrationsView.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "ask/LLMRegistry.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

QLineEdit* field(const QString& placeholder, const QString& name, const std::string& text, QWidget* parent) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setPlaceholderText(placeholder);
    edit->setObjectName(name);
    return edit;
}

QLineEdit* keyField(const QString& name, const std::string& key, QWidget* parent) {
    auto* edit = field(QStringLiteral("API Key"), name, key, parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* bold(const QString& text, QWidget* parent) {
    return settingsLabel(text, 14, QFont::Bold, Qt::white, parent);
}

}  // namespace

SettingsCustomAPIView::SettingsCustomAPIView(SettingsIntegrationsContent& content,
                                             std::shared_ptr<LLMBackend> backend, QWidget* parent)
    : QWidget(parent), content_(&content), backend_(std::move(backend)) {
    setObjectName(QStringLiteral("customAPI"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(bold(QStringLiteral("Custom API"), this));
    auto* remove = settingsLinkButton(QStringLiteral("⊖"), this);
    remove->setObjectName(QStringLiteral("customAPIRemove"));
    header->addWidget(remove);
    header->addStretch(1);
    column->addLayout(header);
    connect(remove, &QAbstractButton::clicked, this, [this] {
        // Later: the list's change deletes this view.
        if (content_)
            QMetaObject::invokeMethod(
                content_,
                [c = content_, id = backend_->id()] {
                    if (c) c->removeCustomBackend(id);
                },
                Qt::QueuedConnection);
    });

    auto* fields = new QHBoxLayout;
    const auto bind = [&](const QString& placeholder, const char* name, const std::string& value,
                          std::function<void(LLMBackend&, const QString&)> set) {
        auto* edit = field(placeholder, QString::fromUtf8(name), value, this);
        fields->addWidget(edit);
        connect(edit, &QLineEdit::textEdited, this, [this, set = std::move(set)](const QString& text) {
            set(*backend_, text);
            refreshWarning();
            if (content_) content_->registry().announceEdit();
        });
        return edit;
    };
    bind(QStringLiteral("Name"), "customAPIName", backend_->name(),
         [](LLMBackend& b, const QString& t) { b.setName(t.toStdString()); });
    bind(QStringLiteral("Scheme"), "customAPIScheme", backend_->scheme(),
         [](LLMBackend& b, const QString& t) { b.setScheme(t.toStdString()); });
    bind(QStringLiteral("Host"), "customAPIHost", backend_->host(),
         [](LLMBackend& b, const QString& t) { b.setHost(t.toStdString()); });
    bind(QStringLiteral("Path"), "customAPIPath", backend_->path(),
         [](LLMBackend& b, const QString& t) { b.setPath(t.toStdString()); });
    bind(QStringLiteral("Port"), "customAPIPort", std::to_string(backend_->port()),
         [](LLMBackend& b, const QString& t) {
             bool ok = false;
             const int port = t.toInt(&ok);
             if (ok) b.setPort(port);
         });
    column->addLayout(fields);
    auto* key = keyField(QStringLiteral("customAPIKey"), backend_->key(), this);
    column->addWidget(key);
    connect(key, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (content_) content_->setKey(*backend_, text.toStdString());
        refreshWarning();
    });
    warning_ = settingsLabel(
        QStringLiteral(
            "This address is not on this computer and not encrypted: the API key travels in the clear."),
        12, QFont::Normal, QColor(255, 159, 10), this);
    warning_->setObjectName(QStringLiteral("customAPIWarning"));
    warning_->setWordWrap(true);
    column->addWidget(warning_);

    auto* modelsHeader = new QHBoxLayout;
    modelsHeader->setContentsMargins(24, 0, 0, 0);
    modelsHeader->addWidget(
        settingsLabel(QStringLiteral("Supported Models:"), 14, QFont::Normal, settingsRowTextColor(), this));
    auto* fetch = settingsLinkButton(QStringLiteral("Get models from server"), this);
    fetch->setObjectName(QStringLiteral("customAPIFetch"));
    modelsHeader->addWidget(fetch);
    modelsHeader->addStretch(1);
    column->addLayout(modelsHeader);
    connect(fetch, &QAbstractButton::clicked, this, [this] {
        if (content_) content_->fetchModels(backend_);
    });
    models_ = new QVBoxLayout;
    models_->setContentsMargins(24, 0, 0, 0);
    column->addLayout(models_);
    auto* add = settingsLinkButton(QStringLiteral("+ Add Model"), this);
    add->setObjectName(QStringLiteral("customAPIAddModel"));
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(24, 0, 0, 0);
    addRow->addWidget(add);
    addRow->addStretch(1);
    column->addLayout(addRow);
    connect(add, &QAbstractButton::clicked, this,
            [this] { SettingsIntegrationsContent::addModel(*backend_); });
    connect(backend_.get(), &LLMBackend::changed, this, [this] {
        if (backend_->supportedModels() != shownModels_) rebuildModels();
    });
    rebuildModels();
    refreshWarning();
}

void SettingsCustomAPIView::refreshWarning() {
    warning_->setVisible(SettingsIntegrationsContent::sendsKeyInTheClear(*backend_));
}

void SettingsCustomAPIView::rebuildModels() {
    if (modelRows_) {
        models_->removeWidget(modelRows_);
        modelRows_->hide();
        modelRows_->deleteLater();
    }
    modelRows_ = new QWidget(this);
    auto* rows = new QVBoxLayout(modelRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    shownModels_ = backend_->supportedModels();
    for (const auto& model : shownModels_) {
        auto* row = new QWidget(modelRows_);
        row->setObjectName(QStringLiteral("customAPIModel"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* display = field(QStringLiteral("Display Name"), QStringLiteral("customAPIModelDisplayName"),
                              model->displayName(), row);
        auto* api = field(QStringLiteral("API Model Name"), QStringLiteral("customAPIModelApiName"),
                          model->apiName(), row);
        auto* remove = settingsLinkButton(QStringLiteral("⊖"), row);
        remove->setObjectName(QStringLiteral("customAPIModelRemove"));
        line->addWidget(display);
        line->addWidget(api);
        line->addWidget(remove);
        std::weak_ptr<LLMModelNew> weak = model;
        connect(display, &QLineEdit::textEdited, row, [this, weak](const QString& t) {
            if (auto m = weak.lock()) m->setDisplayName(t.toStdString());
            if (content_) content_->registry().announceEdit();
        });
        connect(api, &QLineEdit::textEdited, row, [this, weak](const QString& t) {
            if (auto m = weak.lock()) m->setApiName(t.toStdString());
            if (content_) content_->registry().announceEdit();
        });
        connect(remove, &QAbstractButton::clicked, this, [this, weak] {
            auto m = weak.lock();
            if (!m) return;
            QMetaObject::invokeMethod(
                this, [backend = backend_, m] { SettingsIntegrationsContent::removeModel(*backend, *m); },
                Qt::QueuedConnection);
        });
        rows->addWidget(row);
    }
    models_->addWidget(modelRows_);
    modelRows_->show();
}

SettingsIntegrationsView::SettingsIntegrationsView(SettingsIntegrationsContent& content, QWidget* parent)
    : QWidget(parent), content_(&content) {
    setStyleSheet(
        QStringLiteral("QLineEdit { background: rgb(71, 71, 82); color: white; border: none; border-radius: "
                       "7px; padding: 6px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(bold(QStringLiteral("API Keys"), this));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto& registry = content.registry();
    column->addWidget(settingsLabel(QStringLiteral("OpenRouter"), 14, QFont::DemiBold, Qt::white, this));
    auto* openRouter = keyField(QStringLiteral("openRouterKey"), registry.openRouterBackend()->key(), this);
    column->addWidget(openRouter);
    connect(openRouter, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (content_) content_->setKey(*content_->registry().openRouterBackend(), text.toStdString());
    });
    backends_ = new QVBoxLayout;
    column->addLayout(backends_);
    auto* add = settingsGradientButton(QStringLiteral("+  Add Custom API"), {150, 32}, this);
    add->setObjectName(QStringLiteral("integrationsAdd"));
    column->addWidget(add, 0, Qt::AlignLeft);
    connect(add, &QAbstractButton::clicked, this, [this] {
        if (content_) content_->addCustomBackend();
    });
    column->addWidget(
        settingsLabel(QStringLiteral("Custom AI backends must follow the OpenAI Responses API specification"),
                      12, QFont::Normal, QColor(120, 120, 128), this));
    connect(&registry, &LLMRegistry::changed, this, [this] { rebuildBackends(); });
    rebuildBackends();
}

void SettingsIntegrationsView::rebuildBackends() {
    if (!content_) return;
    if (backendViews_) {
        backends_->removeWidget(backendViews_);
        backendViews_->hide();
        backendViews_->deleteLater();
    }
    backendViews_ = new QWidget(this);
    auto* column = new QVBoxLayout(backendViews_);
    column->setContentsMargins(0, 0, 0, 0);
    for (const auto& backend : content_->registry().customBackends())
        column->addWidget(new SettingsCustomAPIView(*content_, backend, backendViews_));
    backends_->addWidget(backendViews_);
    backendViews_->show();
}

SettingsIntegrationsView::~SettingsIntegrationsView() {
    // Another group's page replaces this one without hiding it first.
    if (content_) content_->saveRegistry();
}

void SettingsIntegrationsView::hideEvent(QHideEvent* event) {
    if (content_) content_->saveRegistry();
    QWidget::hideEvent(event);
}

}  // namespace tavrinox
