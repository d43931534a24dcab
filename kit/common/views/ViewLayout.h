#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace mnemix {

// Shortcuts for placing child widgets by rules instead of a QLayout: a rule
// keeps a view filling or centred in its parent as the parent resizes. A rule
// is held by the parent (a child object of it), so removeAllConstraints() on
// the view itself leaves the rules that place it alone.
class ViewConstraint : public QObject {
    Q_OBJECT

public:
    enum class Kind { fill, center };

    // Held by `view`'s parent widget, which must exist.
    ViewConstraint(QWidget* view, Kind kind);

    QWidget* view() const { return view_; }
    Kind kind() const { return kind_; }
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> view_;
    Kind kind_;
};

// Adds `view` to `sibling`'s parent directly below / above `sibling`.
void insertAutoLayoutSubviewBelow(QWidget* view, QWidget* sibling);
void insertAutoLayoutSubviewAbove(QWidget* view, QWidget* sibling);

// The rules `view` holds (those placing its children).
std::vector<ViewConstraint*> constraints(const QWidget* view);
void removeAllConstraints(QWidget* view);

// Without a parent these do nothing; a second call for the same view adds
// no second rule.
void fillSuperview(QWidget* view);
void centerInSuperview(QWidget* view);

}  // namespace mnemix
