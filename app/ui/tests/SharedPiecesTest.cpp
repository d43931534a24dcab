// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>

#include "EventLoop.h"
#include "NamedChild.h"
#include "UiTestSupport.h"
#include "ui/AlertMessage.h"
#include "ui/BundleIdentifier.h"
#include "ui/ImageHelpers.h"
#include "ui/LogView.h"
#include "ui/MnemixSpacesView.h"
#include "ui/MouseTrackingButton.h"

using namespace tavrinox;
using testsupport::spinUntil;

namespace {

QList<QAbstractButton*> buttonsOf(QMessageBox* box) {
    return box->buttons();
}

// The message alert on screen, if any.
QMessageBox* shownAlert() {
    return qobject_cast<QMessageBox*>(testsupport::shownWindow("messageAlert"));
}

TEST(MessageAlert, OneDismissButtonWithoutButtonsAndTheBindingClears) {
    auto host = uitest::window({400, 300});
    ASSERT_TRUE(uitest::showAndWait(*host));
    MessageAlert alert(host.get());
    AlertMessage message;
    message.title = "Could not save";
    message.error = std::make_exception_ptr(std::runtime_error("The disk is full."));
    message.message = "not shown";
    alert.setMessage(message);
    ASSERT_NE(shownAlert(), nullptr);
    ASSERT_TRUE(uitest::showAndWait(*shownAlert()));
    EXPECT_EQ(shownAlert()->text(), "Could not save");
    EXPECT_EQ(shownAlert()->informativeText(), "The disk is full.");
    ASSERT_EQ(buttonsOf(shownAlert()).size(), 1);
    uitest::shot(*shownAlert(), "SharedPiecesTest/message_alert_one_button");
    uitest::click(*buttonsOf(shownAlert()).front());
    EXPECT_TRUE(spinUntil([&] { return !alert.message(); }));
    EXPECT_EQ(shownAlert(), nullptr);
}

TEST(MessageAlert, ButtonsInOrderAndTheChosenOneRuns) {
    auto host = uitest::window({400, 300});
    ASSERT_TRUE(uitest::showAndWait(*host));
    MessageAlert alert(host.get());
    std::string ran;
    AlertMessage message;
    message.title = "Delete the chat?";
    message.message = "It cannot be undone.";
    message.buttons = {{"Cancel", [&] { ran += "cancel"; }}, {"Delete", [&] { ran += "delete"; }}};
    int changes = 0;
    QObject::connect(&alert, &MessageAlert::messageChanged, [&] { ++changes; });
    alert.setMessage(message);
    ASSERT_TRUE(uitest::showAndWait(*shownAlert()));
    EXPECT_EQ(shownAlert()->informativeText(), "It cannot be undone.");
    auto buttons = buttonsOf(shownAlert());
    ASSERT_EQ(buttons.size(), 2);
    // Shown left to right in the list's order.
    EXPECT_EQ(buttons[0]->text(), "Cancel");
    EXPECT_LT(buttons[0]->mapToGlobal(QPoint()).x(), buttons[1]->mapToGlobal(QPoint()).x());
    uitest::shot(*shownAlert(), "SharedPiecesTest/message_alert_two_buttons");
    uitest::click(*buttons[1]);
    EXPECT_TRUE(spinUntil([&] { return !alert.message(); }));
    EXPECT_EQ(ran, "delete");
    EXPECT_EQ(changes, 2);
    // Cleared from outside: the alert goes.
    alert.setMessage(message);
    ASSERT_NE(shownAlert(), nullptr);
    QPointer<QMessageBox> box = shownAlert();
    alert.setMessage(std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return box.isNull() || !box->isVisible(); }));
    EXPECT_EQ(ran, "delete");
}

