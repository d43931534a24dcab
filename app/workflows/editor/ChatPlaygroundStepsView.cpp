#include "workflows/editor/ChatPlaygroundStepsView.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "common/DateFormatting.h"
#include "ui/Popover.h"
#include "ui/TextFields.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/editor/StepSections.h"

namespace tavrinox {

using namespace playground;

namespace stepseditor {

QToolButton* toolButton(QWidget* parent, const QString& text, const char* theme,
                        QStyle::StandardPixmap fallback, const QString& tip, const char* objectName) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(QIcon::fromTheme(theme, parent->style()->standardIcon(fallback)));
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setToolTip(tip);
    button->setAccessibleName(text.isEmpty() ? tip : text);
    button->setAutoRaise(true);
    button->setObjectName(objectName);
    return button;
}

// The icon in the button's text colour: the theme's glyphs are drawn for a
// light window and all but vanish on a dark one.
QIcon textColouredIcon(const QToolButton& button, const char* theme, QStyle::StandardPixmap fallback,
                       const QColor& colour) {
    const QIcon source = QIcon::fromTheme(theme, button.style()->standardIcon(fallback));
    const QSize side = button.iconSize();
    QImage shape = source.pixmap(side, button.devicePixelRatioF())
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shape.isNull()) return source;
    QPainter painter(&shape);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shape.rect(), colour);
    painter.end();
    return QIcon(QPixmap::fromImage(shape));
}

// The tags a step text may hold, the date ones as they would read now.
QWidget* tagsTable(QWidget* frame) {
    auto* box = new QWidget(frame);
    auto* column = new QVBoxLayout(box);
    auto* title = new QLabel("Available Tags:", box);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    const auto now = mnemix::Date::now();
    const std::pair<QString, QString> rows[] = {
        {"{INPUT}", "User input"},
        {"{CURRENT_DATE}", QString::fromStdString(mnemix::toDateTimeString(now, false))},
        {"{DAY_OF_WEEK}", QString::fromStdString(mnemix::nameOfDay(now))},
        {"{OUTPUT 1}", "Output from Step #1, etc."},
        {"{DB_SCHEMA}", "Full SQL database schema"},
    };
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto& [tag, meaning] : rows) {
        auto* pair = new QHBoxLayout;
        auto* left = new QLabel(tag, box);
        left->setFont(mono);
        pair->addWidget(left);
        pair->addStretch();
        pair->addWidget(new QLabel(meaning, box), 0, Qt::AlignRight);
        column->addLayout(pair);
    }
    return box;
}

}  // namespace stepseditor

using namespace stepseditor;

int stepIndentation(const StepList& steps, const Step& step) {
    std::size_t position = steps.size();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i]->id() == step.id()) position = i;
    if (position == steps.size()) return 0;
    int ifLevel = 0, repeatLevel = 0;
    for (std::size_t i = 0; i < position; ++i) {
        switch (steps[i]->type()) {
            case StepType::ifStart:
                ++ifLevel;
                break;
            case StepType::ifEnd:
                --ifLevel;
                break;
            case StepType::repeatStart:
                ++repeatLevel;
                break;
            case StepType::repeatEnd:
                --repeatLevel;
                break;
            default:
                break;
        }
    }
    const auto type = step.type();
    if ((type == StepType::ifElse || type == StepType::ifEnd) && ifLevel > 0)
        --ifLevel;
    else if (type == StepType::repeatEnd && repeatLevel > 0)
        --repeatLevel;
    return std::max(0, (ifLevel + repeatLevel) * 30);
}

