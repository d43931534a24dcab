// test-labels: display
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "EventLoop.h"
#include "shell/URLSchemeHandler.h"

namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(URLSchemeHandler, InstallTwiceLeavesOneIdenticalEntry) {
    QTemporaryDir data;
    const auto folder = std::filesystem::path(data.path().toStdString()) / "applications";
    mnemix::URLSchemeHandler::install(folder, "ai.t52.meta", "/opt/Pilvar/Tavrinox");
    const auto file = folder / "ai.t52.meta.desktop";
    const auto first = contents(file);
    EXPECT_EQ(first,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Pilvar\n"
              "Exec=/opt/Pilvar/Tavrinox %u\n"
              "MimeType=x-scheme-handler/pilvar;\n"
              "NoDisplay=true\n"
              "Terminal=false\n");
    mnemix::URLSchemeHandler::install(folder, "ai.t52.meta", "/opt/Pilvar/Tavrinox");
    EXPECT_EQ(contents(file), first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(URLSchemeHandler, ExecutablePathIsQuotedForTheExecKey) {
    struct Case {
        std::string executable;
        std::string exec;
    };
    const std::vector<Case> cases = {
        {"/home/a/build-1.2/bin/Tavrinox_x+y", R"(Exec=/home/a/build-1.2/bin/Tavrinox_x+y %u)"},
        {"/home/a b/Tavrinox", R"(Exec="/home/a b/Tavrinox" %u)"},
        {"/x/it's/T", R"(Exec="/x/it's/T" %u)"},
        {"/x/100%/T", R"(Exec="/x/100%%/T" %u)"},
        {"/x/$HOME/T", R"(Exec="/x/\\$HOME/T" %u)"},
        {"/x/\"q\"/T", R"(Exec="/x/\\"q\\"/T" %u)"},
        {"/x/back\\slash", R"(Exec="/x/back\\\\slash" %u)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_NE(mnemix::URLSchemeHandler::desktopEntry(c.executable).find(c.exec + "\n"),
                  std::string::npos);
    }
    EXPECT_THROW(mnemix::URLSchemeHandler::desktopEntry("/x/a\nExec=evil"), std::runtime_error);
}

TEST(URLSchemeHandler, MakeDefaultSetsOnlyItsOwnLine) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    const std::string ours = "x-scheme-handler/pilvar=ai.t52.meta.desktop\n";
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "[Default Applications]\n" + ours},
        {"other groups only", "[Added Associations]\ntext/plain=ed.desktop;\n",
         "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n" + ours},
        {"the group without our key", "[Default Applications]\ntext/html=web.desktop\n[Other]\na=b\n",
         "[Default Applications]\n" + ours + "text/html=web.desktop\n[Other]\na=b\n"},
        {"our key naming another program",
         "[Default Applications]\nx-scheme-handler/pilvar = old.desktop\ntext/html=web.desktop",
         "[Default Applications]\n" + ours + "text/html=web.desktop\n"},
        {"already ours", "# mine\n[Default Applications]\n" + ours,
         "# mine\n[Default Applications]\n" + ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        const auto file = std::filesystem::path(config.path().toStdString()) / "sub" / "mimeapps.list";
        if (c.before) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << *c.before;
        }
        mnemix::URLSchemeHandler::makeDefault(file, "ai.t52.meta");
        EXPECT_EQ(contents(file), c.after);
        mnemix::URLSchemeHandler::makeDefault(file, "ai.t52.meta");
        EXPECT_EQ(contents(file), c.after);
    }
}

// The desktop's own launchers, in this test's home, start the registered
// program with the address.
TEST(URLSchemeHandler, TheDesktopsLaunchersOpenAnAddress) {
    const auto applications = mnemix::URLSchemeHandler::applicationsFolder();
    const auto defaults = mnemix::URLSchemeHandler::defaultApplicationsFile();
    ASSERT_TRUE(applications && defaults);
    QTemporaryDir programs;
    const QString received = programs.filePath("received");
    const QString program = programs.filePath("handler.sh");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(received).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    mnemix::URLSchemeHandler::install(*applications, "ai.t52.meta", program.toStdString());
    mnemix::URLSchemeHandler::makeDefault(*defaults, "ai.t52.meta");

    const std::vector<std::pair<QString, QStringList>> launchers = {
        {"xdg-open", {"pilvar://transcriptionModels"}},
        {"gio", {"open", "pilvar://chat"}},
    };
    std::string expected;
    for (const auto& [launcher, arguments] : launchers) {
        SCOPED_TRACE(launcher.toStdString());
        QProcess open;
        open.start(launcher, arguments);
        ASSERT_TRUE(open.waitForFinished(testsupport::hangGuardMs));
        EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
        expected += arguments.back().toStdString() + "\n";
        EXPECT_TRUE(testsupport::spinUntil([&] { return contents(received.toStdString()) == expected; }))
            << contents(received.toStdString());
    }
}

TEST(URLSchemeHandler, UnwritableFolderThrows) {
    QTemporaryDir data;
    const auto blocker = std::filesystem::path(data.path().toStdString()) / "file";
    std::ofstream(blocker) << "x";
    EXPECT_ANY_THROW(mnemix::URLSchemeHandler::install(blocker / "applications", "ai.t52.meta", "/opt/T"));
    EXPECT_ANY_THROW(mnemix::URLSchemeHandler::makeDefault(blocker / "mimeapps.list", "ai.t52.meta"));
}

}  // namespace
