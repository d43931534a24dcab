#pragma once

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSizeF>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace tavrinox {

// A multi-line text view that shows a placeholder, in its own font and
// colour, while it holds no text. Qt never substitutes quotes or dashes
// while typing, so straight quotes and double hyphens stay as typed.
class PlaceholderTextView : public QPlainTextEdit {
public:
    struct AttributedText {
        QString text;
        QFont font;
        QColor color;
    };

    explicit PlaceholderTextView(QWidget* parent = nullptr);

    const std::optional<AttributedText>& placeholderAttributedString() const { return placeholder_; }
    // Replaces the placeholder; it shows at the view's next display.
    void setPlaceholder(const QString& text, const QFont& font, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<AttributedText> placeholder_;
};

class PlaceholderDelegateTextView;

// Hears when a PlaceholderDelegateTextView gains and loses keyboard focus.
class PlaceholderTextViewDelegate {
public:
    virtual ~PlaceholderTextViewDelegate() = default;
    virtual void textViewBecameFirstResponder(PlaceholderDelegateTextView* textView) = 0;
    virtual void textViewResignedFirstResponder(PlaceholderDelegateTextView* textView) = 0;
};

// A placeholder text view that reports focus changes to a delegate held
// weakly; it accepts every focus change, reported or not.
class PlaceholderDelegateTextView : public PlaceholderTextView {
public:
    explicit PlaceholderDelegateTextView(QWidget* parent = nullptr);

    std::weak_ptr<PlaceholderTextViewDelegate> responderDelegate;

    bool becomeFirstResponder();
    bool resignFirstResponder();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A controller whose view holds a PlaceholderTextView, made when the view
// is first wanted.
class TextViewController {
public:
    TextViewController();
    ~TextViewController();
    TextViewController(const TextViewController&) = delete;
    TextViewController& operator=(const TextViewController&) = delete;

    bool isViewLoaded() const { return view_ != nullptr; }
    // Loads the view on first use. The controller owns it until a parent
    // widget takes it.
    QWidget* view();
    // Loads the view when needed and hands it to the caller, which puts it
    // into its own widget.
    std::unique_ptr<QWidget> takeView();
    // Null until the view is loaded.
    PlaceholderTextView* textView() const { return textView_; }

private:
    std::unique_ptr<QWidget> ownedView_;
    QPointer<QWidget> view_;
    QPointer<PlaceholderTextView> textView_;
};

// A token field (tokens shown as chips, typed text becomes a token on
// Return or a comma) whose height follows its content: given a proposed
// size it fits its height to the tokens plus `extraSpace`.
class AutoSizingTokenField : public QWidget {
    Q_OBJECT

public:
    // The height rule, made on first use at the current height and kept.
    struct HeightConstraint {
        double constant = 0;
    };

    explicit AutoSizingTokenField(QWidget* parent = nullptr);

    const std::optional<QSizeF>& maxSize() const { return maxSize_; }
    void setMaxSize(std::optional<QSizeF> size);
    double extraSpace() const { return extraSpace_; }
    void setExtraSpace(double space);

    bool hasSelfHeight() const { return selfHeight_ != nullptr; }
    HeightConstraint& selfHeight();

    // Asked with the tokens about to be added (the typed text, on Return or
    // a comma) and where they go; what it answers is added. Unset: they are
    // added as typed.
    std::function<QStringList(const QStringList& adding, int index)> shouldAddObjects;
    // The text shown while nothing is typed.
    void setPlaceholder(const QString& text, const QFont& font, const QColor& color);

    // The tokens: the object value when it is a list of strings, else none.
    QStringList tokens() const;
    void setObjectValue(const QVariant& value);

    // The height the tokens need at the proposed width.
    double fittingHeight(const QSizeF& proposed) const;
    void updateHeight();

    QSize sizeHint() const override;

signals:
    void tokensChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Placed {
        QRectF chip;
        QString text;
    };
    std::vector<Placed> layoutChips(double width, QRectF* editorRect) const;
    void commitTyped();
    void placeEditor();

    std::optional<QSizeF> maxSize_;
    double extraSpace_ = 0;
    std::unique_ptr<HeightConstraint> selfHeight_;
    QVariant objectValue_;
    QLineEdit* editor_;
};

// A text field styled once, when set up, from its kerning (half of `kern`
// is applied), line spacing and centring; later changes of these do not
// restyle it.
class RareTextField : public QLineEdit {
public:
    explicit RareTextField(QWidget* parent = nullptr);

    double kern = 0;
    double lineSpacing = 0;
    bool center = false;

    // Applies the style; what an interface file's load ends with.
    void awakeFromNib();

    double appliedKerning() const { return appliedKerning_; }

private:
    double appliedKerning_ = 0;
    double appliedLineSpacing_ = 0;
};

}  // namespace tavrinox
