#include "SettingsCustomShortcutsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "SettingsRows.h"
#include "hotkeys/CustomKeybindRunner.h"
#include "settings/ShortcutListener.h"
#include "ui/Buttons.h"

namespace tavrinox {

namespace {

QLabel* rowText(const QString& text, QWidget* parent) {
    return settingsLabel(text, 14, QFont::Normal, settingsRowTextColor(), parent);
}

QComboBox* menu(const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setFixedWidth(150);
    return box;
}

}  // namespace

SettingsCustomShortcutRow::SettingsCustomShortcutRow(SettingsCustomShortcutsContent& content,
                                                     std::uint64_t rowId,
                                                     std::optional<CustomKeybind> shortcut, QWidget* parent)
    : QWidget(parent),
      content_(&content),
      rowId_(rowId),
      shortcut_(std::move(shortcut)),
      listener_(new ShortcutListener(this)) {
    setObjectName(QStringLiteral("customShortcutRow"));
    setFixedHeight(64);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->setSpacing(25);

    auto* left = new QWidget(this);
    left->setFixedWidth(230);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (shortcut_) {
        const bool function = std::holds_alternative<CustomKeybind::Function>(shortcut_->action);
        auto* action = rowText((function ? QStringLiteral("Extension: ") : QStringLiteral("Script: ")) +
                                   content.description(shortcut_->action),
                               left);
        action->setObjectName(QStringLiteral("customShortcutAction"));
        column->addWidget(action);
        if (shortcut_->input != CustomKeybind::Input::none) {
            auto* input = rowText(QStringLiteral("Input: ") +
                                      QString::fromUtf8(CustomKeybindRunner::displayText(shortcut_->input)),
                                  left);
            input->setObjectName(QStringLiteral("customShortcutInput"));
            column->addWidget(input);
        }
    } else {
        auto line = [&](const QString& title, QComboBox* box) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            row->addWidget(rowText(title, left));
            row->addWidget(box);
            column->addLayout(row);
        };
        actionMenu_ = menu(QStringLiteral("customShortcutActionMenu"), left);
        actionMenu_->addItem(QStringLiteral("not selected"));
        menuActions_.push_back(std::nullopt);
        for (const auto& choice : content.functionChoices()) {
            actionMenu_->addItem(choice.title);
            menuActions_.push_back(choice.action);
        }
        actionMenu_->insertSeparator(actionMenu_->count());
        menuActions_.push_back(std::nullopt);
        for (const auto& choice : content.scriptChoices()) {
            actionMenu_->addItem(choice.title);
            menuActions_.push_back(choice.action);
        }
        inputMenu_ = menu(QStringLiteral("customShortcutInputMenu"), left);
        for (auto input : CustomKeybind::allInputs())
            inputMenu_->addItem(QString::fromUtf8(CustomKeybindRunner::displayText(input)));
        line(QStringLiteral("Action:"), actionMenu_);
        line(QStringLiteral("Input:"), inputMenu_);
        connect(actionMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
            action_ = index >= 0 && static_cast<std::size_t>(index) < menuActions_.size()
                          ? menuActions_[static_cast<std::size_t>(index)]
                          : std::nullopt;
            actionChanged();
        });
        connect(inputMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < CustomKeybind::allInputs().size())
                input_ = CustomKeybind::allInputs()[static_cast<std::size_t>(index)];
        });
    }
    column->addStretch(1);
    layout->addWidget(left);

    auto* middle = new QWidget(this);
    middle->setMinimumWidth(250);
    auto* centre = new QHBoxLayout(middle);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(20);
    keyText_ = rowText(QString(), middle);
    keyText_->setObjectName(QStringLiteral("customShortcutKeyText"));
    keyText_->setMinimumWidth(80);
    centre->addWidget(keyText_);
    if (shortcut_) {
        centre->addWidget(rowText(QStringLiteral("Double tap:"), middle));
        doubleTap_ = new SettingsSwitch(middle);
        doubleTap_->setObjectName(QStringLiteral("customShortcutDoubleTap"));
        doubleTap_->setFixedSize(32, 18);
        doubleTap_->setChecked(shortcut_->shortcut.isDoubleTap);
        centre->addWidget(doubleTap_);
        connect(doubleTap_, &QAbstractButton::clicked, this, [this](bool on) {
            if (!content_) return;
            CustomKeybind copy = *shortcut_;
            copy.shortcut.isDoubleTap = on;
            content_->replaceShortcut(rowId_, copy);
        });
    }
    notice_ = settingsLabel(QString(), 12, QFont::Normal, QColor(255, 159, 10), middle);
    notice_->setObjectName(QStringLiteral("customShortcutNotice"));
    notice_->setWordWrap(true);
    centre->addWidget(notice_, 1);
    layout->addWidget(middle, 1);

    remove_ = settingsLinkButton(shortcut_ ? QStringLiteral("Remove") : QStringLiteral("Cancel"), this);
    remove_->setObjectName(QStringLiteral("customShortcutRemove"));
    layout->addWidget(remove_);
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (content_) content_->removeShortcut(rowId_);
    });
    if (!shortcut_) {
        record_ = settingsGradientButton(QStringLiteral("Set"), {100, 30}, this);
        record_->setObjectName(QStringLiteral("customShortcutRecord"));
        layout->addWidget(record_);
        connect(record_, &QAbstractButton::clicked, this, [this] { toggleRecording(); });
    }
    connect(listener_, &ShortcutListener::recordingChanged, this, [this] { refresh(); });
    actionChanged();
}

