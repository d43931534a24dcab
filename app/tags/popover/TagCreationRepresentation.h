#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ocr/TaggedMoment.h"
#include "tags/capture/TaggingKind.h"
#include "tags/popover/TagCreationController.h"

class QLabel;

namespace tavrinox {

class RecorderCommunicator;

// What the edit form reaches of the rest of the app. An empty member gets
// the app's own recorder link. Folders come from the shared folder manager,
// the one the folder page picks from.
struct TagCreationRepresentationServices {
    std::function<std::shared_ptr<RecorderCommunicator>()> recorder;
};

// The tagging popover's content over a tagged moment that already exists:
// filled once from the moment (kind, note, folder), it sends the changed
// moment to the recorder on save and closes through `isVisible(false)` once
// the recorder stored it ("newTaggedMoment" follows). A save the recorder
// refuses, or one without a recorder link, keeps the form open with the
// reason under it. Cancel closes it and changes nothing.
class TagCreationRepresentation : public QWidget, public TagCreationControllerDelegate {
public:
    TagCreationRepresentation(mnemix::TaggedMoment moment, std::function<void(bool)> isVisible,
                              TagCreationRepresentationServices services = {}, QWidget* parent = nullptr);

    // TagCreationControllerDelegate
    void tagCreationControllerDidCancel(TagCreationController* controller) override;
    void tagCreationControllerDidSave(TagCreationController* controller) override;

private:
    void saveFailed(const std::string& reason);

    mnemix::TaggedMoment moment_;
    std::function<void(bool)> isVisible_;
    TagCreationRepresentationServices services_;
    // The kind the form opened with: while it is still chosen, the moment
    // keeps its own type text (a reminder or a call has no kind of its own).
    TaggingKind openedKind_ = TaggingKind::tag;
    TagCreationController* controller_;
    QLabel* failure_;
    bool saving_ = false;
};

}  // namespace tavrinox
