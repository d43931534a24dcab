#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "db/Folder.h"

class QLabel;
class QStackedLayout;

namespace tavrinox {

class PaintedButton;
class TransparentTextField;
class FolderManager;
class TagFolderPickerModel;

// The new-folder row of the folder picker and of the tag browser's folder
// list: a "Create Folder" button that turns into a name field; Return makes
// the folder under `parent` (none: at the top level) and, once the recorder
// stored it, hands it to `created`, which opens it. A refused name opens the
// field again with a short message beside it.
class TagAddFolderView : public QWidget {
public:
    // Opens the new folder in the picker.
    TagAddFolderView(TagFolderPickerModel& state, QWidget* parent);
    TagAddFolderView(FolderManager& folders, std::function<void(const mnemix::Folder&)> created,
                     QWidget* parent);

    // The folder that receives the new one; the row keeps its form and name.
    void setParentFolder(const std::optional<mnemix::Folder>& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setAddFolder(bool open);
    void commit();

    FolderManager& folders_;
    std::function<void(const mnemix::Folder&)> created_;
    std::optional<mnemix::Folder> parent_;
    QStackedLayout* forms_;
    PaintedButton* button_;
    TransparentTextField* field_;
    QLabel* message_;
};

}  // namespace tavrinox