ChatPlaygroundStepsView::ChatPlaygroundStepsView(std::shared_ptr<PlaygroundModel> model,
                                                 LLMRegistry* registry, bool editable, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), registry_(registry), editable_(editable) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 8, 6);
    outer->addLayout(toolbar);
    name_ = new QLineEdit(QString::fromStdString(model_->title()), this);
    name_->setPlaceholderText("Script Name");
    name_->setObjectName("name");
    name_->setFrame(false);
    QFont nameFont = name_->font();
    nameFont.setPointSize(15);
    nameFont.setWeight(QFont::DemiBold);
    name_->setFont(nameFont);
    name_->setReadOnly(!editable_);
    toolbar->addWidget(name_, 1);
    connect(name_, &QLineEdit::textEdited, model_.get(),
            [this](const QString& text) { model_->setTitle(text.toStdString()); });
    connect(model_.get(), &PlaygroundModel::titleChanged, name_, [this] {
        const auto title = QString::fromStdString(model_->title());
        if (name_->text() != title) name_->setText(title);
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    if (editable_) {
        run_ =
            toolButton(this, "Run", "media-playback-start", QStyle::SP_MediaPlay, "Run QuillonScript", "run");
        addStep_ =
            toolButton(this, "Step", "list-add", QStyle::SP_FileDialogNewFolder, "Add Step", "addStep");
        help_ = toolButton(this, {}, "help-about", QStyle::SP_MessageBoxQuestion, "Help", "help");
        help_->setIconSize(QSize(20, 20));
        menu_ = new QMenu(addStep_);
        const auto add = [this](StepType type) {
            menu_->addAction(QString::fromUtf8(playground::title(type)), this,
                             [this, type] { addStep(type); });
        };
        menu_->addSection("Standard");
        for (auto type : {StepType::prompt, StepType::sql, StepType::swift, StepType::python, StepType::shell,
                          StepType::appleScript})
            add(type);
        menu_->addSection("Control Flow");
        for (auto type : {StepType::variableSet, StepType::ifStart, StepType::ifElse, StepType::ifEnd,
                          StepType::repeatStart, StepType::repeatEnd})
            add(type);
        addStep_->setMenu(menu_);
        addStep_->setPopupMode(QToolButton::InstantPopup);
        for (auto* button : {run_, addStep_, help_}) toolbar->addWidget(button);
        colourIcons();
        connect(run_, &QToolButton::clicked, this, [this] {
            if (model_->isRunning())
                model_->cancel();
            else
                runWorkflow();
        });
        // Run turns into Stop for a run from anywhere (a key binding, an
        // extension), so one that hangs can be ended here.
        connect(model_.get(), &PlaygroundModel::runningChanged, run_, [this] { showRunState(); });
        showRunState();
        tags_ = std::make_unique<NonDetachablePopover>(help_, tagsTable);
        connect(help_, &QToolButton::clicked, this, [this] { tags_->setPresented(true); });

        auto* inputRow = new QHBoxLayout;
        inputRow->addWidget(boldLabel("Test Input:", body, 1.25));
        inputRow->addStretch();
        ask_ = new QCheckBox("Enable workflow for Ask", body);
        ask_->setObjectName("ask");
        ask_->setChecked(model_->askEnabled());
        connect(ask_, &QCheckBox::toggled, model_.get(), [this](bool on) { model_->setAskEnabled(on); });
        connect(model_.get(), &PlaygroundModel::askEnabledChanged, ask_,
                [this] { ask_->setChecked(model_->askEnabled()); });
        inputRow->addWidget(ask_);
        column->addLayout(inputRow);
        input_ = new ResizeableTextView(QString::fromStdString(model_->query()), 70, 70, body);
        input_->setPlaceholderText("Type a query...");
        connect(input_, &ResizeableTextView::textEdited, model_.get(),
                [this](const QString& text) { model_->setQuery(text.toStdString()); });
        connect(model_.get(), &PlaygroundModel::queryChanged, input_,
                [this] { input_->setText(QString::fromStdString(model_->query())); });
        input_->setObjectName("testInput");
        column->addWidget(input_);
        column->addSpacing(5);
        auto* divider = new QFrame(body);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        column->addSpacing(5);
        column->addWidget(boldLabel("Steps:", body, 1.25));
    }
    list_ = new QVBoxLayout;
    column->addLayout(list_);
    column->addStretch();
    connect(model_.get(), &PlaygroundModel::stepsChanged, this, &ChatPlaygroundStepsView::rebuildSteps);
    rebuildSteps();
}

ChatPlaygroundStepsView::~ChatPlaygroundStepsView() = default;

void ChatPlaygroundStepsView::addStep(StepType type) {
    auto steps = model_->steps();
    steps.push_back(Step::make(type, registry_));
    if (type == StepType::ifStart) steps.push_back(Step::make(StepType::ifEnd, registry_));
    if (type == StepType::repeatStart) steps.push_back(Step::make(StepType::repeatEnd, registry_));
    model_->setSteps(std::move(steps));
}

void ChatPlaygroundStepsView::rebuildSteps() {
    // Old rows may be in the middle of their own button's click.
    for (auto* row : rows_) {
        auto* holder = row->parentWidget();
        list_->removeWidget(holder);
        holder->hide();
        holder->deleteLater();
    }
    rows_.clear();
    const auto& steps = model_->steps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(stepIndentation(steps, *steps[i]), 5, 0, 5);
        auto* section = makeStepSection(*model_, steps[i], i + 1, registry_, editable_, holder);
        layout->addWidget(section);
        list_->addWidget(holder);
        rows_.push_back(section);
    }
}

void ChatPlaygroundStepsView::showRunState() {
    const bool running = model_->isRunning();
    run_->setText(running ? "Stop" : "Run");
    run_->setAccessibleName(run_->text());
    run_->setToolTip(running ? "Stop the run" : "Run QuillonScript");
    colourIcons();
}

void ChatPlaygroundStepsView::colourIcons() {
    if (!run_) return;
    const bool running = model_->isRunning();
    // This view's own palette: a change reaches it before its buttons.
    const QColor colour = palette().color(QPalette::ButtonText);
    run_->setIcon(running ? textColouredIcon(*run_, "media-playback-stop", QStyle::SP_MediaStop, colour)
                          : textColouredIcon(*run_, "media-playback-start", QStyle::SP_MediaPlay, colour));
    addStep_->setIcon(textColouredIcon(*addStep_, "list-add", QStyle::SP_FileDialogNewFolder, colour));
}

void ChatPlaygroundStepsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Placed in the dark Extensions window, or the desktop's colours changed.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) colourIcons();
}

void ChatPlaygroundStepsView::runWorkflow() {
    model_->run([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        }
    });
}

}  // namespace tavrinox
