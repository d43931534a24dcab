// test-labels: display
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/MenuExtensions.h"
#include "common/ScreenExtensions.h"

using namespace mnemix;

namespace {

// A 128-byte EDID block with the given vendor/product and descriptors.
QByteArray edid(std::uint16_t vendor, std::uint16_t product,
                const std::vector<std::pair<int, std::string>>& descriptors) {
    QByteArray bytes(128, '\0');
    const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(bytes.data(), header, 8);
    bytes[8] = char(vendor >> 8);
    bytes[9] = char(vendor & 0xff);
    bytes[10] = char(product & 0xff);
    bytes[11] = char(product >> 8);
    int slot = 0;
    for (const auto& [tag, text] : descriptors) {
        char* d = bytes.data() + 54 + 18 * slot++;
        d[3] = char(tag);
        std::string padded = text + "\n";
        padded.resize(13, ' ');
        std::memcpy(d + 5, padded.data(), 13);
    }
    return bytes;
}

}  // namespace

TEST(DisplayName, FromEdid) {
    const std::uint16_t dell = 0x10ac;
    struct Case {
        const char* name;
        std::optional<QByteArray> edid;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no edid", std::nullopt, "Unknown screen"},
        {"short", QByteArray(64, '\0'), "Unknown screen"},
        {"bad header", QByteArray(128, '\x01'), "Unknown screen"},
        {"no vendor", edid(0, 0x4321, {{0xfc, "DELL U2720Q"}}), "Unknown screen"},
        {"no product", edid(dell, 0, {{0xfc, "DELL U2720Q"}}), "Unknown screen"},
        {"named", edid(dell, 0x4321, {{0xff, "SERIAL123"}, {0xfc, "DELL U2720Q"}}), "DELL U2720Q"},
        {"first name wins", edid(dell, 0x4321, {{0xfc, "LEFT"}, {0xfc, "RIGHT"}}), "LEFT"},
        {"no name descriptor", edid(dell, 0x4321, {{0xff, "SERIAL123"}}), "Unnamed screen"},
        {"empty name", edid(dell, 0x4321, {{0xfc, ""}}), "Unnamed screen"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayNameFromEdid(c.edid), c.expected) << c.name;
}

TEST(DisplayName, XvfbScreenHasNoEdid) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(displayName(*screen), "Unknown screen");
}

TEST(BasicMainMenu, ItemsTitlesActionsAndKeys) {
    const QString name = QString::fromLocal8Bit(program_invocation_short_name);
    auto menu = basicMainMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "Main Menu");
    const auto items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    // In Qt an item with a submenu shows the submenu's title.
    EXPECT_TRUE(items[0]->text().isEmpty());
    EXPECT_EQ(items[1]->text(), "Window");
    ASSERT_NE(items[0]->menu(), nullptr);
    ASSERT_NE(items[1]->menu(), nullptr);
    EXPECT_TRUE(items[0]->menu()->title().isEmpty());
    EXPECT_EQ(items[1]->menu()->title(), "Window");

    struct Entry {
        QString text;
        QString action;  // empty for a separator
        QKeySequence key;
    };
    auto check = [](QMenu* submenu, const std::vector<Entry>& expected) {
        const auto actions = submenu->actions();
        ASSERT_EQ(actions.size(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].text.toStdString());
            QAction* a = actions[qsizetype(i)];
            if (expected[i].action.isEmpty()) {
                EXPECT_TRUE(a->isSeparator());
                continue;
            }
            EXPECT_EQ(a->text(), expected[i].text);
            EXPECT_EQ(a->data().toString(), expected[i].action);
            EXPECT_EQ(a->shortcut(), expected[i].key);
        }
    };
    check(items[0]->menu(),
          {
              {"About " + name, "orderFrontStandardAboutPanel:", {}},
              {{}, {}, {}},
              {"Hide " + name, "hide:", QKeySequence(Qt::CTRL | Qt::Key_H)},
              {"Hide Others", "hideOtherApplications:", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H)},
              {"Show All", "unhideAllApplications:", {}},
              {{}, {}, {}},
              {"Quit " + name, "terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q)},
          });
    check(items[1]->menu(), {
                                {"Minmize", "miniaturize:", QKeySequence(Qt::CTRL | Qt::Key_M)},
                                {"Close", "performClose:", QKeySequence(Qt::CTRL | Qt::Key_W)},
                            });
}
