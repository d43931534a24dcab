#pragma once

#include <QLineEdit>
#include <QPointer>

class QFocusEvent;

namespace tavrinox {

class MnemixSearchField;

// What a field's delegate adopts to hear of Escape in the field.
class MnemixSearchFieldDelegate {
public:
    virtual ~MnemixSearchFieldDelegate() = default;
    virtual void searchFieldDidCancel(MnemixSearchField* field) = 0;
};

// Focus that comes and goes with the window's activation, or with a popup,
// is not a change of the window's own focus.
bool isWindowFocusChange(const QFocusEvent* event);

// The app's dark search field (the timeline's search bar; the calls and
// extension windows later). Its look is set again whenever it moves to
// another parent: the dark palette whatever the parent's, no search icon,
// and a clear control that works but is not seen. Text, placeholder and
// delegate belong to the owner. Main thread only.
class MnemixSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit MnemixSearchField(QWidget* parent = nullptr);

    // Held weakly. Escape reaches it only when it adopts
    // MnemixSearchFieldDelegate; the field's text stays either way.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }

    // On (the default), the action goes out on Return only; off, also at
    // every change the user makes to the text, the clear control included.
    void setSendsWholeSearchString(bool whole) { sendsWholeSearchString_ = whole; }

signals:
    // The field's action: sent on Return, and once after the field takes
    // the keyboard while it holds more than blanks, so coming back to a
    // field that still holds a search repeats it; with partial strings, at
    // every edit as well.
    void searchAction(MnemixSearchField* sender);

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyLook();

    QPointer<QObject> delegate_;
    bool sendsWholeSearchString_ = true;
};

}  // namespace tavrinox
