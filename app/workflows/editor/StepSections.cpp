#include "workflows/editor/StepSections.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "ask/LLMRegistry.h"
#include "ui/Popover.h"
#include "ui/TextFields.h"
#include "workflows/PlaygroundModel.h"

namespace tavrinox {

using namespace playground;

namespace stepsections {

QToolButton* iconButton(QWidget* parent, const char* themeName, QStyle::StandardPixmap fallback,
                        const QString& name, const char* objectName) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon::fromTheme(themeName, parent->style()->standardIcon(fallback)));
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setObjectName(objectName);
    return button;
}

// The 12 × 12 run marks: a yellow dot while running, a green check once run.
QPixmap runMark(bool running) {
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(12, 12) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(running ? QColor(Qt::yellow) : QColor(52, 199, 89));
    painter.drawEllipse(QRectF(0, 0, 12, 12));
    if (!running) {
        QPainterPath check;
        check.moveTo(3.2, 6.2);
        check.lineTo(5.2, 8.2);
        check.lineTo(8.8, 4.0);
        painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    }
    return pixmap;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A single-line field that writes the step as the user types and follows
// the step's changes.
template <class S>
QLineEdit* boundField(QWidget* parent, const QString& placeholder, int width, S* step,
                      const std::string& (S::*get)() const, void (S::*set)(std::string),
                      void (S::*changed)()) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFixedWidth(width);
    field->setText(qs((step->*get)()));
    QObject::connect(field, &QLineEdit::textEdited, step,
                     [step, set](const QString& text) { (step->*set)(text.toStdString()); });
    QObject::connect(step, changed, field, [field, step, get] {
        if (field->text() != qs((step->*get)())) field->setText(qs((step->*get)()));
    });
    return field;
}

template <class S>
ResizeableTextView* boundEditor(QWidget* parent, double minHeight, bool editable, const QString& placeholder,
                                S* step, const std::string& (S::*get)() const, void (S::*set)(std::string),
                                void (S::*changed)()) {
    auto* editor = new ResizeableTextView(qs((step->*get)()), minHeight, minHeight, parent);
    editor->setPlaceholderText(placeholder);
    editor->setEditable(editable);
    QObject::connect(editor, &ResizeableTextView::textEdited, step,
                     [step, set](const QString& text) { (step->*set)(text.toStdString()); });
    QObject::connect(step, changed, editor, [editor, step, get] { editor->setText(qs((step->*get)())); });
    return editor;
}

QWidget* row(QWidget* parent, std::initializer_list<QWidget*> items) {
    auto* widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    for (auto* item : items) layout->addWidget(item, 0, Qt::AlignVCenter);
    layout->addStretch();
    return widget;
}

QLabel* text(QWidget* parent, const QString& value) {
    return new QLabel(value, parent);
}

QComboBox* picker(QWidget* parent, int width, const QStringList& entries, int current, bool editable) {
    auto* box = new QComboBox(parent);
    box->setFixedWidth(width);
    box->addItems(entries);
    box->setCurrentIndex(current);
    box->setEnabled(editable);
    return box;
}

// "Model:" lists the registry's models, each with its backend's name (the
// vendor's and OpenRouter's offer the same ones), and follows its changes;
// an entry equal to none of them shows none chosen.
QComboBox* modelPicker(QWidget* parent, PromptStep* step, LLMRegistry* registry, bool editable) {
    auto* box = picker(parent, 200, {}, -1, editable);
    // It gives way in a narrow window rather than push the row past the
    // edge; long names are cut in the closed box, the open list shows them
    // whole.
    box->setMinimumWidth(110);
    box->setMaximumWidth(QWIDGETSIZE_MAX);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(22);
    box->view()->setTextElideMode(Qt::ElideNone);
    if (!registry) return box;
    auto models = std::make_shared<ModelList>();
    const auto fill = [box, step, registry, models] {
        const QSignalBlocker blocker(box);
        box->clear();
        models->clear();
        int chosen = -1;
        int widest = 0;
        for (const auto& backend : registry->allBackends()) {
            if (backend->supportedModels().empty()) continue;
            if (box->count()) box->insertSeparator(box->count());
            for (const auto& model : backend->supportedModels()) {
                const QString label = qs(model->displayName() + " (" + backend->name() + ")");
                box->addItem(label, int(models->size()));
                box->setItemData(box->count() - 1, label, Qt::ToolTipRole);
                widest = std::max(widest, box->fontMetrics().horizontalAdvance(label));
                if (step->model() && model->sameAs(*step->model())) chosen = box->count() - 1;
                models->push_back(model);
            }
        }
        box->view()->setMinimumWidth(widest + 40);
        box->setCurrentIndex(chosen);
    };
    fill();
    QObject::connect(registry, &LLMRegistry::changed, box, fill);
    QObject::connect(registry, &LLMRegistry::edited, box, fill);
    QObject::connect(step, &PromptStep::modelChanged, box, fill);
    QObject::connect(box, &QComboBox::activated, step, [step, box, models](int index) {
        const QVariant entry = box->itemData(index);
        if (!entry.isValid()) return;
        const auto at = std::size_t(entry.toInt());
        if (at < models->size()) step->setModel((*models)[at]);
    });
    return box;
}

