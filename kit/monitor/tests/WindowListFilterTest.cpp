#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <map>

#include "monitor/WindowListFilter.h"

using namespace mnemix;
using Mode = WindowListFilter::Mode;

namespace {

struct Reads {
    int pid = 0, bundleId = 0, isPrivate = 0, url = 0;
};

// A window that counts how often the filter reads each property.
struct FakeWindow {
    std::int32_t pid_ = 100;
    std::uint32_t number_ = 1;
    QString bundleId_ = QStringLiteral("org.gnome.TextEditor");
    std::optional<bool> isPrivate_ = false;
    std::optional<QString> url_;
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();

    std::int32_t pid() const { return ++reads->pid, pid_; }
    std::uint32_t number() const { return number_; }
    QString bundleId() const { return ++reads->bundleId, bundleId_; }
    std::optional<bool> isPrivate() const { return ++reads->isPrivate, isPrivate_; }
    std::optional<QString> url() const { return ++reads->url, url_; }
};

std::vector<QRegularExpression> regexps(std::initializer_list<const char*> patterns) {
    std::vector<QRegularExpression> out;
    for (const char* p : patterns) out.emplace_back(QString::fromUtf8(p));
    return out;
}

bool keeps(const WindowListFilter& filter, const FakeWindow& window) {
    return filter.filtered(std::vector<FakeWindow>{window}).size() == 1;
}

FakeWindow window(std::uint32_t number, std::int32_t pid, const char* bundleId, std::optional<bool> isPrivate,
                  std::optional<QString> url = std::nullopt) {
    FakeWindow w;
    w.number_ = number;
    w.pid_ = pid;
    w.bundleId_ = QString::fromUtf8(bundleId);
    w.isPrivate_ = isPrivate;
    w.url_ = std::move(url);
    return w;
}

}  // namespace

TEST(WindowListFilter, DecisionTable) {
    // Sets shared by every case; each case picks the mode and private rule.
    auto filterFor = [](Mode mode, bool blockPrivate) {
        WindowListFilter f(mode, blockPrivate);
        f.includedWids = {10, 11};
        f.blockedWids = {11, 12};
        f.allowedBundleIds = {"com.allowed"};
        f.allowedPids = {200};
        f.allowedUrls = regexps({"wiki"});
        f.blockedBundleIds = {"com.blocked", "nil"};
        f.blockedPids = {300};
        f.blockedUrls = regexps({"bank\\.example", "Secret"});
        return f;
    };
    const QString bankUrl = QStringLiteral("https://www.bank.example.com/login");
    const QString wikiUrl = QStringLiteral("https://de.wikipedia.org/");
    const auto A = Mode::allowUnlessBlocked;
    const auto B = Mode::blockedUnlessAllowed;
    struct Case {
        const char* name;
        Mode mode;
        bool blockPrivate;
        FakeWindow window;
        bool kept;
    };
    const Case cases[] = {
        {"plain window kept", A, true, window(1, 100, "app", false), true},
        {"private dropped", A, true, window(1, 100, "app", true), false},
        {"private kept without the rule", A, false, window(1, 100, "app", true), true},
        {"private but included kept", A, true, window(10, 100, "app", true), true},
        {"included and blocked dropped", A, false, window(11, 100, "app", false), false},
        {"blocked number dropped", A, false, window(12, 100, "app", false), false},
        {"blocked pid dropped", A, false, window(1, 300, "app", false), false},
        {"blocked bundle dropped", A, false, window(1, 100, "com.blocked", false), false},
        {"unknown bundle matched by \"nil\"", A, false, window(1, 100, "nil", false), false},
        {"url nil kept despite patterns", A, false, window(1, 100, "app", false), true},
        {"blocked pattern matches a middle part", A, false, window(1, 100, "app", false, bankUrl), false},
        {"patterns are case-sensitive", A, false, window(1, 100, "app", false, "https://x.org/secret"), true},
        {"url matching no pattern kept", A, false, window(1, 100, "app", false, wikiUrl), true},
        {"undecided browser dropped", A, true, window(1, 100, "org.mozilla.firefox", std::nullopt), false},
        {"undecided browser by Linux id dropped", A, true, window(1, 100, "firefox-esr", std::nullopt),
         false},
        {"undecided browser kept without the rule", A, false, window(1, 100, "firefox-esr", std::nullopt),
         true},
        {"decided non-private browser kept", A, true, window(1, 100, "google-chrome", false), true},
        {"undecided non-browser kept", A, true, window(1, 100, "org.gnome.Nautilus", std::nullopt), true},

        {"plain window dropped", B, false, window(1, 100, "app", false), false},
        {"included kept", B, false, window(10, 100, "app", false), true},
        {"private but included kept", B, true, window(10, 100, "app", true), true},
        {"included and blocked dropped", B, false, window(11, 100, "com.allowed", false), false},
        {"allowed bundle kept", B, false, window(1, 100, "com.allowed", false), true},
        {"allowed bundle but blocked number dropped", B, false, window(12, 100, "com.allowed", false), false},
        {"allowed bundle but private dropped", B, true, window(1, 100, "com.allowed", true), false},
        {"allowed pid kept", B, false, window(1, 200, "app", false), true},
        {"block rules unused", B, false, window(1, 300, "com.allowed", false), true},
        {"url nil dropped despite patterns", B, false, window(1, 100, "app", false), false},
        {"allowed pattern matches a middle part", B, false, window(1, 100, "app", false, wikiUrl), true},
        {"url matching no pattern dropped", B, false, window(1, 100, "app", false, bankUrl), false},
        {"undecided browser dropped", B, true, window(1, 100, "com.brave.Browser", std::nullopt), false},
    };
    for (const Case& c : cases) {
        const WindowListFilter filter = filterFor(c.mode, c.blockPrivate);
        EXPECT_EQ(keeps(filter, c.window), c.kept)
            << WindowListFilter::modeName(c.mode).toStdString() << ": " << c.name;
    }
}

