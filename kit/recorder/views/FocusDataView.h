#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <string>

class QLabel;

namespace mnemix {

class FocusDataViewModel;

// The "Focus" pane of the recorder debug window: the last focus answer and,
// below it, "cgWindowID: <number>" ("-" while no window is focused), centred.
class FocusDataView : public QWidget {
    Q_OBJECT

public:
    explicit FocusDataView(FocusDataViewModel& focusData, QWidget* parent = nullptr);

    // The two lines as shown.
    QString dataText() const;
    QString windowText() const;

    // A dictionary's text as the pane shows it: ["key": "value", ...] in key
    // order, "[:]" when empty.
    static QString text(const std::map<std::string, std::string>& data);

private:
    void update();

    FocusDataViewModel& focusData_;
    QLabel* data_;
    QLabel* window_;
};

}  // namespace mnemix