struct Section {
    QWidget* content = nullptr;
    QWidget* accessory = nullptr;
};

Section sectionFor(const std::shared_ptr<Step>& step, LLMRegistry* registry, bool editable, QWidget* parent) {
    Section section;
    auto* content = new QWidget(parent);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (step->type()) {
        case StepType::prompt: {
            auto* s = static_cast<PromptStep*>(step.get());
            layout->addWidget(boundEditor(content, 120, editable, "Enter system instructions...", s,
                                          &PromptStep::instructions, &PromptStep::setInstructions,
                                          &PromptStep::instructionsChanged));
            layout->addWidget(boundEditor(content, 150, editable, "Enter user message...", s,
                                          &PromptStep::text, &PromptStep::setText, &PromptStep::textChanged));
            auto* format = picker(parent, 125, {"text", "json"},
                                  s->format() == LLMModel::ResponseFormat::json, editable);
            QObject::connect(format, &QComboBox::activated, s, [s](int index) {
                s->setFormat(index == 1 ? LLMModel::ResponseFormat::json : LLMModel::ResponseFormat::text);
            });
            QObject::connect(s, &PromptStep::formatChanged, format, [s, format] {
                format->setCurrentIndex(s->format() == LLMModel::ResponseFormat::json);
            });
            section.accessory =
                row(parent, {text(parent, "Model:"), modelPicker(parent, s, registry, editable),
                             text(parent, "Format:"), format});
            break;
        }
        case StepType::sql: {
            auto* s = static_cast<SQLStep*>(step.get());
            layout->addWidget(boundEditor(content, 70, editable, "Type SQL...", s, &SQLStep::sql,
                                          &SQLStep::setSql, &SQLStep::sqlChanged));
            auto* db =
                picker(parent, 175, {"Frames", "Calls"}, s->db() == SQLStep::Database::extras, editable);
            QObject::connect(db, &QComboBox::activated, s, [s](int index) {
                s->setDb(index == 1 ? SQLStep::Database::extras : SQLStep::Database::main);
            });
            QObject::connect(s, &SQLStep::dbChanged, db,
                             [s, db] { db->setCurrentIndex(s->db() == SQLStep::Database::extras); });
            section.accessory = row(parent, {text(parent, "Database:"), db});
            break;
        }
        case StepType::swift:
        case StepType::python:
        case StepType::shell:
        case StepType::appleScript: {
            auto* s = static_cast<ScriptStep*>(step.get());
            layout->addWidget(boundEditor(content, 150, editable, "Enter script here...", s,
                                          &ScriptStep::code, &ScriptStep::setCode, &ScriptStep::codeChanged));
            break;
        }
        case StepType::variableSet: {
            // Stays editable in a read-only editor, as it always has.
            auto* s = static_cast<SetVariableStep*>(step.get());
            layout->addWidget(
                row(content, {text(content, "Set variable:"),
                              boundField(content, "name", 45, s, &SetVariableStep::name,
                                         &SetVariableStep::setName, &SetVariableStep::nameChanged),
                              text(content, "to:"),
                              boundField(content, "{OUTPUT 1}, etc.", 150, s, &SetVariableStep::value,
                                         &SetVariableStep::setValue, &SetVariableStep::valueChanged)}));
            break;
        }
        case StepType::ifStart: {
            auto* s = static_cast<IfStartStep*>(step.get());
            auto* invert = new QCheckBox("Invert", content);
            invert->setChecked(s->invert());
            QObject::connect(invert, &QCheckBox::toggled, s, [s](bool on) { s->setInvert(on); });
            QObject::connect(s, &IfStartStep::invertChanged, invert,
                             [s, invert] { invert->setChecked(s->invert()); });
            auto* line =
                row(content, {text(content, "Condition:"),
                              boundField(content, "{OUTPUT 1}, etc.", 150, s, &IfStartStep::condition,
                                         &IfStartStep::setCondition, &IfStartStep::conditionChanged),
                              invert});
            line->setEnabled(editable);
            layout->addWidget(line);
            break;
        }
        case StepType::repeatStart: {
            auto* s = static_cast<RepeatStep*>(step.get());
            auto* line = row(
                content, {text(content, "Repeat with each:"),
                          boundField(content, "{OUTPUT 1}, {OUTPUT 2}, etc.", 200, s, &RepeatStep::condition,
                                     &RepeatStep::setCondition, &RepeatStep::conditionChanged)});
            line->setEnabled(editable);
            layout->addWidget(line);
            break;
        }
        case StepType::ifElse:
        case StepType::ifEnd:
        case StepType::repeatEnd:
            delete content;
            content = nullptr;
            break;
    }
    section.content = content;
    return section;
}

}  // namespace stepsections

