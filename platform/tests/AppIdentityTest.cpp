#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/x11/AppIdentity.h"

using namespace platform;

TEST(AppIdentity, TableMapsBundleIdentifiersBothWays) {
    struct Case {
        const char* mac;
        QString desktopId, executable, wmClass;
    };
    const Case cases[] = {
        {"com.google.Chrome", "google-chrome", "", ""},
        {"org.mozilla.firefox", "firefox-esr", "", ""},
        {"org.mozilla.firefox", "", "", "Navigator"},
        {"com.brave.Browser", "", "brave", ""},
        {"org.chromium.Chromium", "", "", "chromium"},
        {"us.zoom.xos", "", "zoom", ""},
        {"com.tinyspeck.slackmacgap", "com.slack.Slack", "", ""},
        {"com.apple.dock", "", "xfce4-panel", ""},
        {"com.apple.finder", "org.gnome.Nautilus", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(macBundleIdentifier(c.desktopId, c.executable, c.wmClass), QString::fromLatin1(c.mac))
            << c.mac;
        const KnownApplication* known = knownApplication(QString::fromLatin1(c.mac));
        ASSERT_NE(known, nullptr) << c.mac;
        const QString name = !c.desktopId.isEmpty()    ? c.desktopId
                             : !c.executable.isEmpty() ? c.executable
                                                       : c.wmClass;
        EXPECT_TRUE(known->desktopIds.contains(name) || known->executables.contains(name) ||
                    known->wmClasses.contains(name, Qt::CaseInsensitive))
            << c.mac;
    }
    // Programs without a Linux build are known but match nothing.
    ASSERT_NE(knownApplication(QStringLiteral("com.apple.Safari")), nullptr);
    EXPECT_TRUE(knownApplication(QStringLiteral("com.apple.Safari"))->desktopIds.isEmpty());
    EXPECT_EQ(knownApplication(QStringLiteral("com.example.none")), nullptr);
    EXPECT_FALSE(
        macBundleIdentifier(QStringLiteral("gedit"), QStringLiteral("gedit"), QStringLiteral("Gedit")));
    EXPECT_FALSE(macBundleIdentifier({}, {}, {}));
}

class AppIdentityFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write("applications/org.example.Viewer.desktop",
              "[Desktop Entry]\nName[de]=Betrachter\nName=Viewer\nName[de_AT]=Schauer\nExec=env A=1 "
              "/opt/viewer/bin/viewer "
              "%U\nStartupWMClass=ViewerMain\nIcon=org.example.viewer-icon\n"
              "[Desktop Action new]\nStartupWMClass=Other\n");
        write("applications/vendor/tool.desktop",
              "[Desktop Entry]\nName=Tool\nExec=\"/opt/my tools/tool\" --rate=50%% %f --x\n");
        write("applications/gone.desktop", "[Desktop Entry]\nName=Gone\nExec=gone\nHidden=true\n");
        write("second/google-chrome.desktop", "[Desktop Entry]\nExec=/usr/bin/google-chrome-stable\n");
        write("second/org.example.Viewer.desktop", "[Desktop Entry]\nStartupWMClass=Shadowed\n");
    }
    void write(const QString& relative, const QByteArray& text) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    DesktopFileIndex index() const {
        return DesktopFileIndex(
            {dir.filePath(QStringLiteral("applications")), dir.filePath(QStringLiteral("second"))});
    }
    QTemporaryDir dir;
};

