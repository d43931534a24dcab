#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "extensions/views/ExtensionsWindowServices.h"

class QStackedWidget;
class QVBoxLayout;

namespace tavrinox {
class PlaygroundModel;
}

namespace tavrinox::extensions {

class Extension;

// The page of one installed extension: name, version and description
// (editable when the user owns it), its program (Enable/Disable, Launch,
// the settings function, its logs), its workflows and export. Writes
// "scripts.json" when a workflow is deleted, when a workflow editor is
// left and when the page goes.
class ExtensionView : public QWidget {
    Q_OBJECT
public:
    ExtensionView(std::shared_ptr<Extension> extension, ExtensionsWindowServices services,
                  QWidget* parent = nullptr);
    ~ExtensionView() override;

    const std::shared_ptr<Extension>& extension() const { return extension_; }

    // Compact, sorted keys, the whole list; a failure goes to standard output.
    void saveScripts();
    void deleteScript(const std::shared_ptr<PlaygroundModel>& script);
    void exportExtension();
    void openWorkflow(const std::shared_ptr<PlaygroundModel>& script);

private:
    void rebuild();
    void closeWorkflow();

    std::shared_ptr<Extension> extension_;
    ExtensionsWindowServices services_;
    std::optional<bool> owned_;
    QStackedWidget* stack_;
    QWidget* page_ = nullptr;
    QWidget* editor_ = nullptr;
};

// A workflow's row title: its title trimmed, "Untitled" when blank.
QString displayTitle(const PlaygroundModel& script);

}  // namespace tavrinox::extensions