TEST(LogView, LayoutAndAnUnwiredClearButton) {
    auto window = uitest::window({640, 420});
    auto* log = new LogView(window.get());
    log->setGeometry(0, 0, 640, 420);
    ASSERT_TRUE(uitest::showAndWait(*window));
    EXPECT_EQ(log->clearButton()->geometry(), QRect(8, 8, 80, 20));
    EXPECT_EQ(log->clearButton()->text(), "Clear");
    EXPECT_EQ(log->logsPopup()->geometry(), QRect(96, 8, 80, 20));
    EXPECT_EQ(log->logsPopup()->count(), 0);
    EXPECT_EQ(testsupport::namedChild<QPlainTextEdit>(log, "logScrollView")->geometry(),
              QRect(8, 36, 624, 376));
    EXPECT_TRUE(log->logTextView()->font().fixedPitch() ||
                QFontInfo(log->logTextView()->font()).fixedPitch());
    EXPECT_EQ(log->logTextView()->font().pixelSize(), 12);
    EXPECT_EQ(log->logTextView()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    log->logTextView()->appendPlainText("12:00:01 recorder started\n12:00:02 frame check done");
    uitest::click(*log->clearButton());
    testsupport::spin(100);
    EXPECT_FALSE(log->logTextView()->toPlainText().isEmpty());
    uitest::shot(*window, "SharedPiecesTest/log_view");
}

struct CountingDelegate : MouseTrackingButtonDelegate {
    void mouseTrackingButtonDidEnter(MouseTrackingButton*) override { ++entered; }
    void mouseTrackingButtonDidExit(MouseTrackingButton*) override { ++exited; }
    int entered = 0, exited = 0;
};

TEST(MouseTrackingButton, SwapsOnceAndIgnoresTheFloatingButtonsDrag) {
    QPixmap a(8, 8), b(8, 8);
    a.fill(Qt::red);
    b.fill(Qt::green);
    MouseTrackingButton button;
    button.setImage(QIcon(a));
    button.setAlternateImage(QIcon(b));
    CountingDelegate delegate;
    button.delegate = &delegate;
    const qint64 red = button.image().cacheKey(), green = button.alternateImage().cacheKey();
    button.mouseEntered();
    button.mouseEntered();
    EXPECT_EQ(button.tag(), 1);
    EXPECT_EQ(button.image().cacheKey(), green);
    EXPECT_EQ(delegate.entered, 2);
    button.mouseExited();
    EXPECT_EQ(button.tag(), 0);
    EXPECT_EQ(button.image().cacheKey(), red);
    EXPECT_EQ(delegate.exited, 1);

    bool dragging = true;
    MouseTrackingButton::setFloatingButtonDragQuery([&] { return dragging; });
    button.mouseEntered();
    EXPECT_EQ(button.tag(), 0);
    EXPECT_EQ(button.image().cacheKey(), red);
    EXPECT_EQ(delegate.entered, 2);
    MouseTrackingButton::setFloatingButtonDragQuery({});
    button.setHandCursor(true);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.delegate = nullptr;
}

TEST(BundleIdentifier, IconFromTheDesktopEntryAndNoneForUnknownIds) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(data.isEmpty());
    QDir().mkpath(data + "/applications");
    QDir().mkpath(data + "/icons/pilvar-test/48x48/apps");
    {
        QFile entry(data + "/applications/org.pilvar.Fixture.desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Fixture\nExec=fixture\nIcon=pilvar-fixture\n");
        QFile theme(data + "/icons/pilvar-test/index.theme");
        ASSERT_TRUE(theme.open(QIODevice::WriteOnly));
        theme.write(
            "[Icon Theme]\nName=pilvar-test\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    }
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(200, 30, 120));
    ASSERT_TRUE(icon.save(data + "/icons/pilvar-test/48x48/apps/pilvar-fixture.png"));
    QIcon::setThemeSearchPaths({data + "/icons"});
    QIcon::setThemeName("pilvar-test");

    const auto found = BundleIdentifier("org.pilvar.Fixture").icon();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pixmap(48, 48).toImage().pixelColor(24, 24), QColor(200, 30, 120));
    EXPECT_FALSE(BundleIdentifier("org.pilvar.NotInstalled").icon());
    EXPECT_FALSE(BundleIdentifier("").icon());
}

