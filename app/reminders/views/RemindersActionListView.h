#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace tavrinox {

class RemindersViewModel;

// One row of the reminders window's action column: a key badge, a title and
// a line under it. Hover highlights it and a single click runs its action,
// both only while it is enabled; a disabled row is drawn at 65 % opacity.
// Title and description are also its accessible name and description.
class RemindersActionItem : public QWidget {
public:
    static constexpr double disabledOpacity = 0.65;

    RemindersActionItem(QChar key, QString title, QString description, bool enabled,
                        std::function<void()> action, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setSelected(bool selected);

    QChar key_;
    QString title_;
    QString description_;
    bool enabled_;
    std::function<void()> action_;
    bool selected_ = false;
    bool pressed_ = false;
};

// The four actions of the reminders window; a row only sets the model's
// selectedAction. The letters are labels: typed keys do nothing here.
class RemindersActionListView : public QWidget {
public:
    explicit RemindersActionListView(RemindersViewModel& model, QWidget* parent = nullptr);
};

}  // namespace tavrinox
