#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/TextViews.h"

namespace tavrinox {

// One line, cut with an ellipsis at the tail when it has less room than
// its text needs; text() keeps the whole line.
class TailTruncatingLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A multi-line text view with a placeholder, bound both ways to a string:
// every change the user makes is announced whole (textEdited), and
// refresh() puts the bound string into the view. The placeholder is the
// 12-point medium system font in "tagging-field-placeholder" at half alpha.
class TextViewRepresentable : public QWidget {
    Q_OBJECT

public:
    TextViewRepresentable(const QString& text, const QString& placeholder, QWidget* parent = nullptr);

    // The view's refresh: the bound string replaces the text (an equal text
    // is left alone, so the caret stays), then the placeholder is set.
    void refresh(const QString& text, const QString& placeholder);

    QString text() const;
    PlaceholderTextView* textView() const { return controller_.textView(); }

signals:
    void textEdited(const QString& text);

private:
    TextViewController controller_;
    bool refreshing_ = false;
};

// A one-line field without border, background or focus ring, with an
// optional coloured placeholder in the field's font and alignment. Return
// runs onCommit once and goes no further; other keys behave as in any
// field. Every change the user makes is announced (textEdited); the bound
// text goes into the field when it is made.
class TransparentTextField : public QLineEdit {
    Q_OBJECT

public:
    struct Configuration {
        std::optional<QString> placeholder;
        QColor placeholderColor = QColor(142, 142, 147);
        QString text;
        Qt::Alignment alignment = Qt::AlignLeft;
        QColor textColor;  // invalid: the palette's text colour
        QFont font;
        std::function<void()> onCommit;
    };

    explicit TransparentTextField(Configuration configuration, QWidget* parent = nullptr);

    // The one-shot focus request: set true, the next refresh() focuses the
    // field (when it is in a window) once control returns to the event loop
    // and then sets it back to false, in a window or not.
    bool shouldFocus() const { return shouldFocus_; }
    void setShouldFocus(bool focus);
    void refresh();

signals:
    void shouldFocusChanged(bool shouldFocus);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> onCommit_;
    bool shouldFocus_ = false;
    bool focusPending_ = false;
};

// A multi-line editor (12-point text, 4-point side and 7-point top and
// bottom padding on a rounded text background) with a handle below it that
// resizes it vertically: a drag of at least 10 points sets the height to
// the height at the drag's start plus the drag's vertical distance, never
// below minHeight. While not editable the text cannot be changed.
class ResizeableTextView : public QWidget {
    Q_OBJECT

public:
    static constexpr double handleHeight = 8;
    static constexpr double minimumDragDistance = 10;

    ResizeableTextView(const QString& text, double minHeight, double height, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Shown greyed while the text is empty; never part of the text.
    void setPlaceholderText(const QString& text);
    double editorHeight() const { return height_; }
    // The environment's editable flag; true unless set.
    void setEditable(bool editable);

    QWidget* handle() const { return handle_; }

signals:
    void textEdited(const QString& text);
    void heightChanged(double height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeight();

    QWidget* box_;
    QPlainTextEdit* editor_;
    QWidget* handle_;
    double minHeight_;
    double height_;
    bool editable_ = true;
    // The drag of the handle.
    std::optional<QPointF> pressedAt_;
    double heightAtPress_ = 0;
    bool dragging_ = false;
};

// A bold label, its font `scale` times the default (1.25 for a page's
// headings).
QLabel* boldLabel(const QString& text, QWidget* parent, double scale = 1.0);

}  // namespace tavrinox