using namespace stepsections;

QStringList stepHelp(const Step& step) {
    switch (step.type()) {
        case StepType::prompt:
            return {"Supplies the given prompt to OpenAI as a \"chat\" message."};
        case StepType::sql:
            return {"Executes the given SQL on the main database.",
                    "Output is the resulting rows, serialized in JSON format.",
                    "Note: only SELECT statements are supported."};
        case StepType::swift:
            return {"Executes an arbitrary script with the Swift interpreter.",
                    "Use the constant `OUTPUTS` to access the user query and all step outputs.",
                    "Ex: `let query = OUTPUTS[0], let output1 = OUTPUTS[1]`",
                    "Script output is `stdout`, so use `print()` to add lines to the output.",
                    "Newline characters are trimmed from the end."};
        case StepType::python:
            return {"Executes an arbitrary script with the Python interpreter.",
                    "Use the constant `OUTPUTS` to access the user query and all step outputs.",
                    "Ex: `query = OUTPUTS[0], output1 = OUTPUTS[1]`",
                    "Script output is `stdout`, so use `print()` to add lines to the output.",
                    "Newline characters are trimmed from the end."};
        case StepType::shell:
            return {"Executes an arbitrary shell script."};
        case StepType::appleScript:
            return {"Executes an AppleScript.",
                    "User query and step outputs can be accessed as follows:",
                    "`on run args`",
                    "`\tlog item 1 of args`",
                    "`\tlog item 2 of args`",
                    "`end run`",
                    "Item 1 is the user query, item 2 is output #1, etc."};
        case StepType::variableSet:
            return {"Sets a variable to the provided value.",
                    "The value of this variable can be read in later steps by accessing its tag, e.g. "
                    "{OUTPUT 1}."};
        case StepType::ifStart:
            return {
                "Executes the next steps in the script if the value of the condition is either `true` or "
                "`1`."};
        case StepType::ifElse:
            return {"If an `IF` step above evaluates to `false`, the following steps will be excuted."};
        case StepType::ifEnd:
            return {"Marks the end of an `IF` step from above."};
        case StepType::repeatStart:
            return {
                "Repeats the next steps in the script once for each item in an array, found at the requested "
                "output.",
                "For example: if {OUTPUT 2} is entered above, then {OUTPUT 2} is expected to produce an "
                "array. "
                "The loop will execute once for each element in the array.",
                "The value of each array element is accessible within the loop by referencing the output of "
                "this "
                "\"Repeat\" step, e.g. {OUTPUT 3}."};
        case StepType::repeatEnd:
            return {"Marks the end of a `REPEAT` step from above."};
    }
    return {};
}

