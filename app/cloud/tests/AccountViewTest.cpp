// test-labels: display backend s3 keyring slow
// The cloud account view over the real storage session: an account of the
// loopback backend, the managed bucket on s3rver behind the signing proxy,
// the configurations in the Secret Service; typed and clicked through X.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "EventLoop.h"
#include "LoopbackBackendControl.h"
#include "ManagedStorageFunctions.h"
#include "RealInput.h"
#include "SessionOverLoopback.h"
#include "cloud/DozaDidIzaduva.h"
#include "cloud/views/DuvoRovView.h"
#include "ui/tests/UiTestSupport.h"

namespace tavrinox {
namespace {

using mnemix::cloud::DozaDidIzaduva;
using testsupport::backendControl;
using testsupport::spinUntil;
using Status = DozaDidIzaduva::MetaCloudStorage;

QMessageBox* alertOver(QWidget& view) {
    for (auto* box : view.findChildren<QMessageBox*>())
        if (box->isVisible()) return box;
    return nullptr;
}

using testsupport::typeInto;

// The alert's text after pressing Connect, dismissed again.
std::string alertAfterConnect(QWidget& view) {
    uitest::click(*view.findChild<QPushButton*>("connectButton"));
    EXPECT_TRUE(spinUntil([&] { return alertOver(view); }, testsupport::hangGuard));
    QMessageBox* box = alertOver(view);
    if (!box) return "(no alert)";
    EXPECT_TRUE(uitest::showAndWait(*box));
    const std::string text = box->informativeText().toStdString();
    uitest::click(*box->buttons().front());
    EXPECT_TRUE(spinUntil([&] { return !alertOver(view); }));
    return text;
}

TEST(AccountView, TheFormChecksThePasswordWorksAndConnectsTheManagedStorage) {
    cloudtest::SessionOverLoopback rig("pilvar-account-view-test");
    DozaDidIzaduva& session = *rig.session;

    auto window = uitest::window({420, 260});
    auto* view = new DuvoRovView(session, window.get());
    view->resize(420, 260);
    ASSERT_TRUE(uitest::showAndWait(*window));
    ASSERT_EQ(session.metaCloudStatus(), Status::unknown);
    auto* status = view->findChild<QLabel*>("statusLine");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Status: unknown");
    EXPECT_FALSE(view->findChild<QWidget*>("connectView"));
    uitest::paintedShot(*window, "AccountViewTest/status-unknown");

    session.login("ada@example.org", "secret1");
    ASSERT_TRUE(spinUntil([&] { return view->findChild<QWidget*>("connectView"); }, testsupport::hangGuard));
    auto* password = view->findChild<QLineEdit*>("password");
    auto* confirm = view->findChild<QLineEdit*>("confirm");
    ASSERT_TRUE(password && confirm);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    const struct {
        const char* password;
        const char* confirm;
        const char* alert;
    } cases[] = {
        {"", "Corr3ct-Horse!", "Password empty"},
        {"Corr3ct-Horse!", "", "Passwords don't match"},
        {"Corr3ct-Horse!", "corr3ct-Horse!", "Passwords don't match"},
        {"Ab1!x", "Ab1!x", "Password must be at least 8 characters"},
        {"lower1!case", "lower1!case", "Password must contain both uppercase and lowercase letters"},
        {"NoDigits!x", "NoDigits!x", "Password must contain at least one number"},
        {"NoSymbol1x", "NoSymbol1x", "Password must contain at least one symbol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        typeInto(*password, c.password);
        typeInto(*confirm, c.confirm);
        EXPECT_EQ(alertAfterConnect(*view), c.alert);
    }
    EXPECT_TRUE(backendControl("calls")["calls"].size() <= 1u) << "only the sign-in's listing";

    // A backend that does not answer: "Working" alone, then the failure,
    // with what was typed still there.
    backendControl("fault", {{"prefix", "/v1/functions/"}, {"kind", "stall"}, {"times", 5}});
    rig.functions->stalled = true;
    typeInto(*password, "Corr3ct-Horse!");
    typeInto(*confirm, "Corr3ct-Horse!");
    uitest::click(*view->findChild<QPushButton*>("connectButton"));
    auto* working = view->findChild<QLabel*>("working");
    ASSERT_TRUE(spinUntil([&] { return working->isVisible(); }));
    EXPECT_FALSE(password->isVisible());
    EXPECT_FALSE(view->findChild<QPushButton*>("connectButton")->isVisible());
    uitest::paintedShot(*window, "AccountViewTest/working");
    ASSERT_TRUE(spinUntil([&] { return alertOver(*view); }, testsupport::hangGuard));
    EXPECT_TRUE(uitest::showAndWait(*alertOver(*view)));
    const std::string failure = alertOver(*view)->informativeText().toStdString();
    EXPECT_FALSE(failure.empty());
    uitest::paintedShot(*window, "AccountViewTest/failure-alert");
    uitest::click(*alertOver(*view)->buttons().front());
    ASSERT_TRUE(spinUntil([&] { return !alertOver(*view); }));
    rig.functions->stalled = false;
    EXPECT_TRUE(password->isVisible());
    EXPECT_FALSE(working->isVisible());
    EXPECT_EQ(password->text(), "Corr3ct-Horse!");
    EXPECT_EQ(confirm->text(), "Corr3ct-Horse!");
    uitest::paintedShot(*window, "AccountViewTest/form-kept");

    // Now it connects, and the panel turns into the connected one.
    backendControl("reset");
    backendControl("accounts", {{"email", "ada@example.org"}, {"password", "secret1"}});
    testsupport::seedManagedFunctions();
    uitest::click(*view->findChild<QPushButton*>("connectButton"));
    ASSERT_TRUE(spinUntil([&] { return view->findChild<QWidget*>("connectedView"); }, testsupport::hangGuard))
        << session.message();
    EXPECT_EQ(session.metaCloudStatus(), Status::connected);
    auto* stats = view->findChild<QLabel*>("storageStats");
    EXPECT_EQ(stats->text(), "");
    uitest::click(*view->findChild<QPushButton*>("calculateButton"));
    ASSERT_TRUE(spinUntil([&] { return !stats->text().isEmpty(); }, testsupport::hangGuard));
    uitest::paintedShot(*window, "AccountViewTest/connected");
    session.logout();
    spinUntil([&] { return session.loginState() == DozaDidIzaduva::LoginState::loggedOut; });
}

}  // namespace
}  // namespace tavrinox
