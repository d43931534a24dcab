#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "recorder/Folder.h"

class QLabel;
class QStackedLayout;

namespace tavrinox {

class PaintedButton;
class TransparentTextField;
class TagFolderPickerModel;

// The new-folder row of the folder picker: a "Create Folder" button that
// turns into a name field; Return makes the folder under `parent` (none: at
// the top level) and opens it once the recorder stored it. A refused name
// opens the field again with a short message beside it.
class TagAddFolderView : public QWidget {
public:
    TagAddFolderView(TagFolderPickerModel& state, QWidget* parent);

    // The folder that receives the new one; the row keeps its form and name.
    void setParentFolder(const std::optional<mnemix::Folder>& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setAddFolder(bool open);
    void commit();

    TagFolderPickerModel& state_;
    std::optional<mnemix::Folder> parent_;
    QStackedLayout* forms_;
    PaintedButton* button_;
    TransparentTextField* field_;
    QLabel* message_;
};

}  // namespace tavrinox
