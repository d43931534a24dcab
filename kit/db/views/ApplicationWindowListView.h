#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "db/ApplicationWindowViewModel.h"

class QListWidget;

namespace mnemix {

// The debug window's list of tracked windows: follows its model while it is
// shown, one line per window with its application's icon.
class ApplicationWindowListView : public QWidget {
    Q_OBJECT

public:
    using IconOfWindow = std::function<std::optional<QIcon>(std::uint32_t windowNumber)>;

    // `model` must outlive the view. Icons come from appIcon(windowNumber)
    // unless another source is given.
    explicit ApplicationWindowListView(ApplicationWindowViewModel& model, QWidget* parent = nullptr,
                                       IconOfWindow iconOfWindow = {});

    QListWidget* list() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reload();

    ApplicationWindowViewModel& model_;
    IconOfWindow iconOfWindow_;
    QListWidget* list_;
};

// "<number> <name>", with " [<state>]" for a window that is no longer live.
QString applicationWindowListText(const ::ApplicationWindowPB& window);

}  // namespace mnemix