SettingsCustomShortcutRow::~SettingsCustomShortcutRow() {
    listener_->stop();
}

void SettingsCustomShortcutRow::actionChanged() {
    if (inputMenu_) {
        const auto implied = action_ ? SettingsCustomShortcutsContent::impliedInput(*action_) : std::nullopt;
        const auto input = implied.value_or(CustomKeybind::Input::none);
        const auto& inputs = CustomKeybind::allInputs();
        inputMenu_->setCurrentIndex(
            static_cast<int>(std::find(inputs.begin(), inputs.end(), input) - inputs.begin()));
        input_ = input;
    }
    refresh();
}

void SettingsCustomShortcutRow::toggleRecording() {
    if (listener_->isRecording()) {
        listener_->stop();
        return;
    }
    notice_->clear();
    listener_->start([this](const GlobalKeybindPreferences& combination) { recordingFinished(combination); });
}

void SettingsCustomShortcutRow::recordingFinished(const GlobalKeybindPreferences& combination) {
    listener_->stop();
    if (!action_ || !content_) return;
    if (!usableAsGlobalHotKey(combination)) {
        notice_->setText(shortcutNeedsModifierNotice());
        return;
    }
    // The content then rebuilds this row as a saved one.
    content_->replaceShortcut(rowId_, CustomKeybind{*action_, input_, combination});
}

void SettingsCustomShortcutRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    refresh();
    QWidget::enterEvent(event);
}

void SettingsCustomShortcutRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    refresh();
    QWidget::leaveEvent(event);
}

void SettingsCustomShortcutRow::hideEvent(QHideEvent* event) {
    listener_->stop();
    QWidget::hideEvent(event);
}

void SettingsCustomShortcutRow::refresh() {
    const bool recording = listener_->isRecording();
    if (recording)
        keyText_->setText(QStringLiteral("Recording..."));
    else if (!shortcut_)
        keyText_->setText(QStringLiteral("not set"));
    else
        keyText_->setText(QString::fromStdString(shortcut_->shortcut.description()));
    remove_->setVisible(hovered_);
    if (record_) {
        record_->setVisible(action_.has_value());
        record_->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Set"));
    }
}

SettingsCustomShortcutsContentView::SettingsCustomShortcutsContentView(
    SettingsCustomShortcutsContent& content, QWidget* parent)
    : QWidget(parent), content_(&content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    intro_ =
        rowText(QStringLiteral("Here you can create custom shortcuts for existing scripts or extensions with "
                               "function capabilities."),
                this);
    intro_->setObjectName(QStringLiteral("customShortcutsIntro"));
    intro_->setWordWrap(true);
    layout->addWidget(intro_);
    auto* rows = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows);
    add_ = settingsGradientButton(QStringLiteral("+  Add Shortcut"), {120, 32}, this);
    add_->setObjectName(QStringLiteral("customShortcutsAdd"));
    layout->addWidget(add_, 0, Qt::AlignHCenter);
    connect(add_, &QAbstractButton::clicked, this, [this] {
        if (content_) content_->addShortcut();
    });
    connect(&content, &SettingsCustomShortcutsContent::changed, this, [this] { rebuild(); });
    rebuild();
}

void SettingsCustomShortcutsContentView::rebuild() {
    if (!content_) return;
    const auto& entries = content_->shortcuts();
    // Rows whose entry is gone or changed go; the others stay as they are.
    for (auto it = rows_.begin(); it != rows_.end();) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& row) { return row.id == it->first; });
        if (entry == entries.end() || entry->shortcut != it->second->shortcut()) {
            // Later: the change may come from the row's own recording.
            rowsLayout_->removeWidget(it->second);
            it->second->hide();
            it->second->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& row = rows_[entries[i].id];
        const bool made = !row;
        if (made) row = new SettingsCustomShortcutRow(*content_, entries[i].id, entries[i].shortcut, this);
        rowsLayout_->insertWidget(static_cast<int>(i), row);
        if (made) row->show();
    }
    intro_->setVisible(entries.empty());
    add_->setVisible(entries.empty() || entries.back().shortcut.has_value());
}

}  // namespace tavrinox
