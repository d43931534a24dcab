#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonObject>

#include "communicator/RuntimeDirectory.h"
#include "recorder/zezaz/LaunchCtl.h"

using mnemix::zezaz::LaunchCtl;
using mnemix::zezaz::parseAgentArguments;

namespace {

using Values = std::map<std::string, std::string>;

TEST(AgentArguments, AreReadByTheirExactPrefixAndSplitAtEveryEquals) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Values expected;
    };
    const std::vector<Case> cases = {
        {"none", {"/opt/Tavrinox", "-mode=recorder"}, {}},
        {"both among others",
         {"/opt/Tavrinox", "-v", "--ZEZazCmd=status", "x", "--ZEZazService=ai.t52.test"},
         {{"Cmd", "status"}, {"Service", "ai.t52.test"}}},
        {"prefix case matters", {"--zezazCmd=status", "--ZEZAZService=s"}, {}},
        {"doubled equals counts as one", {"--ZEZazCmd==exit"}, {{"Cmd", "exit"}}},
        {"a value is cut at its first equals", {"--ZEZazService=a=b=c"}, {{"Service", "a"}}},
        {"no value is no pair", {"--ZEZazCmd", "--ZEZazService=", "--ZEZaz", "--ZEZaz="}, {}},
        {"the first of a key given twice counts",
         {"--ZEZazCmd=status", "--ZEZazCmd=exit"},
         {{"Cmd", "status"}}},
        {"keys are taken as they are", {"--ZEZazcmd=x", "--ZEZaz=Cmd=y"}, {{"cmd", "x"}, {"Cmd", "y"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseAgentArguments(c.args), c.expected) << c.name;
}

TEST(LaunchCtl, ConfigurationHoldsTheThreeLaunchKeysAndLivesInThePrivateRuntimeFolder) {
    const LaunchCtl control("ai.t52.zezaz.test", "/opt/Pilvar/Tavrinox");
    const QJsonObject plist = control.config.propertyList();
    EXPECT_EQ(plist.keys(), (QStringList{"Label", "MachServices", "ProgramArguments"}));
    EXPECT_EQ(plist["Label"].toString(), "ai.t52.zezaz.test");
    EXPECT_EQ(
        plist["ProgramArguments"].toArray(),
        (QJsonArray{"/opt/Pilvar/Tavrinox", "--ZEZazCmd=runService", "--ZEZazService=ai.t52.zezaz.test"}));
    EXPECT_EQ(plist["MachServices"].toObject(), (QJsonObject{{"ai.t52.zezaz.test", QJsonObject{}}}));

    // Not the shared temporary folder, where another user could plant it.
    const std::string folder = ostrivan::socketDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(control.plistUrl, folder + "/ZEZaz-ai.t52.zezaz.test.plist");
    EXPECT_EQ(folder.rfind(qgetenv("XDG_RUNTIME_DIR").toStdString(), 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name that would leave the folder gets no place, and writing refuses.
    const LaunchCtl escaping("../../tmp/x", "/opt/Pilvar/Tavrinox");
    EXPECT_TRUE(escaping.plistUrl.empty());
    EXPECT_THROW(escaping.loadIfMissing(), mnemix::zezaz::LaunchCtlError);
}

}  // namespace