TEST(WindowListFilter, EmptySetsAndOrder) {
    std::vector<FakeWindow> windows;
    for (std::uint32_t n : {5u, 3u, 9u, 1u}) windows.push_back(window(n, 100 + int(n), "app", n == 9));
    auto numbers = [](const std::vector<FakeWindow>& list) {
        std::vector<std::uint32_t> out;
        for (const auto& w : list) out.push_back(w.number_);
        return out;
    };

    WindowListFilter allow(Mode::allowUnlessBlocked, true);
    EXPECT_EQ(numbers(allow.filtered(windows)), (std::vector<std::uint32_t>{5, 3, 1}));
    allow.blockPrivate = false;
    EXPECT_EQ(numbers(allow.filtered(windows)), (std::vector<std::uint32_t>{5, 3, 9, 1}));

    WindowListFilter onlyAllowed(Mode::blockedUnlessAllowed, false);
    EXPECT_TRUE(onlyAllowed.filtered(windows).empty());
    onlyAllowed.includedWids = {1, 5};
    EXPECT_EQ(numbers(onlyAllowed.filtered(windows)), (std::vector<std::uint32_t>{5, 1}));
}

TEST(WindowListFilter, ReadsOnlyWhatTheDecisionNeeds) {
    WindowListFilter filter(Mode::allowUnlessBlocked, false);
    filter.includedWids = {7};
    filter.blockedPids = {300};
    filter.blockedUrls = regexps({"bank"});

    auto reads = [&](FakeWindow w) {
        filter.filtered(std::vector<FakeWindow>{w});
        return *w.reads;
    };
    // Included: decided by its number alone.
    Reads r = reads(window(7, 300, "app", true, "https://bank"));
    EXPECT_EQ(r.pid + r.bundleId + r.isPrivate + r.url, 0);
    // Decided by pid: neither bundle id nor address asked; no private rule, no private read.
    r = reads(window(1, 300, "app", true, "https://bank"));
    EXPECT_EQ(r.pid, 1);
    EXPECT_EQ(r.bundleId + r.isPrivate + r.url, 0);
    // Reaching the address rule: every property read once.
    r = reads(window(1, 100, "app", false, "https://bank"));
    EXPECT_EQ(r.pid, 1);
    EXPECT_EQ(r.bundleId, 1);
    EXPECT_EQ(r.url, 1);
    EXPECT_EQ(r.isPrivate, 0);
    // Without patterns the address is not looked up.
    filter.blockedUrls.clear();
    EXPECT_EQ(reads(window(1, 100, "app", false, "https://bank")).url, 0);

    // The private rule reads the state; an undecided one also the bundle id,
    // which is then not read again for the bundle rule.
    filter.blockPrivate = true;
    r = reads(window(1, 100, "app", std::nullopt));
    EXPECT_EQ(r.isPrivate, 1);
    EXPECT_EQ(r.bundleId, 1);
    r = reads(window(1, 100, "app", true));
    EXPECT_EQ(r.isPrivate, 1);
    EXPECT_EQ(r.bundleId + r.pid + r.url, 0);
}

