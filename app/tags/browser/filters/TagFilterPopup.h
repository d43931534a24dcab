#pragma once

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QLabel;

namespace tavrinox {

// A two-way binding to one of the browser state's filter values.
template <class T>
struct FilterBinding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// One choice of a filter popup: a check mark, an optional icon in the row
// ink and a one-line label cut at its end; 48 high, lit while hovered; a
// click runs its action and leaves the popup open.
class TagFilterRow : public QWidget {
public:
    TagFilterRow(const char* objectName, const QString& label, const QImage& icon,
                 std::function<bool()> selected, std::function<void()> action, QWidget* parent = nullptr);

    // Shows the check mark of the value as it is now.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    QPointer<QLabel> check_, label_;
    std::function<bool()> selected_;
    std::function<void()> action_;
    bool hover_ = false;
};

// The list of choices of one filter popup: rows stacked without spacing,
// at most 228 wide, grey 250 with rounded corners. Every click refreshes
// all rows, since a choice may clear another.
class TagFilterPopup : public QFrame {
public:
    explicit TagFilterPopup(const char* objectName, QWidget* parent = nullptr);

    // Re-reads the value, for a change made elsewhere.
    void refresh();

protected:
    void addRow(const char* rowName, const QString& label, const QImage& icon, std::function<bool()> selected,
                std::function<void()> action);

private:
    std::vector<QPointer<TagFilterRow>> rows_;
};

}  // namespace tavrinox
