// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>

#include "EventLoop.h"
#include "NamedChild.h"
#include "Screenshots.h"
#include "UiTestSupport.h"
#include "ui/TextFields.h"
#include "ui/TextViews.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

class TextControlsTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::pointerAway(); }
};

struct FocusLog : PlaceholderTextViewDelegate {
    void textViewBecameFirstResponder(PlaceholderDelegateTextView*) override { log += "in "; }
    void textViewResignedFirstResponder(PlaceholderDelegateTextView*) override { log += "out "; }
    std::string log;
};

TEST_F(TextControlsTest, PlaceholderDelegateTextViewReportsFocusWhileTheDelegateLives) {
    auto w = uitest::window({400, 200});
    auto* view = new PlaceholderDelegateTextView(w.get());
    view->setGeometry(10, 10, 200, 80);
    auto* other = new QLineEdit(w.get());
    other->setGeometry(10, 120, 200, 24);
    auto delegate = std::make_shared<FocusLog>();
    view->responderDelegate = delegate;
    ASSERT_TRUE(uitest::showAndWait(*w));
    ASSERT_TRUE(uitest::activate(*w));
    uitest::click(*view);
    ASSERT_TRUE(spinUntil([&] { return view->hasFocus(); }));
    uitest::click(*other);
    ASSERT_TRUE(spinUntil([&] { return other->hasFocus(); }));
    EXPECT_EQ(delegate->log, "in out ");
    // Without a live delegate the view still takes and gives up focus.
    delegate.reset();
    EXPECT_TRUE(view->becomeFirstResponder());
    uitest::click(*view);
    EXPECT_TRUE(spinUntil([&] { return view->hasFocus(); }));
    EXPECT_TRUE(view->resignFirstResponder());
}

TEST_F(TextControlsTest, PlaceholderShowsOnlyWhileEmptyAndTypedQuotesStayStraight) {
    auto w = uitest::window({300, 140});
    auto* view = new PlaceholderTextView(w.get());
    view->setGeometry(10, 10, 280, 120);
    view->setPlaceholder("Add note:", QFont(), QColor(255, 0, 0));
    ASSERT_TRUE(view->placeholderAttributedString());
    ASSERT_TRUE(uitest::showAndWait(*w));
    auto redPixels = [&] {
        const QImage image = view->viewport()->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 150 && c.green() < 100 && c.blue() < 100;
            }
        return red;
    };
    EXPECT_GT(redPixels(), 20);
    ASSERT_TRUE(uitest::activate(*w));
    uitest::click(*view);
    ASSERT_TRUE(spinUntil([&] { return view->hasFocus(); }));
    uitest::type("say \"hi\" -- 'ok'");
    EXPECT_TRUE(spinUntil([&] { return view->toPlainText() == "say \"hi\" -- 'ok'"; }))
        << view->toPlainText().toStdString();
    EXPECT_EQ(redPixels(), 0);
    uitest::shot(*w, "TextControlsTest/placeholder_text_view");
    // An empty placeholder is kept, and nothing is drawn for it.
    view->setPlaceholder("", QFont(), Qt::red);
    EXPECT_EQ(view->placeholderAttributedString()->text, "");
}

