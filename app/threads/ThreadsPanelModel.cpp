#include "threads/ThreadsPanelModel.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "browser/BrowserThreadStore.h"
#include "common/MainThread.h"
#include "recorderlink/RecorderCommunicator.h"
#include "recorderlink/XPCManager.h"

namespace tavrinox {

namespace {

constexpr char searchSuffix[] = " - Google Search";

// Split at spaces only, empty pieces dropped.
QStringList blankPieces(const QString& text) {
    return text.split(QChar(u' '), Qt::SkipEmptyParts);
}

bool isPartOfAny(const QString& word, const QStringList& pieces) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const QString& p) { return p.contains(word); });
}

}  // namespace

std::vector<mnemix::WebRoot> focusedWindowRoots(const std::vector<mnemix::WebRoot>& roots) {
    const auto focused = std::find_if(roots.begin(), roots.end(), [](const auto& r) { return r.hasFocus; });
    if (focused == roots.end()) return {};
    const std::int64_t window = focused->visit.windowId;
    // The model lists a tree once per open visit; a card stands for a tree.
    // Two trees rooted in one tab with the same open tabs are one page the
    // recorder saw twice (a visit it did not end): the later stands, else
    // the tab would be filed, counted and closed twice.
    using Key = std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>>;
    std::map<Key, mnemix::WebRoot> byPage;
    for (const auto& root : roots) {
        if (root.visit.windowId != window) continue;
        auto tabs = root.openTabsId;
        std::sort(tabs.begin(), tabs.end());
        auto [at, added] =
            byPage.try_emplace({root.visit.webSessionId, root.visit.tabId, std::move(tabs)}, root);
        if (!added && root.visit.id > at->second.visit.id) at->second = root;
    }
    std::vector<mnemix::WebRoot> out;
    for (auto& [page, root] : byPage) out.push_back(std::move(root));
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.visit.index != b.visit.index ? a.visit.index < b.visit.index : a.visit.id < b.visit.id;
    });
    return out;
}

std::string rootTitle(const mnemix::WebRoot& root) {
    return root.visit.display();
}

std::int64_t rootTabCount(const mnemix::WebRoot& root) {
    return root.openTabsCount + root.closedTabsCount;
}

std::string suggestedThreadTitle(const std::string& title) {
    const auto at = title.find(searchSuffix);
    if (at == std::string::npos || at + std::char_traits<char>::length(searchSuffix) != title.size())
        return title;
    QString rest = QString::fromStdString(title.substr(0, at));
    bool wordStart = true;
    for (QChar& c : rest) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return rest.toStdString();
}

std::vector<std::string> queryWords(std::string_view text) {
    std::vector<std::string> words;
    for (const QString& piece :
         blankPieces(QString::fromUtf8(text.data(), qsizetype(text.size())).toLower())) {
        const QString word = piece.trimmed();
        if (!word.isEmpty()) words.push_back(word.toStdString());
    }
    return words;
}

bool threadMatches(const mnemix::BrowserThread& thread, const std::vector<std::string>& words) {
    const QStringList titleWords = blankPieces(QString::fromStdString(thread.title).toLower());
    QStringList tags;
    for (const auto& tag : thread.tags) tags << QString::fromStdString(tag).toLower();
    return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
        const QString word = QString::fromStdString(w);
        return isPartOfAny(word, titleWords) || isPartOfAny(word, tags);
    });
}

std::vector<std::int64_t> unionOfRootIDs(const std::vector<std::int64_t>& a,
                                         const std::vector<std::int64_t>& b) {
    std::set<std::int64_t> ids(a.begin(), a.end());
    ids.insert(b.begin(), b.end());
    return {ids.begin(), ids.end()};
}

ThreadsPanelModel::ThreadsPanelModel(ThreadsPanelServices services) : services_(std::move(services)) {
    if (!services_.currentTrees)
        services_.currentTrees = [] { return mnemix::BrowserTreesViewModel::shared().currentTrees(); };
    if (!services_.recorder) services_.recorder = [] { return theXPCManager().recorderCommunicator(); };
}

mnemix::BrowserThreadStore& ThreadsPanelModel::store() const {
    return services_.store ? *services_.store : mnemix::BrowserThreadStore::shared();
}

void ThreadsPanelModel::reloadRoots() {
    webRoots_ = focusedWindowRoots(services_.currentTrees());
}

std::vector<mnemix::WebRoot> ThreadsPanelModel::selectedRoots(std::vector<int> items) const {
    std::sort(items.begin(), items.end());
    std::vector<mnemix::WebRoot> out;
    for (int item : items)
        if (item >= 0 && std::size_t(item) < webRoots_.size()) out.push_back(webRoots_[std::size_t(item)]);
    return out;
}

