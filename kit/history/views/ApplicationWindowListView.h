#pragma once

#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/ApplicationWindowViewModel.h"
#include "history/WindowDebug.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace mnemix::history {

// One tracked window in the debug list: its application's icon and lines
// of its state; a double click on the history line opens the value listing.
class ApplicationWindowView : public QWidget {
    Q_OBJECT

public:
    using IconOfWindow = std::function<std::optional<QIcon>(std::uint32_t windowNumber)>;

    ApplicationWindowView(::ApplicationWindowPB window, const IconOfWindow& iconOfWindow,
                          QWidget* parent = nullptr);

    const ::ApplicationWindowPB& window() const { return window_; }
    bool showHistory() const { return showHistory_; }
    void setShowHistory(bool show);
    // The texts shown, line by line (the listing while it is open).
    QStringList lineTexts() const;
    QLabel* historyLine() const { return historyLine_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ::ApplicationWindowPB window_;
    bool showHistory_ = false;
    QVBoxLayout* lines_;
    QLabel* historyLine_ = nullptr;
    std::vector<QLabel*> listing_;
};

// The recorder's debug list of the windows the tracker holds, with toggles
// for hidden and closed windows and a search field. Follows the model from
// showing to hiding.
class ApplicationWindowListView : public QWidget {
    Q_OBJECT

public:
    using IconOfWindow = ApplicationWindowView::IconOfWindow;

    // `model` must outlive the view. Icons and live owners come from the
    // display unless others are given.
    explicit ApplicationWindowListView(ApplicationWindowViewModel& model, QWidget* parent = nullptr,
                                       IconOfWindow iconOfWindow = {}, LiveWindowOwnerLookup owner = {});

    QLabel* hiddenToggle() const { return hiddenToggle_; }
    QLabel* closedToggle() const { return closedToggle_; }
    QLineEdit* searchField() const { return search_; }
    const std::vector<ApplicationWindowView*>& rows() const { return rows_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload();

    ApplicationWindowViewModel& model_;
    IconOfWindow iconOfWindow_;
    LiveWindowOwnerLookup owner_;
    bool showHidden_ = false;
    bool showClosed_ = false;
    QLabel* hiddenToggle_;
    QLabel* closedToggle_;
    QLineEdit* search_;
    QVBoxLayout* rowsLayout_;
    std::vector<ApplicationWindowView*> rows_;
};

}  // namespace mnemix::history