PlaygroundStepSection::PlaygroundStepSection(PlaygroundModel& model, std::shared_ptr<Step> step,
                                             std::size_t number, QWidget* content, QWidget* accessory,
                                             QStringList help, bool editable, QWidget* parent)
    : QGroupBox(parent), model_(model), step_(std::move(step)), number_(number) {
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    column->addLayout(header);
    mark_ = new QLabel(this);
    mark_->setFixedSize(12, 12);
    mark_->setObjectName("mark");
    header->addWidget(mark_, 0, Qt::AlignVCenter);
    title_ = new QLabel(
        QString("Step %1: %2").arg(number).arg(QString::fromUtf8(playground::title(step_->type()))), this);
    title_->setObjectName("title");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(20, 10);
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    header->addStretch();
    if (accessory) {
        accessory->setParent(this);
        header->addWidget(accessory, 0, Qt::AlignVCenter);
    }
    if (editable) {
        const std::size_t count = model_.steps().size();
        up_ = iconButton(this, "go-up", QStyle::SP_ArrowUp, "Move Up", "up");
        up_->setEnabled(number >= 2);
        down_ = iconButton(this, "go-down", QStyle::SP_ArrowDown, "Move Down", "down");
        down_->setEnabled(number < count);
        delete_ = iconButton(this, "edit-delete", QStyle::SP_TrashIcon, "Delete", "delete");
        for (auto* button : {up_, down_, delete_}) header->addWidget(button, 0, Qt::AlignVCenter);
        connect(up_, &QToolButton::clicked, this, [this] { move(-1); });
        connect(down_, &QToolButton::clicked, this, [this] { move(+1); });
        connect(delete_, &QToolButton::clicked, this, [this] {
            auto steps = model_.steps();
            if (number_ == 0 || number_ > steps.size()) return;
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(number_ - 1));
            model_.setSteps(std::move(steps));
        });
    }
    helpButton_ = iconButton(this, "help-about", QStyle::SP_MessageBoxQuestion, "Help", "help");
    helpButton_->setIconSize(QSize(20, 20));
    header->addSpacing(5);
    header->addWidget(helpButton_, 0, Qt::AlignVCenter);
    help_ = std::make_unique<NonDetachablePopover>(helpButton_, [help](QWidget* frame) {
        auto* area = new QWidget(frame);
        auto* lines = new QVBoxLayout(area);
        area->setFixedWidth(300);
        area->setMinimumHeight(150);
        for (const auto& line : help) {
            auto* label = new QLabel(line, area);
            label->setTextFormat(Qt::MarkdownText);
            label->setWordWrap(true);
            lines->addWidget(label);
        }
        lines->addStretch();
        return area;
    });
    connect(helpButton_, &QToolButton::clicked, this, [this] { help_->setPresented(true); });

    if (content) {
        content->setParent(this);
        column->addWidget(content);
    }
    error_ = new QLabel(this);
    error_->setObjectName("error");
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet("color: red;");
    error_->setContentsMargins(0, 4, 0, 4);
    column->addWidget(error_);
    outputLabel_ = new QLabel(QString("{OUTPUT %1}:").arg(number), this);
    outputLabel_->setObjectName("outputLabel");
    outputLabel_->setFont(bold);
    outputLabel_->setContentsMargins(0, 4, 0, 4);
    column->addWidget(outputLabel_);
    outputGroup_ = new QGroupBox(this);
    auto* outputLayout = new QVBoxLayout(outputGroup_);
    output_ = new QPlainTextEdit(outputGroup_);
    // A copy of the output: typing there never reaches the step.
    output_->setReadOnly(true);
    output_->setObjectName("output");
    output_->setMinimumHeight(100);
    outputLayout->addWidget(output_);
    column->addWidget(outputGroup_);

    connect(step_.get(), &Step::isRunningChanged, this, &PlaygroundStepSection::updateStatus);
    connect(step_.get(), &Step::didRunChanged, this, &PlaygroundStepSection::updateStatus);
    connect(step_.get(), &Step::outputChanged, this, &PlaygroundStepSection::updateResult);
    connect(step_.get(), &Step::errorMsgChanged, this, &PlaygroundStepSection::updateResult);
    updateStatus();
    updateResult();
}

PlaygroundStepSection::~PlaygroundStepSection() = default;

void PlaygroundStepSection::updateStatus() {
    if (step_->isRunning())
        mark_->setPixmap(runMark(true));
    else if (step_->didRun())
        mark_->setPixmap(runMark(false));
    else
        mark_->clear();
    spinner_->setVisible(step_->isRunning());
}

void PlaygroundStepSection::updateResult() {
    const bool failed = !step_->errorMsg().empty();
    const bool hasOutput = !failed && !step_->output().empty();
    error_->setText(qs(step_->errorMsg()));
    error_->setVisible(failed);
    outputLabel_->setVisible(hasOutput);
    outputGroup_->setVisible(hasOutput);
    if (hasOutput) output_->setPlainText(qs(step_->output()));
}

void PlaygroundStepSection::move(int offset) {
    auto steps = model_.steps();
    const auto from = static_cast<std::ptrdiff_t>(number_) - 1;
    const auto to = from + offset;
    if (from < 0 || to < 0 || to >= static_cast<std::ptrdiff_t>(steps.size())) return;
    std::swap(steps[from], steps[to]);
    model_.setSteps(std::move(steps));
}

PlaygroundStepSection* makeStepSection(PlaygroundModel& model, const std::shared_ptr<Step>& step,
                                       std::size_t number, LLMRegistry* registry, bool editable,
                                       QWidget* parent) {
    const auto section = sectionFor(step, registry, editable, parent);
    return new PlaygroundStepSection(model, step, number, section.content, section.accessory, stepHelp(*step),
                                     editable, parent);
}

}  // namespace tavrinox