TEST_F(AppIdentityFiles, WindowsFindTheirDesktopFileElseTheirExecutable) {
    const DesktopFileIndex idx = index();
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    struct Case {
        const char* name;
        QString gtkId, instance, wmClass;
        QString bundleIdentifier, bundlePath;
    };
    const QString viewer = dir.filePath(QStringLiteral("applications/org.example.Viewer.desktop"));
    const Case cases[] = {
        {"GTK id first", "org.example.Viewer", "", "Wrong", "org.example.Viewer", viewer},
        {"StartupWMClass, any case", "", "", "viewermain", "org.example.Viewer", viewer},
        {"class as file name, from a sub-folder", "", "tool", "Tool", "vendor-tool",
         dir.filePath(QStringLiteral("applications/vendor/tool.desktop"))},
        {"hidden files do not count", "", "gone", "", QFileInfo(self).fileName(), self},
        {"nothing matches: the executable", "", "nothing", "Nothing", QFileInfo(self).fileName(), self},
    };
    for (const Case& c : cases) {
        const ApplicationIdentity id = applicationIdentity(getpid(), c.gtkId, c.instance, c.wmClass, idx);
        EXPECT_EQ(id.bundleIdentifier, c.bundleIdentifier) << c.name;
        EXPECT_EQ(id.bundlePath, c.bundlePath) << c.name;
        EXPECT_EQ(id.executablePath, self) << c.name;
    }

    // A known browser's desktop file also gives the macOS identifier.
    const ApplicationIdentity chrome =
        applicationIdentity(0, {}, QStringLiteral("google-chrome"), QStringLiteral("Google-chrome"), idx);
    EXPECT_EQ(chrome.bundleIdentifier, QStringLiteral("google-chrome"));
    EXPECT_EQ(chrome.macBundleIdentifier, QStringLiteral("com.google.Chrome"));
    EXPECT_EQ(idx.byExecutable(QStringLiteral("viewer"))->id, QStringLiteral("org.example.Viewer"));
    // Exec ready to start: quoting undone, field codes gone, "%%" a plain "%".
    EXPECT_EQ(idx.byId(QStringLiteral("org.example.Viewer"))->command,
              (QStringList{"env", "A=1", "/opt/viewer/bin/viewer"}));
    EXPECT_EQ(idx.byId(QStringLiteral("google-chrome"))->command,
              QStringList{"/usr/bin/google-chrome-stable"});
    EXPECT_EQ(idx.byPath(dir.filePath(QStringLiteral("second/google-chrome.desktop")))->id,
              QStringLiteral("google-chrome"));
    EXPECT_FALSE(idx.byPath(dir.filePath(QStringLiteral("second/org.example.Viewer.desktop"))))
        << "shadowed by the first folder's file";
    EXPECT_EQ(idx.byId(QStringLiteral("vendor-tool"))->command,
              (QStringList{"/opt/my tools/tool", "--rate=50%", "--x"}));

    // The desktop file's name; none for an identity without a file.
    EXPECT_EQ(applicationIdentity(0, {}, {}, QStringLiteral("ViewerMain"), idx).localizedName,
              QStringLiteral("Viewer"));
    EXPECT_FALSE(applicationIdentity(0, {}, QStringLiteral("nothing"), {}, idx).localizedName);

    // Without any clue the identity is still not empty.
    const ApplicationIdentity unknown = applicationIdentity(0, {}, {}, {}, idx);
    EXPECT_FALSE(unknown.bundleIdentifier.isEmpty());
    EXPECT_FALSE(unknown.bundlePath.isEmpty());
}

// A recording names its program by bundle identifier and app name; either
// leads to the desktop file and its icon.
TEST_F(AppIdentityFiles, RecordedProgramsFindTheirDesktopFile) {
    const DesktopFileIndex idx = index();
    struct Case {
        const char* name;
        QString bundleIdentifier, applicationName;
        std::optional<QString> id;
    };
    const Case cases[] = {
        {"desktop id", "org.example.Viewer", "", "org.example.Viewer"},
        {"macOS identifier of the table", "com.google.Chrome", "Chrome", "google-chrome"},
        {"executable as identifier", "viewer", "", "org.example.Viewer"},
        {"desktop Name, any case", "", "VIEWER", "org.example.Viewer"},
        {"window class", "unknown.id", "ViewerMain", "org.example.Viewer"},
        {"Name of a file in a sub-folder", "", "Tool", "vendor-tool"},
        {"hidden files do not count", "gone", "Gone", std::nullopt},
        {"nothing", "nothing", "Nothing", std::nullopt},
        {"no clue", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entry = recordedApplicationEntry(c.bundleIdentifier, c.applicationName, idx);
        EXPECT_EQ(entry ? std::optional(entry->id) : std::nullopt, c.id) << c.name;
    }
    EXPECT_EQ(recordedApplicationEntry("org.example.Viewer", {}, idx)->icon,
              QStringLiteral("org.example.viewer-icon"));
    EXPECT_TRUE(recordedApplicationEntry("vendor-tool", {}, idx)->icon.isEmpty());
}

// The name in the user's language, most specific first, read when the index
// is made.
TEST_F(AppIdentityFiles, DesktopNameFollowsTheUsersLanguage) {
    const QByteArray saved = qgetenv("LANG");
    const QByteArray savedAll = qgetenv("LC_ALL");
    const QByteArray savedMessages = qgetenv("LC_MESSAGES");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    struct Case {
        const char* lang;
        const char* name;
    };
    const Case cases[] = {{"de_AT.UTF-8", "Schauer"},
                          {"de_DE.UTF-8", "Betrachter"},
                          {"fr_FR.UTF-8", "Viewer"},
                          {"C", "Viewer"}};
    for (const Case& c : cases) {
        qputenv("LANG", c.lang);
        const auto entry = index().byId(QStringLiteral("org.example.Viewer"));
        ASSERT_TRUE(entry) << c.lang;
        EXPECT_EQ(entry->name, QString::fromLatin1(c.name)) << c.lang;
    }
    qputenv("LANG", saved);
    if (!savedAll.isNull()) qputenv("LC_ALL", savedAll);
    if (!savedMessages.isNull()) qputenv("LC_MESSAGES", savedMessages);
}
