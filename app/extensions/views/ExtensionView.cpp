#include "extensions/views/ExtensionView.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "ask/LLMRegistry.h"
#include "extensions/Extension.h"
#include "extensions/ExtensionManager.h"
#include "extensions/views/ExtensionPublishView.h"
#include "ui/TextFields.h"

namespace fs = std::filesystem;

namespace tavrinox::extensions {

namespace extensionpage {

QString pageText(const std::string& text) {
    return QString::fromStdString(text);
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    QFont font = button->font();
    font.setUnderline(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* prominent(const QString& text, QWidget* parent, const char* objectName) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setContentsMargins(6, 3, 6, 3);
    return button;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

}  // namespace extensionpage

using namespace extensionpage;

QString displayTitle(const PlaygroundModel& script) {
    const QString title = pageText(extensionWorkflows().title(script)).trimmed();
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

ExtensionView::ExtensionView(std::shared_ptr<Extension> extension, ExtensionsWindowServices services,
                             QWidget* parent)
    : QWidget(parent), extension_(std::move(extension)), services_(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    if (services_.library)
        // Read-only until the library answers.
        services_.library->isOwnedByUser(extension_->id())
            .then(mnemix::executors::main, [self = QPointer<ExtensionView>(this)](bool owned) {
                if (!self) return;
                self->owned_ = owned;
                self->rebuild();
            });
    rebuild();
    connect(extension_.get(), &Extension::enabledChanged, this, [this] { rebuild(); });
}

ExtensionView::~ExtensionView() {
    saveScripts();
}

void ExtensionView::rebuild() {
    if (page_) {
        // Maybe in the middle of its own button's click: it goes later.
        stack_->removeWidget(page_);
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    page_ = new QWidget;
    auto* column = new QVBoxLayout(page_);
    const bool owned = owned_.value_or(false);
    auto& ex = *extension_;

    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch();
    auto* exportButton = new QToolButton(page_);
    exportButton->setObjectName("export");
    exportButton->setIcon(
        QIcon::fromTheme("document-send", style()->standardIcon(QStyle::SP_DialogSaveButton)));
    exportButton->setToolTip("Export");
    connect(exportButton, &QToolButton::clicked, this, &ExtensionView::exportExtension);
    toolbar->addWidget(exportButton);
    // Only publishing needs the library of a cloud account.
    if (owned && services_.library && services_.library->isSetUp()) {
        auto* publish = new QToolButton(page_);
        publish->setObjectName("publish");
        publish->setText("Publish");
        publish->setIcon(QIcon::fromTheme("network-server", style()->standardIcon(QStyle::SP_ArrowUp)));
        publish->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(publish, &QToolButton::clicked, this, [this] {
            ExtensionPublishView sheet(extension_, *services_.library, this);
            sheet.exec();
        });
        toolbar->addWidget(publish);
    }
    column->addLayout(toolbar);

    if (const auto& error = ex.scriptsError()) {
        auto* warning = new QLabel(pageText(*error), page_);
        warning->setObjectName("scriptsError");
        warning->setWordWrap(true);
        warning->setTextInteractionFlags(Qt::TextSelectableByMouse);
        warning->setStyleSheet("color: red;");
        column->addWidget(warning);
    }

    auto* header = new QHBoxLayout;
    if (owned) {
        auto* name = new QLineEdit(pageText(ex.name()), page_);
        name->setObjectName("name");
        name->setPlaceholderText("Name");
        name->setFixedWidth(250);
        QFont font = name->font();
        font.setPointSizeF(font.pointSizeF() * 1.25);
        font.setWeight(QFont::DemiBold);
        name->setFont(font);
        connect(name, &QLineEdit::textEdited, this,
                [this](const QString& t) { extension_->setName(t.toStdString()); });
        header->addWidget(name);
        header->addSpacing(8);
        header->addWidget(new QLabel("v", page_));
        auto* version = new QLineEdit(pageText(ex.version()), page_);
        version->setObjectName("version");
        version->setPlaceholderText("Version");
        version->setFixedWidth(60);
        connect(version, &QLineEdit::textEdited, this,
                [this](const QString& t) { extension_->setVersion(t.toStdString()); });
        header->addWidget(version);
    } else {
        auto* name = boldLabel(pageText(ex.name()), page_, 1.25);
        name->setObjectName("name");
        header->addWidget(name);
        auto* version = new QLabel("v" + pageText(ex.version()), page_);
        version->setObjectName("version");
        version->setEnabled(false);
        header->addWidget(version);
    }
    auto* finder = linkButton("Show in File Manager", page_);
    finder->setObjectName("showInFinder");
    connect(finder, &QPushButton::clicked, this,
            [this] { services_.openExternally(QUrl::fromLocalFile(pageText(extension_->url().string()))); });
    header->addWidget(finder);
    header->addStretch();
    column->addLayout(header);

    if (owned) {
        auto* description = new QPlainTextEdit(pageText(ex.description()), page_);
        description->setObjectName("description");
        description->setFixedSize(450, 80);
        connect(description, &QPlainTextEdit::textChanged, this, [this, description] {
            extension_->setDescription(description->toPlainText().toStdString());
        });
        column->addWidget(description);
    } else {
        auto* description = new QLabel(pageText(ex.description()), page_);
        description->setObjectName("description");
        description->setWordWrap(true);
        column->addWidget(description);
    }
    column->addSpacing(5);

    if (ex.hasPython()) {
        auto* controls = new QHBoxLayout;
        auto* toggle = prominent(ex.enabled() ? "Disable" : "Enable", page_, "enable");
        connect(toggle, &QPushButton::clicked, this,
                [this] { extension_->setEnabled(!extension_->enabled()); });
        controls->addWidget(toggle);
        controls->addStretch();
        const auto first = [&ex](Extension::Capability capability) -> std::optional<Extension::Function> {
            const auto found = ex.capabilities().find(capability);
            if (found == ex.capabilities().end() || found->second.empty()) return std::nullopt;
            return found->second.front();
        };
        const auto launch = [this](const Extension::Function& function) {
            if (services_.manager) services_.manager->publishEvent(extension_->id(), function.event);
        };
        if (ex.enabled()) {
            if (auto function = first(Extension::Capability::standalone)) {
                auto* button = prominent("Launch", page_, "launch");
                connect(button, &QPushButton::clicked, this, [launch, f = *function] { launch(f); });
                controls->addWidget(button);
            }
            if (auto function = first(Extension::Capability::settings)) {
                auto* button = prominent({}, page_, "settings");
                button->setIcon(QIcon::fromTheme("preferences-system",
                                                 style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
                button->setToolTip(pageText(function->title));
                connect(button, &QPushButton::clicked, this, [launch, f = *function] { launch(f); });
                controls->addWidget(button);
            }
        }
        column->addLayout(controls);
        column->addWidget(divider(page_));
        auto* logsRow = new QHBoxLayout;
        logsRow->addWidget(boldLabel("Extension Logs:", page_));
        logsRow->addStretch();
        auto* clear = linkButton("Clear", page_);
        clear->setObjectName("clearLogs");
        connect(clear, &QPushButton::clicked, this, [this] { extension_->clearLogs(); });
        logsRow->addWidget(clear);
        column->addLayout(logsRow);
    } else {
        auto* add = prominent("+ Add Python Script", page_, "addPython");
        connect(add, &QPushButton::clicked, this, [this] {
            try {
                extension_->addPythonScript();
            } catch (const std::exception& e) {
                std::cout << e.what() << std::endl;
            }
            rebuild();
        });
        column->addWidget(add, 0, Qt::AlignLeft);
        auto* explanation = new QLabel(
            "Adding a Python script allows your extension to run persistently in the background. You can "
            "execute "
            "any arbitrary code to enable advanced capabilities.",
            page_);
        explanation->setWordWrap(true);
        explanation->setContentsMargins(0, 4, 0, 4);
        column->addWidget(explanation);
    }

    auto* scroll = new QScrollArea(page_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* list = new QVBoxLayout(body);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    if (ex.hasPython()) {
        auto* logs = new ResizeableTextView(ex.logs(), 225, 225, body);
        logs->setObjectName("logs");
        connect(extension_.get(), &Extension::logsChanged, logs,
                [this, logs] { logs->setText(extension_->logs()); });
        list->addWidget(logs);
    }
    list->addWidget(divider(body));
    auto* workflowsRow = new QHBoxLayout;
    workflowsRow->addWidget(boldLabel("Embedded Workflows:", body));
    workflowsRow->addStretch();
    auto* addWorkflow = new QPushButton("+ Add Workflow", body);
    addWorkflow->setObjectName("addWorkflow");
    connect(addWorkflow, &QPushButton::clicked, this, [this] {
        auto scripts = extension_->scripts();
        scripts.push_back(extensionWorkflows().make({}));
        extension_->setScripts(std::move(scripts));
        rebuild();
    });
    workflowsRow->addWidget(addWorkflow);
    list->addLayout(workflowsRow);
    for (const auto& script : ex.scripts()) {
        auto* row = new QPushButton(body);
        row->setObjectName("workflow");
        row->setFlat(true);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->addWidget(new QLabel(displayTitle(*script), row));
        rowLayout->addStretch();
        auto* id = new QLabel(extensionWorkflows().id(*script).toString(QUuid::WithoutBraces).toUpper(), row);
        id->setEnabled(false);
        rowLayout->addWidget(id);
        rowLayout->addWidget(new QLabel(QString::fromUtf8("\u203A"), row));
        row->setMinimumHeight(32);
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QPushButton::clicked, this, [this, script] { openWorkflow(script); });
        connect(row, &QWidget::customContextMenuRequested, this, [this, row, script](const QPoint& at) {
            // Held by the page, not the row: a redraw while the menu is open
            // (the ownership answer) lets the row go.
            QMenu menu(this);
            menu.addAction(QIcon::fromTheme("edit-delete"), "Delete", this,
                           [this, script] { deleteScript(script); });
            menu.exec(row->mapToGlobal(at));
        });
        list->addWidget(row);
        list->addWidget(divider(body));
    }
    list->addStretch();
    stack_->insertWidget(0, page_);
    if (!editor_) stack_->setCurrentWidget(page_);
}

void ExtensionView::saveScripts() {
    // A deleted extension's page leaves nothing behind.
    if (!fs::is_directory(extension_->url())) return;
    std::string error;
    if (!extensionWorkflows().save(extension_->url(), extension_->scripts(), &error))
        std::cout << error << std::endl;
}

void ExtensionView::deleteScript(const std::shared_ptr<PlaygroundModel>& script) {
    auto scripts = extension_->scripts();
    const auto& workflows = extensionWorkflows();
    const QUuid id = workflows.id(*script);
    std::erase_if(scripts, [&](const auto& listed) { return workflows.id(*listed) == id; });
    extension_->setScripts(std::move(scripts));
    saveScripts();
    // Rows go after the context menu that asked has closed.
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ExtensionView::exportExtension() {
    const auto chosen = services_.chooseFolder(this, "Choose a folder to save the extension:");
    if (!chosen) return;
    const fs::path destination = *chosen / extension_->url().filename();
    std::error_code error;
    if (fs::exists(destination, error)) {
        std::cout << "Cannot export the extension: " << destination << " exists already" << std::endl;
        return;
    }
    fs::copy(extension_->url(), destination, fs::copy_options::recursive, error);
    if (error) {
        std::cout << "Cannot export the extension: " << error.message() << std::endl;
        return;
    }
    services_.openExternally(QUrl::fromLocalFile(pageText(destination.string())));
}

void ExtensionView::openWorkflow(const std::shared_ptr<PlaygroundModel>& script) {
    closeWorkflow();
    editor_ = new QWidget;
    auto* layout = new QVBoxLayout(editor_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* back = new QPushButton(QString::fromUtf8("\u2039 ") + pageText(extension_->name()), editor_);
    back->setObjectName("back");
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { closeWorkflow(); }, Qt::QueuedConnection);
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addWidget(extensionWorkflows().editor(script, services_.registry, editor_), 1);
    stack_->addWidget(editor_);
    stack_->setCurrentWidget(editor_);
}

void ExtensionView::closeWorkflow() {
    if (!editor_) return;
    stack_->removeWidget(editor_);
    delete editor_;
    editor_ = nullptr;
    saveScripts();
    rebuild();
}

}  // namespace tavrinox::extensions