TEST_F(TextControlsTest, TokenFieldFitsOncePerChangedSize) {
    auto w = uitest::window({400, 300});
    auto* field = new AutoSizingTokenField(w.get());
    field->setGeometry(10, 10, 300, 30);
    ASSERT_TRUE(uitest::showAndWait(*w));
    field->setObjectValue(QStringList{"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"});
    EXPECT_EQ(field->tokens().size(), 8);
    const double fitted = field->fittingHeight({300, 200});
    field->setMaxSize(QSizeF(300, 200));
    ASSERT_TRUE(field->hasSelfHeight());
    EXPECT_EQ(field->selfHeight().constant, fitted);
    EXPECT_EQ(field->height(), static_cast<int>(fitted));
    // The same size again does not fit: a height set meanwhile stays.
    field->setFixedHeight(static_cast<int>(fitted) + 40);
    field->setMaxSize(QSizeF(300, 200));
    EXPECT_EQ(field->height(), static_cast<int>(fitted) + 40);
    field->setMaxSize(std::nullopt);
    EXPECT_EQ(field->height(), static_cast<int>(fitted) + 40);
    field->setMaxSize(QSizeF(300, 200));
    EXPECT_EQ(field->height(), static_cast<int>(fitted));
    field->setExtraSpace(5);
    EXPECT_EQ(field->height(), static_cast<int>(fitted) + 5);

    // Tokens come only from a list of strings.
    AutoSizingTokenField single;
    single.setObjectValue(QString("one"));
    EXPECT_TRUE(single.tokens().isEmpty());
    single.setObjectValue(QVariant());
    EXPECT_TRUE(single.tokens().isEmpty());

    // Already at the fitting height: no constraint is made.
    AutoSizingTokenField fitting;
    fitting.resize(300, static_cast<int>(fitting.fittingHeight({300, 200})));
    fitting.setMaxSize(QSizeF(300, 200));
    EXPECT_FALSE(fitting.hasSelfHeight());

    // Typing makes tokens on a comma and on Return.
    ASSERT_TRUE(uitest::activate(*w));
    uitest::click(*testsupport::namedChild<QLineEdit>(field, "editor"));
    ASSERT_TRUE(spinUntil([&] { return testsupport::namedChild<QLineEdit>(field, "editor")->hasFocus(); }));
    uitest::type("iota,kappa");
    uitest::key("Return");
    EXPECT_TRUE(spinUntil([&] { return field->tokens().size() == 10; }));
    EXPECT_EQ(field->tokens().last(), "kappa");
    uitest::shot(*w, "TextControlsTest/token_field");
}

TEST_F(TextControlsTest, RareTextFieldStylesOnce) {
    RareTextField field;
    field.setText("Rare");
    field.kern = 4;
    field.center = true;
    field.awakeFromNib();
    EXPECT_EQ(field.appliedKerning(), 2);
    EXPECT_EQ(field.font().letterSpacing(), 2);
    EXPECT_EQ(field.alignment(), Qt::AlignCenter);
    field.kern = 8;
    EXPECT_EQ(field.font().letterSpacing(), 2);
}

// Return commits once and goes no further; Tab moves on as in any field;
// losing focus keeps what was typed and commits nothing.
TEST_F(TextControlsTest, TransparentTextFieldTypingReturnTabAndFocus) {
    auto w = uitest::window({400, 160});
    int commits = 0;
    QString bound = "start";
    TransparentTextField::Configuration config;
    config.placeholder = "Name";
    config.text = bound;
    config.onCommit = [&] { ++commits; };
    auto* field = new TransparentTextField(config, w.get());
    field->setGeometry(10, 10, 200, 24);
    QObject::connect(field, &QLineEdit::textEdited, [&](const QString& t) { bound = t; });
    bool returnWentOn = false;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { returnWentOn = true; });
    auto* next = new QLineEdit(w.get());
    next->setGeometry(10, 60, 200, 24);
    ASSERT_TRUE(uitest::showAndWait(*w));
    EXPECT_EQ(field->text(), "start");
    EXPECT_FALSE(field->hasFrame());

    // The one-shot focus request.
    field->setShouldFocus(true);
    field->refresh();
    EXPECT_TRUE(field->shouldFocus());
    ASSERT_TRUE(spinUntil([&] { return !field->shouldFocus(); }));
    ASSERT_TRUE(uitest::activate(*w));
    ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));

    uitest::key("ctrl+a");
    uitest::type("Pilvar");
    ASSERT_TRUE(spinUntil([&] { return bound == "Pilvar"; })) << bound.toStdString();
    uitest::key("Return");
    ASSERT_TRUE(spinUntil([&] { return commits == 1; }));
    testsupport::spin(50);
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(returnWentOn);
    uitest::key("Tab");
    ASSERT_TRUE(spinUntil([&] { return next->hasFocus(); }));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(bound, "Pilvar");

    // A field in no window still clears the request.
    TransparentTextField loose(TransparentTextField::Configuration{});
    loose.setShouldFocus(true);
    loose.refresh();
    EXPECT_TRUE(spinUntil([&] { return !loose.shouldFocus(); }));
    EXPECT_FALSE(loose.hasFocus());
}

