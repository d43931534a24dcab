#pragma once

#include <QRegularExpression>
#include <QString>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/WindowFacts.h"
#include "platform/x11/CGWindow.h"

namespace mnemix {

// What the window filter can judge. `isPrivate` is none while the private
// state is undecided (a plain bool conforms too).
template <class W>
concept FilterableWindow = requires(const W& w) {
    { w.pid() } -> std::convertible_to<std::int32_t>;
    { w.number() } -> std::convertible_to<std::uint32_t>;
    { w.bundleId() } -> std::convertible_to<QString>;
    { w.isPrivate() } -> std::convertible_to<std::optional<bool>>;
    { w.url() } -> std::convertible_to<std::optional<QString>>;
};

// A window of the display's list as the filter sees it. Bundle id, private
// state and address are asked of the facts each time they are read.
class FilterableCGWindow {
public:
    explicit FilterableCGWindow(platform::CGWindow window,
                                std::shared_ptr<const WindowFacts> facts = WindowFacts::current())
        : window_(std::move(window)), facts_(std::move(facts)) {}

    const platform::CGWindow& window() const { return window_; }

    std::uint32_t wid() const { return window_.number(); }
    std::int32_t pid() const { return window_.pid(); }
    std::uint32_t number() const { return window_.number(); }
    // "nil" when the owner's bundle identifier is not known.
    QString bundleId() const { return facts_->bundleIdentifier(pid()).value_or(QStringLiteral("nil")); }
    std::optional<bool> isPrivate() const { return facts_->isPrivate(number()); }
    std::optional<QString> url() const { return facts_->activeTabURL(number()); }

private:
    platform::CGWindow window_;
    std::shared_ptr<const WindowFacts> facts_;
};

// A stored window record (anything with an optional `processID` and a
// `number`, such as ApplicationWindowDB) as the filter sees it.
template <class Record>
class FilterableStoredWindow {
public:
    explicit FilterableStoredWindow(std::shared_ptr<Record> record,
                                    std::shared_ptr<const WindowFacts> facts = WindowFacts::current())
        : record_(std::move(record)), facts_(std::move(facts)) {}

    const std::shared_ptr<Record>& record() const { return record_; }

    std::uint32_t wid() const { return record_->number; }
    std::int32_t pid() const { return record_->processID.value_or(-1); }
    std::uint32_t number() const { return record_->number; }
    QString bundleId() const { return facts_->bundleIdentifier(pid()).value_or(QStringLiteral("nil")); }
    std::optional<bool> isPrivate() const { return facts_->isPrivate(number()); }
    std::optional<QString> url() const { return facts_->activeTabURL(number()); }

private:
    std::shared_ptr<Record> record_;
    std::shared_ptr<const WindowFacts> facts_;
};

// Decides which windows a recorded frame may show. One instance is shared by
// the frame grabber and the recorder's window requests; it has no lock, as
// all of them use it on the main thread.
class WindowListFilter {
public:
    enum class Mode {
        allowUnlessBlocked,    // every window that no block rule names
        blockedUnlessAllowed,  // only windows that an allow rule names
    };

    WindowListFilter(Mode mode, bool blockPrivate) : mode(mode), blockPrivate(blockPrivate) {}

    Mode mode;
    bool blockPrivate;
    std::set<std::uint32_t> includedWids;     // always kept, unless also in blockedWids
    std::set<std::uint32_t> includedOCRWids;  // for text recognition; filtered() ignores it
    std::set<QString> allowedBundleIds;
    std::set<std::int32_t> allowedPids;
    std::vector<QRegularExpression> allowedUrls;
    std::set<QString> blockedBundleIds;
    std::set<std::int32_t> blockedPids;
    std::vector<QRegularExpression> blockedUrls;
    std::set<std::uint32_t> blockedWids;  // always dropped

    static QString modeName(Mode mode);
    QString description() const;

    // True when any pattern, tried in order, matches anywhere in the address;
    // false for no address or no patterns.
    static bool matches(const std::optional<QString>& url, const std::vector<QRegularExpression>& regexps);

    // The windows that may be recorded, in their order. Each property is read
    // only when the decision reaches it.
    template <FilterableWindow W>
    std::vector<W> filtered(const std::vector<W>& windows) const;
    // The same for the display's windows, with the process's window facts.
    std::vector<platform::CGWindow> filtered(const std::vector<platform::CGWindow>& windows) const;

    // The recorder's window requests.
    void allowWindow(std::uint32_t number);
    void blockWindow(std::uint32_t number);
    void allowWindowForOCR(std::uint32_t number);

    // A browser that may show private windows, by macOS bundle identifier or
    // by a Linux desktop id or executable name of one.
    static bool isBrowser(const QString& bundleId);

private:
    template <FilterableWindow W>
    bool keeps(const W& window) const;
};

template <FilterableWindow W>
bool WindowListFilter::keeps(const W& window) const {
    const std::uint32_t number = window.number();
    if (includedWids.contains(number)) return !blockedWids.contains(number);

    std::optional<QString> bundleIdRead;
    auto bundleId = [&]() -> const QString& {
        if (!bundleIdRead) bundleIdRead = QString(window.bundleId());
        return *bundleIdRead;
    };

    if (blockPrivate) {
        const std::optional<bool> isPrivate = window.isPrivate();
        if (isPrivate.value_or(false)) return false;
        // A browser window not yet judged may be a private one.
        if (!isPrivate && isBrowser(bundleId())) return false;
    }

    bool kept = false;
    switch (mode) {
        case Mode::allowUnlessBlocked:
            if (blockedPids.contains(window.pid())) return false;
            if (blockedBundleIds.contains(bundleId())) return false;
            kept = blockedUrls.empty() || !matches(window.url(), blockedUrls);
            break;
        case Mode::blockedUnlessAllowed:
            if (allowedBundleIds.contains(bundleId()) || allowedPids.contains(window.pid())) {
                kept = true;
            } else {
                kept = !allowedUrls.empty() && matches(window.url(), allowedUrls);
            }
            break;
    }
    return kept && !blockedWids.contains(number);
}

template <FilterableWindow W>
std::vector<W> WindowListFilter::filtered(const std::vector<W>& windows) const {
    std::vector<W> kept;
    kept.reserve(windows.size());
    for (const W& window : windows)
        if (keeps(window)) kept.push_back(window);
    return kept;
}

}  // namespace mnemix
