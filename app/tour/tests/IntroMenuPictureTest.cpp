// The status menu the intro's start page draws is the app's own menu.
#include <gtest/gtest.h>

#include <QStringList>

#include "menubar/StatusMenuBuilder.h"
#include "tour/intro/IntroMenuPicture.h"

using namespace tavrinox;

namespace {

QStringList titles(const std::vector<StatusMenuRow>& rows) {
    QStringList out;
    for (const auto& row : rows)
        out << (row.kind == StatusMenuRow::Kind::separator ? QStringLiteral("-") : row.title);
    return out;
}

TEST(IntroMenuPicture, TheRowsAroundShowTutorialAreTheMenusOwn) {
    StatusMenuState user;
    user.signedIn = true;
    user.canLogOut = false;
    StatusMenuState debugRows = user;
    debugRows.option = true;
    StatusMenuState signedOut;
    struct Case {
        const char* name;
        StatusMenuState state;
        QStringList drawn;
    } const cases[] = {
        {"the desktop's own account",
         user,
         {"Display Floating Icon", "Full Screen Mode", "-", "Show Tutorial", "-", "Permissions",
          "Browser Extensions"}},
        // The debug rows hold a "Show Tutorial" of their own: the main one
        // is drawn.
        {"with the debug rows",
         debugRows,
         {"Display Floating Icon", "Full Screen Mode", "-", "Show Tutorial", "-", "Permissions",
          "Browser Extensions"}},
        {"signed out: no tutorial row", signedOut, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menu = buildStatusMenu(c.state);
        const auto drawn = statusMenuAroundTutorial(menu);
        EXPECT_EQ(titles(drawn), c.drawn);
        // Each drawn row shows as the menu shows it (its switch, its check).
        for (const auto& row : drawn)
            for (const auto& real : menu)
                if (row.kind != StatusMenuRow::Kind::separator && real.title == row.title) {
                    EXPECT_EQ(real.on, row.on) << row.title.toStdString();
                    EXPECT_EQ(real.kind, row.kind) << row.title.toStdString();
                }
    }
}

}  // namespace
