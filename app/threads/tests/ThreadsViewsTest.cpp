// test-labels: display
#include <gtest/gtest.h>

#include <QLineEdit>

#include "../../ui/tests/UiTestSupport.h"
#include "threads/ThreadTagViewController.h"
#include "threads/ThreadsView.h"
#include "ui/Theme.h"

using namespace tavrinox;
using testsupport::spin;
using testsupport::spinUntil;
using TagType = mnemix::BrowserThread::TagType;

namespace {

struct Report {
    QStringList tags;
    std::optional<TagType> tagType;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
    out << "[" << r.tags.join(",").toStdString() << "] "
        << (r.tagType ? mnemix::BrowserThread::rawValue(*r.tagType) : "none");
    return out;
}

struct Reports : ThreadTagDelegate {
    std::vector<Report> told;
    void tagsDidChange(const QStringList& tags, std::optional<TagType> tagType) override {
        told.push_back({tags, tagType});
    }
};

ThreadAnnotationTypeCell* row(ThreadTagView& view, int r) {
    return dynamic_cast<ThreadAnnotationTypeCell*>(view.tableView->cellWidget(r, 0));
}

QWidget& rowWidget(ThreadTagView& view, int r) {
    return *view.tableView->cellWidget(r, 0);
}

TEST(ThreadsViews, ThePanelViewPlacesItsToolbar) {
    ThreadsView view;
    view.move(100, 100);
    ASSERT_TRUE(uitest::showAndWait(view));
    ASSERT_EQ(view.size(), QSize(922, 468));
    EXPECT_EQ(view.blurView->geometry(), view.rect());
    EXPECT_EQ(view.blurView->material(), mnemix::VisualEffectView::Material::popover);
    EXPECT_EQ(view.blurView->cornerRadius(), 7);
    EXPECT_EQ(view.scrollView->geometry(), QRect(40, 40, 842, 468 - 40 - 60 - 15 - 40));
    EXPECT_EQ(view.collectionView->geometry(), QRect(-14, -14, 842 + 42, 313 + 14));
    EXPECT_EQ(view.collectionView->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.toolbarContainer->geometry(), QRect(40, 468 - 40 - 60, 842, 60));
    EXPECT_EQ(view.toolbarContainer->backgroundColor(), QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    const int fieldRight = 842 - 145;
    EXPECT_EQ(view.textField->geometry(), QRect(8, 8, fieldRight - 8, 44));
    EXPECT_EQ(view.tagButton->geometry(), QRect(fieldRight - 6 - 94, 14, 94, 32));
    EXPECT_EQ(view.tabsContainer->geometry(), QRect(fieldRight - 6 - 94 - 12 - 92, 14, 92, 32));
    EXPECT_EQ(view.tabsContainer->backgroundColor(), QColor(59, 54, 63));
    EXPECT_EQ(view.tabsIcon->geometry().right() + 1, 92 - 14);
    EXPECT_EQ(view.tabsLabel->geometry().right() + 1, view.tabsIcon->geometry().left());
    EXPECT_EQ(view.enterButton->geometry().left(), fieldRight);
    EXPECT_EQ(view.enterButton->geometry().right() + 1, 842);
    EXPECT_LE(std::abs(view.enterButton->geometry().top() + view.enterButton->height() / 2 - 30), 1);

    EXPECT_EQ(view.tabsLabel->text(), "0");
    EXPECT_EQ(view.tagTitle->text(), "# Add Tag");
    EXPECT_EQ(view.tagTitle->geometry(), view.tagButton->rect());
    EXPECT_EQ(view.enterButton->title(), QString::fromUtf8("Press [ \u21B5 ] to File"));
    EXPECT_EQ(view.textField->placeholderAttributedString()->text, "Title");
    EXPECT_EQ(view.textField->font(), systemFont(18));
    EXPECT_EQ(view.tagButton->bcgColor1, QColor(64, 209, 255));
    EXPECT_EQ(view.tagButton->bcgColor2, QColor(124, 247, 158));
    EXPECT_EQ(view.tagButton->startPoint, QPointF(0.5, 0.75));
    EXPECT_EQ(view.tagButton->endPoint, QPointF(1.5, 0.25));
    spin(100);
    uitest::paintedShot(view, "ThreadsViewsTest/empty");

    // A typed title shows in white over the field.
    ASSERT_TRUE(uitest::activate(view));
    uitest::click(*view.textField, {60, 22});
    ASSERT_TRUE(spinUntil([&] { return view.textField->hasFocus(); }));
    uitest::type("Trip to Lisbon");
    ASSERT_TRUE(spinUntil([&] { return view.textField->toPlainText() == "Trip to Lisbon"; }));
    uitest::paintedShot(view, "ThreadsViewsTest/title-typed");
}

// The tag panel opened on a thread tagged a and b of kind like, then
// driven by the pointer and the keyboard; each step's report.
TEST(ThreadsViews, TheTagPanelReportsTokensAndKind) {
    ThreadTagViewController controller({"a", "b"}, TagType::like);
    auto reports = std::make_shared<Reports>();
    controller.delegate = reports;
    ThreadTagView& view = *controller.threadTagView();
    view.move(300, 200);
    ASSERT_TRUE(uitest::showAndWait(view));
    ASSERT_TRUE(uitest::activate(view));

    EXPECT_EQ(view.width(), 212);
    EXPECT_EQ(view.titleLabel->text(), "Select");
    EXPECT_EQ(view.titleLabel->geometry().topLeft(), QPoint(10, 15));
    EXPECT_EQ(view.tableView->geometry(), QRect(0, view.titleLabel->geometry().bottom() + 1 + 15, 212, 128));
    EXPECT_EQ(view.tokenField->geometry().top(), view.tableView->geometry().bottom() + 1 + 15);
    EXPECT_EQ(view.tokenField->geometry().bottom() + 1, view.height() - 15);
    EXPECT_EQ(view.tokenField->geometry().left(), 10);
    EXPECT_EQ(view.tokenField->geometry().right() + 1 + 10, view.tokenLabel->geometry().left());
    EXPECT_EQ(view.tokenLabel->geometry().right() + 1, 212 - 10);
    EXPECT_EQ(view.tokenLabel->text(), QString(QChar(0x21B5)));
    EXPECT_EQ(view.tokenField->findChild<QLineEdit*>()->placeholderText(), "Type Tag");
    EXPECT_EQ(view.backgroundColor(), QColor(38, 38, 48));
    EXPECT_EQ(view.tokenField->maxSize(), QSizeF(view.tokenField->width(), 200));

    // Opened: both tokens, the Like row highlighted.
    EXPECT_EQ(view.tokenField->tokens(), QStringList({"a", "b"}));
    EXPECT_EQ(controller.tagType(), TagType::like);
    const char* titles[] = {"Tag", "Like", "Todo", "Note"};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(row(view, r)->titleLabel->text(), titles[r]);
        EXPECT_EQ(view.tableView->rowHeight(r), 32);
        EXPECT_EQ(row(view, r)->isHighlighted, r == 1);
        EXPECT_EQ(row(view, r)->backgroundColor(), r == 1 ? QColor(89, 87, 92) : QColor(56, 55, 63));
    }
    spin(100);
    uitest::paintedShot(view, "ThreadsViewsTest/tag-panel-opened");
    EXPECT_TRUE(reports->told.empty());

    struct Step {
        const char* what;
        std::function<void()> act;
        Report told;
        std::optional<int> highlighted;
        double extraSpace;
    };
    const Step steps[] = {
        {"add a token",
         [&] {
             uitest::click(*view.tokenField, {view.tokenField->width() - 20, view.tokenField->height() / 2});
             spinUntil([&] { return view.tokenField->findChild<QLineEdit*>()->hasFocus(); });
             uitest::type("c");
             uitest::key("Return");
         },
         {{"a", "b", "c"}, TagType::like},
         1,
         5},
        {"choose Todo", [&] { uitest::click(rowWidget(view, 2)); }, {{"a", "b", "c"}, TagType::todo}, 2, 5},
        {"clear the selection",
         [&] {
             // A release with Control held on the chosen row deselects it.
             // Not a second click of the one that chose the row.
             spin(QApplication::doubleClickInterval() + 100);
             uitest::mouseDown(rowWidget(view, 2));
             uitest::xdotool({"keydown", "Control_L"});
             uitest::mouseUp();
             spinUntil([&] { return reports->told.size() == 3; });
             uitest::xdotool({"keyup", "Control_L"});
         },
         {{"a", "b", "c"}, std::nullopt},
         std::nullopt,
         5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t before = reports->told.size();
        step.act();
        ASSERT_TRUE(spinUntil([&] { return reports->told.size() > before; }));
        spin(150);
        ASSERT_EQ(reports->told.size(), before + 1);
        EXPECT_EQ(reports->told.back(), step.told);
        EXPECT_EQ(view.tokenField->extraSpace(), step.extraSpace);
        for (int r = 0; r < 4; ++r) EXPECT_EQ(row(view, r)->isHighlighted, step.highlighted == r) << r;
        EXPECT_EQ(controller.tagType(), step.told.tagType);
        uitest::paintedShot(view, std::string("ThreadsViewsTest/tag-panel-") + step.what);
    }
    EXPECT_EQ(controller.selectedRow, -1);
}

}  // namespace
