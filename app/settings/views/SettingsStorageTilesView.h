#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "settings/SettingsStorageTiles.h"
#include "ui/Buttons.h"

class QLabel;
class QVBoxLayout;

namespace tavrinox {

// Whether Alt is held, from the key events this application receives.
class ModifierKeyTracker : public QObject {
    Q_OBJECT
public:
    explicit ModifierKeyTracker(QObject* parent = nullptr);
    ~ModifierKeyTracker() override;
    bool optionPressed() const { return optionPressed_; }
    void setOptionPressed(bool pressed);

signals:
    void optionPressedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool optionPressed_ = false;
};

// The tiles' capsule button: the accent gradient filled while hovered,
// stroked otherwise.
class TileButton : public PaintedButton {
    Q_OBJECT
public:
    explicit TileButton(QWidget* parent = nullptr);
    void mouseEntered() override;
    void mouseExited() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hovered_ = false;
};

// A rounded tile: icon, title, subtitle, info and a button, centred.
class TileView : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::optional<QString> icon{};
        QString title{};
        QString subtitle{};
        std::optional<QString> info{};
        std::optional<QString> buttonTitle{};
        std::function<void()> onClick{};
    };
    explicit TileView(QWidget* parent = nullptr);
    void setFields(Fields fields);
    QLabel* title() const { return title_; }
    QLabel* info() const { return info_; }
    // Hidden when the tile has no button.
    TileButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual void refreshButton();
    virtual void buttonClicked();

private:
    Fields fields_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* info_;
    TileButton* button_;
};

// A tile whose button offers its option action while Alt is held.
class TileViewWithOptionAction : public TileView {
    Q_OBJECT
public:
    explicit TileViewWithOptionAction(QWidget* parent = nullptr);
    void setOption(std::optional<QString> title, std::function<void()> onOptionClick);

protected:
    void refreshButton() override;
    void buttonClicked() override;

private:
    bool showsOption() const;
    std::optional<QString> optionButtonTitle_;
    std::function<void()> onOptionClick_;
    ModifierKeyTracker* tracker_;
};

// Recorded time, local and remote storage, side by side.
class SettingsMnemixTilesContentView : public QWidget {
    Q_OBJECT
public:
    SettingsMnemixTilesContentView(SettingsMnemixTilesContent& content, QWidget* parent = nullptr);

private:
    void refresh();
    QPointer<SettingsMnemixTilesContent> content_;
    TileView* recorded_;
    TileViewWithOptionAction* local_;
    TileView* remote_;
};

}  // namespace tavrinox