TEST_F(TextControlsTest, TextViewRepresentableBindsBothWays) {
    auto w = uitest::window({300, 160});
    QString bound = "first";
    auto* view = new TextViewRepresentable(bound, "Write here", w.get());
    view->setGeometry(10, 10, 280, 140);
    int edits = 0;
    QObject::connect(view, &TextViewRepresentable::textEdited, [&](const QString& t) {
        bound = t;
        ++edits;
    });
    ASSERT_TRUE(uitest::showAndWait(*w));
    EXPECT_EQ(view->text(), "first");
    const auto& placeholder = *view->textView()->placeholderAttributedString();
    EXPECT_EQ(placeholder.text, "Write here");
    EXPECT_EQ(placeholder.font.pixelSize(), 12);
    EXPECT_EQ(placeholder.font.weight(), QFont::Medium);
    EXPECT_NEAR(placeholder.color.alphaF(), 0.5, 0.01);
    ASSERT_TRUE(uitest::activate(*w));
    uitest::click(*view->textView());
    uitest::key("ctrl+End");
    uitest::type("ab");
    // Every keystroke reaches the binding.
    EXPECT_TRUE(spinUntil([&] { return bound == "firstab"; }));
    EXPECT_EQ(edits, 2);
    // A change made elsewhere replaces the whole text at the next refresh.
    view->refresh("other text", "Write here");
    EXPECT_EQ(view->text(), "other text");
    EXPECT_EQ(bound, "firstab") << "the refresh echoed into the binding";
}

TEST_F(TextControlsTest, ResizeableTextViewDragAndEditable) {
    auto w = uitest::window({300, 400});
    auto* view = new ResizeableTextView("fixed", 60, 100, w.get());
    view->move(10, 10);
    view->resize(280, 110);
    QString bound = "fixed";
    QObject::connect(view, &ResizeableTextView::textEdited, [&](const QString& t) { bound = t; });
    ASSERT_TRUE(uitest::showAndWait(*w));
    EXPECT_EQ(testsupport::namedChild<QPlainTextEdit>(view, "editor")->font().pixelSize(), 12);

    struct Case {
        const char* name;
        int dy;
        double height;
    };
    // Each drag starts from the height the previous one left.
    const Case cases[] = {
        {"shorter than 10 points does nothing", 6, 100},
        {"down grows", 50, 150},
        {"up shrinks", -30, 120},
        {"never below the minimum", -200, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint start = view->handle()->mapToGlobal(view->handle()->rect().center());
        uitest::pointerTo(start);
        uitest::xdotool({"mousedown", "1"});
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) {
            uitest::xdotool(
                {"mousemove", QString::number(start.x()), QString::number(start.y() + c.dy * i / steps)});
            testsupport::spin(20);
        }
        uitest::xdotool({"mouseup", "1"});
        EXPECT_TRUE(spinUntil([&] { return view->editorHeight() == c.height; })) << view->editorHeight();
    }
    uitest::shot(*w, "TextControlsTest/resizeable_text_view");

    view->setEditable(false);
    ASSERT_TRUE(uitest::activate(*w));
    uitest::click(*testsupport::namedChild<QPlainTextEdit>(view, "editor"));
    uitest::type("xyz");
    testsupport::spin(200);
    EXPECT_EQ(view->text(), "fixed");
    EXPECT_EQ(bound, "fixed");
    view->setEditable(true);
    uitest::click(*testsupport::namedChild<QPlainTextEdit>(view, "editor"));
    uitest::key("End");
    uitest::type("!");
    EXPECT_TRUE(spinUntil([&] { return bound == "fixed!"; }));
}

TEST_F(TextControlsTest, TextViewControllerLoadsItsViewOnce) {
    TextViewController controller;
    EXPECT_FALSE(controller.isViewLoaded());
    EXPECT_EQ(controller.textView(), nullptr);
    QWidget* view = controller.view();
    EXPECT_EQ(controller.view(), view);
    ASSERT_NE(controller.textView(), nullptr);
    EXPECT_TRUE(view->isAncestorOf(controller.textView()));
}

}  // namespace
