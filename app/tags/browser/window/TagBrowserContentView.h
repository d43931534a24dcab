#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <optional>

class QVBoxLayout;

namespace tavrinox {

class TagBrowserPathView;
class TagBrowserResults;
class TagBrowserState;
class TagBrowserTopBar;
class TagFilterPopup;

// The tag browser's right-hand area: the top bar, a divider, the selected
// folder's path, a divider, then the results grid, or the detail of the
// selected entry while one is selected. The open filter popup floats over
// it, its leading edge at its button's and its top 10 px under the button.
// Main thread.
class TagBrowserContentView : public QWidget {
public:
    explicit TagBrowserContentView(TagBrowserState& state, QWidget* parent = nullptr);
    ~TagBrowserContentView() override;

    // The popup's gap under its button.
    static constexpr int popupGap = 10;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshPath();
    void refreshPopup();
    void placePopup();
    void refreshDetail();

    TagBrowserState& state_;
    QPointer<TagBrowserTopBar> topBar_;
    QPointer<TagBrowserPathView> path_;
    QPointer<TagBrowserResults> results_;
    QVBoxLayout* body_ = nullptr;
    QPointer<QWidget> detail_;
    // What the detail shows: the position and the entry there.
    struct Shown {
        int index = 0;
        std::optional<std::int64_t> moment;
        const void* screenshot = nullptr;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> detailShows_;
    QPointer<TagFilterPopup> popup_;
};

}  // namespace tavrinox