// The app's symbols: tinted from the icon theme where it has them, the
// style's own pictures where it has none (the rig's desktop has no theme),
// so a menu row never loses its sign.
TEST(SymbolImage, ThemeSymbolsInOneColourAndTheStylesPicturesWithoutATheme) {
    struct Case {
        const char* symbol;
        QStyle::StandardPixmap standIn;
    };
    const Case cases[] = {{"exclamationmark.triangle.fill", QStyle::SP_MessageBoxWarning},
                          {"xmark.octagon.fill", QStyle::SP_MessageBoxCritical},
                          {"arrow.down.circle.fill", QStyle::SP_ArrowDown}};
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(data.isEmpty());
    QIcon::setThemeSearchPaths({data + "/no-icons"});
    QIcon::setThemeName("pilvar-none");
    for (const auto& c : cases) {
        const auto image = symbolImage(c.symbol, Qt::blue, 16);
        ASSERT_TRUE(image) << c.symbol;
        const QImage expected = QApplication::style()->standardIcon(c.standIn).pixmap(16, 16).toImage();
        EXPECT_EQ(image->convertToFormat(QImage::Format_ARGB32),
                  expected.convertToFormat(QImage::Format_ARGB32))
            << c.symbol;
    }
    EXPECT_FALSE(symbolImage("dialog-warning", Qt::blue, 16)) << "a theme name without a theme";

    // A theme with the warning sign: the symbol name finds it, in one colour.
    const QString dir = data + "/icons/pilvar-symbols/16x16/status";
    QDir().mkpath(dir);
    {
        QFile theme(data + "/icons/pilvar-symbols/index.theme");
        ASSERT_TRUE(theme.open(QIODevice::WriteOnly));
        theme.write(
            "[Icon Theme]\nName=pilvar-symbols\nDirectories=16x16/status\n\n"
            "[16x16/status]\nSize=16\nType=Fixed\n");
    }
    QImage sign(16, 16, QImage::Format_ARGB32);
    sign.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) sign.setPixelColor(x, y, QColor(250, 200, 0));
    ASSERT_TRUE(sign.save(dir + "/dialog-warning.png"));
    QIcon::setThemeSearchPaths({data + "/icons"});
    QIcon::setThemeName("pilvar-symbols");
    const auto tinted = symbolImage("exclamationmark.triangle.fill", Qt::blue, 16);
    ASSERT_TRUE(tinted);
    EXPECT_EQ(tinted->pixelColor(8, 8), QColor(Qt::blue));
    EXPECT_EQ(tinted->pixelColor(1, 1).alpha(), 0) << "outside the sign stays clear";
    EXPECT_TRUE(symbolImage("dialog-warning", Qt::blue, 16)) << "theme names pass through";
    EXPECT_FALSE(symbolImage("no-such-symbol-anywhere", Qt::blue, 16));
}

TEST(MnemixSpacesView, ANewStripIsEmptyWithAHiddenCaption) {
    MnemixSpacesView strip;
    EXPECT_EQ(strip.geometry().size(), QSize(0, 0));
    EXPECT_EQ(testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")->model()->rowCount(), 0);
    EXPECT_TRUE(
        testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer")->isHidden());
    EXPECT_TRUE(testsupport::namedChild<QLabel>(strip, "currentSpaceLabel")->text().isEmpty());
    EXPECT_EQ(testsupport::namedChild<QScrollArea>(strip, "scrollView")->widget(),
              testsupport::namedChild<SpacesCollectionView>(strip, "collectionView"));
    EXPECT_EQ(testsupport::namedChild<QLabel>(strip, "currentSpaceLabel")->parentWidget(),
              testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer"));

    // Tiles keep their size; more than fit scroll, with no visible scroller.
    auto window = uitest::window({600, 160});
    strip.setParent(window.get());
    strip.setGeometry(0, 0, 600, 160);
    auto* model = static_cast<QStandardItemModel*>(
        testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")->model());
    for (int i = 0; i < 5; ++i) model->appendRow(new QStandardItem(QString("Desktop %1").arg(i + 1)));
    testsupport::namedChild<QLabel>(strip, "currentSpaceLabel")->setText("Active: Desktop 2");
    testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer")->show();
    ASSERT_TRUE(uitest::showAndWait(*window));
    EXPECT_EQ(testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")
                  ->visualRect(model->index(1, 0))
                  .size(),
              QSize(240, 75));
    EXPECT_EQ(testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")
                      ->visualRect(model->index(1, 0))
                      .left() -
                  testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")
                      ->visualRect(model->index(0, 0))
                      .left(),
              255);
    EXPECT_EQ(testsupport::namedChild<SpacesCollectionView>(strip, "collectionView")->width(), 5 * 255 - 15);
    EXPECT_EQ(testsupport::namedChild<QScrollArea>(strip, "scrollView")->geometry(), QRect(0, 0, 600, 120));
    EXPECT_EQ(
        testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer")->geometry().top(),
        130);
    EXPECT_GT(testsupport::namedChild<mnemix::VisualEffectView>(strip, "currentSpaceContainer")->width(),
              testsupport::namedChild<QLabel>(strip, "currentSpaceLabel")->sizeHint().width());
    EXPECT_EQ(testsupport::namedChild<QScrollArea>(strip, "scrollView")->horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    uitest::shot(*window, "SharedPiecesTest/spaces_strip");
    strip.setParent(nullptr);
}

}  // namespace
