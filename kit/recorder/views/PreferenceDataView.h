#pragma once

#include <QWidget>

class QLabel;

namespace mnemix {

class PreferenceData;

// The preferences pane of the recorder debug window: one line,
// "ignoreIncognitoBrowserWindows: true|false"; a click on it toggles the
// setting. Follows the stored settings only while on screen.
class PreferenceDataView : public QWidget {
    Q_OBJECT

public:
    explicit PreferenceDataView(PreferenceData& model, QWidget* parent = nullptr);

    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void update();

    PreferenceData& model_;
    QLabel* label_;
};

}  // namespace mnemix