std::string ThreadsPanelModel::title(const std::vector<int>& items) const {
    if (selectedThread_) return selectedThread_->title;
    const auto roots = selectedRoots(items);
    return roots.empty() ? std::string() : suggestedThreadTitle(rootTitle(roots.front()));
}

std::int64_t ThreadsPanelModel::tabCount(const std::vector<int>& items) const {
    std::int64_t count = selectedThread_ ? selectedThread_->tabCount : 0;
    for (const auto& root : selectedRoots(items)) count += rootTabCount(root);
    return count;
}

void ThreadsPanelModel::callJS(std::int64_t session, const char* function,
                               const std::vector<std::int64_t>& tabIDs, std::function<void()> done) const {
    auto recorder = services_.recorder();
    if (!recorder) return;
    recorder->callJS(session, function, nlohmann::json{{"tabIDs", tabIDs}},
                     [done = std::move(done)](std::optional<nlohmann::json>, RequestError) {
                         if (done) mnemix::runOnMain(done);
                     });
}

void ThreadsPanelModel::highlightSelectedTabs(const std::vector<int>& items) const {
    const auto roots = selectedRoots(items);
    if (roots.empty()) return;
    std::vector<std::int64_t> tabs;
    for (const auto& root : roots) tabs.insert(tabs.end(), root.openTabsId.begin(), root.openTabsId.end());
    callJS(roots.front().visit.webSessionId, "highlightTabs", tabs, {});
}

void ThreadsPanelModel::clearTabHighlights() const {
    std::set<std::int64_t> sessions;
    for (const auto& root : webRoots_)
        if (sessions.insert(root.visit.webSessionId).second)
            callJS(root.visit.webSessionId, "highlightTabs", {}, {});
}

void ThreadsPanelModel::closeClicked(int item) const {
    if (item < 0 || std::size_t(item) >= webRoots_.size()) return;
    const auto& root = webRoots_[std::size_t(item)];
    callJS(root.visit.webSessionId, "closeTabs", root.openTabsId, {});
}

std::vector<mnemix::BrowserThreadRef> ThreadsPanelModel::suggestions(std::string_view text) const {
    const auto words = queryWords(text);
    std::vector<mnemix::BrowserThreadRef> out;
    for (const auto& thread : store().allThreads())
        if (threadMatches(*thread, words)) out.push_back(thread);
    return out;
}

bool ThreadsPanelModel::hasThreads() const {
    return !store().allThreads().empty();
}

void ThreadsPanelModel::didSelectSuggestion(mnemix::BrowserThreadRef thread) {
    if (thread) {
        selectedThread_ = std::move(thread);
        selectedTagType_ = selectedThread_->tagType;
        selectedTags_ = selectedThread_->tags;
        return;
    }
    if (!selectedThread_ || selectedTags_ != selectedThread_->tags) selectedTags_.clear();
    if (!selectedThread_ || selectedTagType_ != selectedThread_->tagType) selectedTagType_.reset();
    selectedThread_.reset();
}

void ThreadsPanelModel::tagsDidChange(std::vector<std::string> tags,
                                      std::optional<mnemix::BrowserThread::TagType> tagType) {
    selectedTags_ = std::move(tags);
    selectedTagType_ = tagType;
}

bool ThreadsPanelModel::fileSelectedTabs(const std::vector<int>& items, const std::string& text,
                                         std::function<void()> closed) {
    const auto roots = selectedRoots(items);
    if (roots.empty()) return false;
    std::string title = QString::fromStdString(text).trimmed().toStdString();
    if (title.empty()) title = rootTitle(roots.front());
    std::vector<std::int64_t> rootIDs;
    std::vector<std::int64_t> tabs;
    std::int64_t count = 0;
    for (const auto& root : roots) {
        rootIDs.push_back(root.visit.id);
        count += rootTabCount(root);
        tabs.insert(tabs.end(), root.openTabsId.begin(), root.openTabsId.end());
    }
    if (selectedThread_)
        store().updateThread(selectedThread_, title, selectedTagType_, selectedTags_,
                             unionOfRootIDs(selectedThread_->rootIDs, rootIDs),
                             selectedThread_->tabCount + count);
    else
        store().createThread(title, selectedTagType_, selectedTags_, rootIDs, count);
    callJS(roots.front().visit.webSessionId, "closeTabs", tabs, std::move(closed));
    selectedThread_.reset();
    selectedTagType_.reset();
    selectedTags_.clear();
    return true;
}

}  // namespace tavrinox
