// test-labels: display
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include "common/Debouncer.h"

using namespace mnemix;

// A menu runs its own nested event loop; the debouncer must still fire.
TEST(DebouncerMenu, FiresWhileAMenuIsOpen) {
    ASSERT_TRUE(qobject_cast<QApplication*>(QCoreApplication::instance()));
    QMenu menu;
    menu.addAction("First");
    menu.addAction("Second");

    bool fired = false;
    bool menuWasOpen = false;
    Debouncer debouncer(0.2, [&] {
        fired = true;
        menuWasOpen = menu.isVisible();
        menu.close();
    });
    QTimer::singleShot(0, &menu, [&] { debouncer.call(); });
    // Whatever happens, the menu does not stay open.
    QTimer::singleShot(5000, &menu, [&] { menu.close(); });
    menu.exec(QPoint(100, 100));

    EXPECT_TRUE(fired);
    EXPECT_TRUE(menuWasOpen);
}
