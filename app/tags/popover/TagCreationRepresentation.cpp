#include "tags/popover/TagCreationRepresentation.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "common/MainThread.h"
#include "common/NotificationCenter.h"
#include "recorderlink/XPCManager.h"
#include "tags/folders/FolderManager.h"
#include "ui/TextViews.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

// Unknown texts and the types without a kind of their own open as `tag`.
TaggingKind kindOf(const std::string& type) {
    if (const auto known = mnemix::tagTypeFromRawValue(type))
        if (const auto kind = taggingKind(*known)) return *kind;
    return TaggingKind::tag;
}

std::string noteOf(const mnemix::TaggedMoment& moment) {
    if (!moment.data) return {};
    const auto note = moment.data->find("notes");
    return note == moment.data->end() ? std::string() : note->second;
}

// Only what the user can change on the form changes; the id, the date and
// every other data entry stay.
mnemix::TaggedMoment editedMoment(mnemix::TaggedMoment moment, TaggingKind openedKind,
                                  const TagCreationController& form) {
    if (form.actionKind != openedKind) moment.type = mnemix::rawValue(tagType(form.actionKind));
    moment.folderId = form.folder ? std::optional<QUuid>(form.folder->id) : std::nullopt;
    const std::string note = form.noteText();
    if (!note.empty()) {
        if (!moment.data) moment.data.emplace();
        (*moment.data)["notes"] = note;
    } else if (moment.data) {
        moment.data->erase("notes");
    }
    return moment;
}

}  // namespace

TagCreationRepresentation::TagCreationRepresentation(mnemix::TaggedMoment moment,
                                                     std::function<void(bool)> isVisible,
                                                     TagCreationRepresentationServices services,
                                                     QWidget* parent)
    : QWidget(parent),
      moment_(std::move(moment)),
      isVisible_(std::move(isVisible)),
      services_(std::move(services)),
      controller_(new TagCreationController(this)),
      failure_(new QLabel(this)) {
    setObjectName(QStringLiteral("TagCreationRepresentation"));
    if (!services_.recorder) services_.recorder = [] { return theXPCManager().recorderCommunicator(); };
    applyAppearance(this, Appearance::dark);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, popoverBackground());
    setPalette(palette);
    setAutoFillBackground(true);

    openedKind_ = kindOf(moment_.type);
    controller_->actionKind = openedKind_;
    TagActionController* action = controller_->actionController();
    action->actionKind = openedKind_;
    action->updateForActionKind();
    action->noteField->setPlainText(QString::fromStdString(noteOf(moment_)));
    if (moment_.folderId) {
        const auto& folders = FolderManager::shared().foldersMap();
        const auto found = folders.find(*moment_.folderId);
        // A folder deleted since: the form opens without one.
        controller_->folder =
            found == folders.end() ? std::nullopt : std::optional<mnemix::Folder>(found->second);
        controller_->folderDidChange();
    }
    controller_->delegate = this;

    failure_->setObjectName(QStringLiteral("saveFailure"));
    failure_->setFont(systemFont(11));
    failure_->setWordWrap(true);
    failure_->setContentsMargins(16, 0, 16, 0);
    failure_->setStyleSheet(QStringLiteral("color: rgb(255, 105, 97);"));
    failure_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(4);
    layout->addWidget(controller_);
    layout->addWidget(failure_);
}

void TagCreationRepresentation::tagCreationControllerDidCancel(TagCreationController*) {
    if (isVisible_) isVisible_(false);
}

void TagCreationRepresentation::tagCreationControllerDidSave(TagCreationController* controller) {
    // One change at a time: a second Save waits for the first answer.
    if (saving_) return;
    const mnemix::TaggedMoment edited = editedMoment(moment_, openedKind_, *controller);
    auto recorder = services_.recorder();
    if (!recorder) return saveFailed(noRecorderError);
    saving_ = true;
    failure_->hide();
    nlohmann::json json;
    to_json(json, edited);
    recorder->saveTaggedMoment(json, [self = QPointer(this), edited](bool ok, RequestError error) {
        mnemix::runOnMain([self, edited, ok, error] {
            if (ok && !error) {
                // Stored whether or not the form is still there.
                mnemix::NotificationCenter::defaultCenter().post(mnemix::Notification{"newTaggedMoment", {}});
                if (!self) return;
                self->saving_ = false;
                self->moment_ = edited;
                if (self->isVisible_) self->isVisible_(false);
                return;
            }
            if (!self) return;
            self->saving_ = false;
            self->saveFailed(error.value_or("the recorder did not store it."));
        });
    });
}

void TagCreationRepresentation::saveFailed(const std::string& reason) {
    qWarning("tag form: the change was not stored: %s", reason.c_str());
    failure_->setText(QStringLiteral("Not saved: ") + QString::fromStdString(reason));
    failure_->show();
}

}  // namespace tavrinox
