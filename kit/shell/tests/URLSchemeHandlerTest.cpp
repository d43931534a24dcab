#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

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
              "Exec=\"/opt/Pilvar/Tavrinox\" %u\n"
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
        {"/home/a b/Tavrinox", R"(Exec="/home/a b/Tavrinox" %u)"},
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

TEST(URLSchemeHandler, UnwritableFolderThrows) {
    QTemporaryDir data;
    const auto blocker = std::filesystem::path(data.path().toStdString()) / "file";
    std::ofstream(blocker) << "x";
    EXPECT_ANY_THROW(mnemix::URLSchemeHandler::install(blocker / "applications", "ai.t52.meta", "/opt/T"));
}

}  // namespace