TEST(WindowListFilter, MatchesAnywhereInOrder) {
    EXPECT_FALSE(WindowListFilter::matches(std::nullopt, regexps({".*"})));
    EXPECT_FALSE(WindowListFilter::matches(QStringLiteral("https://a.org"), {}));
    EXPECT_TRUE(WindowListFilter::matches(QStringLiteral("https://mail.example.org/inbox"),
                                          regexps({"x^", "example"})));
    EXPECT_FALSE(WindowListFilter::matches(QStringLiteral("https://EXAMPLE.org"), regexps({"example"})));
    EXPECT_TRUE(WindowListFilter::matches(QStringLiteral("https://bücher.de/straße"), regexps({"ü.*ß"})));
    EXPECT_FALSE(WindowListFilter::matches(QStringLiteral("https://a.org/"), regexps({"^a\\.org"})));
}

TEST(WindowListFilter, Description) {
    WindowListFilter filter(Mode::blockedUnlessAllowed, false);
    filter.includedWids = {12, 3};
    filter.allowedBundleIds = {"org.b", "org.a"};
    filter.allowedPids = {42};
    filter.blockedPids = {-1, 7};
    filter.blockedWids = {99};
    filter.includedOCRWids = {98};
    filter.blockedUrls = regexps({"x"});
    EXPECT_EQ(
        filter.description().toStdString(),
        "WindowListFilter mode:blockedUnlessAllowed blockPrivate:false includedWids:[3, 12] "
        "allowedBundleIds:[\"org.a\", \"org.b\"] allowedPids:[42] blockedBundleIds:[] blockedPids:[-1, 7]");
    EXPECT_EQ(
        WindowListFilter(Mode::allowUnlessBlocked, true).description().toStdString(),
        "WindowListFilter mode:allowUnlessBlocked blockPrivate:true includedWids:[] allowedBundleIds:[] "
        "allowedPids:[] blockedBundleIds:[] blockedPids:[]");
}

TEST(WindowListFilter, WindowRequestsMoveNumbersBetweenSets) {
    WindowListFilter filter(Mode::allowUnlessBlocked, true);
    filter.allowWindow(5);
    filter.blockWindow(5);
    EXPECT_EQ(filter.blockedWids, (std::set<std::uint32_t>{5}));
    EXPECT_TRUE(filter.includedWids.empty());
    filter.allowWindow(5);
    EXPECT_EQ(filter.includedWids, (std::set<std::uint32_t>{5}));
    EXPECT_TRUE(filter.blockedWids.empty());
    filter.allowWindowForOCR(6);
    EXPECT_EQ(filter.includedOCRWids, (std::set<std::uint32_t>{6}));
}

namespace {

// Facts as the window monitor and browser link would give them, counting the
// questions asked.
struct FakeFacts : WindowFacts {
    std::map<std::int32_t, QString> bundles;
    std::map<std::uint32_t, bool> privates;
    std::map<std::uint32_t, QString> urls;
    mutable int urlQuestions = 0;

