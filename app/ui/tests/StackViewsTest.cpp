// test-labels: display
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "ui/StackViews.h"

using namespace tavrinox;

namespace {

std::vector<QWidget*> arranged(QBoxLayout& stack) {
    std::vector<QWidget*> views;
    for (int i = 0; i < stack.count(); ++i) views.push_back(stack.itemAt(i)->widget());
    return views;
}

void deletePending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Replacing takes every view out before the new ones go in: those not
// among them leave the stack's widget and go; one passed again stays.
TEST(StackViews, ReplacingArrangedViewsRemovesAllFirst) {
    QWidget host;
    auto* stack = new QHBoxLayout(&host);
    QPointer<QWidget> a = new QLabel("a"), b = new QLabel("b"), c = new QLabel("c");
    replaceArrangedSubviews(*stack, {a, b, c});
    EXPECT_EQ(arranged(*stack), (std::vector<QWidget*>{a, b, c}));
    EXPECT_EQ(a->parentWidget(), &host);

    struct Case {
        const char* what;
        std::vector<QWidget*> views;
        std::vector<QPointer<QWidget>> gone;
    };
    QPointer<QWidget> d = new QLabel("d");
    const Case cases[] = {
        {"a new view and one of the old ones, reordered", {d, b}, {a, c}},
        {"nothing", {}, {d, b}},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.what);
        std::vector<QPointer<QWidget>> before;
        for (QWidget* view : arranged(*stack)) before.emplace_back(view);
        replaceArrangedSubviews(*stack, step.views, 1);
        EXPECT_EQ(arranged(*stack), step.views);
        for (QWidget* view : step.views) {
            EXPECT_EQ(view->parentWidget(), &host);
            EXPECT_EQ(stack->stretch(stack->indexOf(view)), 1);
        }
        for (const auto& view : step.gone) {
            ASSERT_TRUE(view);
            EXPECT_EQ(view->parentWidget(), nullptr);
        }
        deletePending();
        for (const auto& view : step.gone) EXPECT_FALSE(view);
    }
}

}  // namespace
