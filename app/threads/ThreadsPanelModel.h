#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/BrowserThread.h"
#include "browser/BrowserTreesViewModel.h"

namespace mnemix {
class BrowserThreadStore;
}

namespace tavrinox {

class RecorderCommunicator;

// What the threads panel reaches outside itself; empty members take the
// process's own.
struct ThreadsPanelServices {
    // BrowserTreesViewModel::shared().currentTrees().
    std::function<std::vector<mnemix::WebRoot>()> currentTrees;
    // BrowserThreadStore::shared().
    mnemix::BrowserThreadStore* store = nullptr;
    // The app's recorder link; none means no browser call is made.
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
};

// The browsing-tree roots of the browser window holding the focused tab,
// in tab order, each tree once (of two in one tab with the same open tabs,
// the later); none without a focused root.
std::vector<mnemix::WebRoot> focusedWindowRoots(const std::vector<mnemix::WebRoot>& roots);
// The text a card and a new thread take from a root: its title, else its
// address.
std::string rootTitle(const mnemix::WebRoot& root);
// Open and closed tabs of a root's tree.
std::int64_t rootTabCount(const mnemix::WebRoot& root);
// A search page's title loses its " - Google Search" ending and reads as
// a name (each word capitalised); any other title stays as it is.
std::string suggestedThreadTitle(const std::string& title);
// The lower-cased words of a query: split at spaces, trimmed, empty ones
// dropped.
std::vector<std::string> queryWords(std::string_view text);
// Every word is part of a word of the thread's title or, failing that, of
// one of its tags (lower-cased); no words match every thread.
bool threadMatches(const mnemix::BrowserThread& thread, const std::vector<std::string>& words);
// Both lists' ids, each once, in no fixed order.
std::vector<std::int64_t> unionOfRootIDs(const std::vector<std::int64_t>& a,
                                         const std::vector<std::int64_t>& b);

// The threads panel's state and what its input does, without its widgets:
// the cards of the focused browser window, the picked thread, tags and
// kind, the marks in the browser and the filing. The widget hands it the
// selected item numbers. Main thread only.
class ThreadsPanelModel {
public:
    explicit ThreadsPanelModel(ThreadsPanelServices services = {});

    const std::vector<mnemix::WebRoot>& webRoots() const { return webRoots_; }
    // The cards again from the browsing-tree model.
    void reloadRoots();

    // `items` sorted, those past the cards left out; the first is the one
    // with the lowest number.
    std::vector<mnemix::WebRoot> selectedRoots(std::vector<int> items) const;

    // The title text the selection gives: the picked thread's title, else
    // the first selected root's suggested title, else empty.
    std::string title(const std::vector<int>& items) const;
    // The picked thread's tab count and the selected roots' open and
    // closed tabs.
    std::int64_t tabCount(const std::vector<int>& items) const;

    // "highlightTabs" with the selected roots' open tabs to the first
    // one's session; nothing without a selection.
    void highlightSelectedTabs(const std::vector<int>& items) const;
    // "highlightTabs" with no tabs, once to each session among the cards.
    void clearTabHighlights() const;
    // "closeTabs" with that card's open tabs; nothing for an item past the
    // cards.
    void closeClicked(int item) const;

    // The store's threads that match the words of `text`, in store order.
    std::vector<mnemix::BrowserThreadRef> suggestions(std::string_view text) const;
    bool hasThreads() const;

    const mnemix::BrowserThreadRef& selectedThread() const { return selectedThread_; }
    const std::vector<std::string>& selectedTags() const { return selectedTags_; }
    std::optional<mnemix::BrowserThread::TagType> selectedTagType() const { return selectedTagType_; }
    // A picked suggestion brings its tags and kind; dropping it keeps them
    // only when they were left as the thread had them.
    void didSelectSuggestion(mnemix::BrowserThreadRef thread);
    void tagsDidChange(std::vector<std::string> tags, std::optional<mnemix::BrowserThread::TagType> tagType);

    // Stores the selected roots as a new thread or into the picked one
    // under `text` (trimmed; empty takes the first root's title), asks the
    // browser to close their tabs and resets the picked thread, tags and
    // kind. `closed` runs on the main thread once the browser answered or
    // failed; never without a recorder link. False, and nothing done,
    // without a selection.
    bool fileSelectedTabs(const std::vector<int>& items, const std::string& text,
                          std::function<void()> closed);

private:
    void callJS(std::int64_t session, const char* function, const std::vector<std::int64_t>& tabIDs,
                std::function<void()> done) const;
    mnemix::BrowserThreadStore& store() const;

    ThreadsPanelServices services_;
    std::vector<mnemix::WebRoot> webRoots_;
    mnemix::BrowserThreadRef selectedThread_;
    std::vector<std::string> selectedTags_;
    std::optional<mnemix::BrowserThread::TagType> selectedTagType_;
};

}  // namespace tavrinox