    std::optional<QString> bundleIdentifier(std::int32_t pid) const override {
        auto it = bundles.find(pid);
        return it == bundles.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<bool> isPrivate(std::uint32_t number) const override {
        auto it = privates.find(number);
        return it == privates.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<QString> activeTabURL(std::uint32_t number) const override {
        ++urlQuestions;
        auto it = urls.find(number);
        return it == urls.end() ? std::nullopt : std::optional(it->second);
    }
};

platform::CGWindow cgWindow(std::uint32_t number, std::int32_t pid) {
    return platform::CGWindow(
        platform::WindowInfoDict{{platform::WindowKey::number, QVariant::fromValue(number)},
                                 {platform::WindowKey::ownerPID, QVariant::fromValue(pid)}});
}

struct StoredWindow {
    std::optional<std::int32_t> processID;
    std::uint32_t number = 0;
};

}  // namespace

TEST(WindowListFilterWindows, DisplayWindowsAskTheInstalledFacts) {
    auto facts = std::make_shared<FakeFacts>();
    facts->bundles = {{10, "firefox"}, {20, "org.gnome.TextEditor"}, {30, "google-chrome"}};
    facts->privates = {{1, false}, {2, true}, {3, false}};
    facts->urls = {{1, "https://bank.example/"}, {5, "https://wiki.example/"}};
    WindowFacts::install(facts);

    WindowListFilter filter(Mode::allowUnlessBlocked, true);
    filter.blockedUrls = regexps({"bank"});
    filter.blockedPids = {20};
    const std::vector<platform::CGWindow> windows = {
        cgWindow(1, 10),  // browser showing a blocked site
        cgWindow(2, 10),  // private browser window
        cgWindow(3, 20),  // blocked process
        cgWindow(4, 30),  // browser not yet judged
        cgWindow(5, 10),  // browser, undecided... and below, decided
        cgWindow(6, 40),  // unknown application, undecided: not a known browser
    };
    facts->privates[5] = false;
    const auto kept = filter.filtered(windows);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].number(), 5u);
    EXPECT_EQ(kept[1].number(), 6u);
    EXPECT_EQ(facts->urlQuestions, 3) << "only windows 1, 5 and 6 reach the address rule";

    // The adapter's own view: an unknown bundle id reads "nil".
    const FilterableCGWindow unknown(cgWindow(6, 40), facts);
    EXPECT_EQ(unknown.bundleId(), "nil");
    EXPECT_EQ(unknown.wid(), 6u);

    // Stored windows: a missing process id counts as -1.
    auto stored = std::make_shared<StoredWindow>(StoredWindow{std::nullopt, 2});
    const FilterableStoredWindow<StoredWindow> storedWindow(stored, facts);
    EXPECT_EQ(storedWindow.pid(), -1);
    EXPECT_EQ(storedWindow.isPrivate(), true);
    filter.blockPrivate = false;
    filter.blockedPids = {-1};
    EXPECT_TRUE(filter.filtered(std::vector{storedWindow}).empty());

    WindowFacts::install(nullptr);
}

TEST(WindowListFilterWindows, WithoutServicesBrowsersAreHeldBack) {
    // No window monitor or browser link: nothing is judged private and no
    // address is known, so browser windows are dropped while the private
    // rule is on, and other windows pass.
    const auto& facts = WindowFacts::current();
    EXPECT_EQ(facts->isPrivate(1), std::nullopt);
    EXPECT_EQ(facts->activeTabURL(1), std::nullopt);
    EXPECT_EQ(facts->bundleIdentifier(-1), std::nullopt);
    const auto self = facts->bundleIdentifier(static_cast<std::int32_t>(::getpid()));
    ASSERT_TRUE(self.has_value());
    // The identifier of a process without a desktop file is its program's name.
    EXPECT_EQ(*self, QCoreApplication::applicationFilePath().section('/', -1));

    WindowListFilter filter(Mode::allowUnlessBlocked, true);
    EXPECT_EQ(filter.filtered(std::vector{cgWindow(1, ::getpid())}).size(), 1u);
    EXPECT_FALSE(filter.filtered(std::vector{cgWindow(1, -1)}).empty()) << "\"nil\" is no browser";
}
