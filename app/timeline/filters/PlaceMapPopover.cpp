#include "timeline/filters/PlaceMapPopover.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "recorderlink/XPCManager.h"
#include "common/DateFormatting.h"
#include "common/MainThread.h"
#include "timeline/location/MnemixLocationController.h"

namespace tavrinox {

namespace {

// The medium date and the short time of the user's locale ("Dec 27, 2026,
// 5:45 PM"), made once.
const mnemix::DateFormatter& lastVisitFormatter() {
    static const mnemix::DateFormatter* formatter = [] {
        auto* f = new mnemix::DateFormatter;
        f->setDateFormat(mnemix::localizedDateFormat("yMMMd") + ", " + mnemix::localizedDateFormat("jmm"));
        return f;
    }();
    return *formatter;
}

}  // namespace

PlaceMapPopover::PlaceMapPopover(Place place, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      place_(std::move(place)),
      map_(new MapCanvas(this)),
      address_(new QLabel(this)),
      visitLabel_(new QLabel(this)),
      nameButton_(new QPushButton(QStringLiteral("Name this place"), this)),
      nameContainer_(new QWidget(this)),
      nameField_(new QLineEdit(nameContainer_)) {
    visitLabel_->setObjectName(QStringLiteral("visitLabel"));
    nameButton_->setObjectName(QStringLiteral("nameButton"));
    nameField_->setObjectName(QStringLiteral("nameField"));
    setObjectName("placeMapPopover");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#placeMapPopover { background: rgb(36,36,40); border-radius: 8px; } QLabel { color: white; }"
                  "QLineEdit { background: rgba(255,255,255,0.1); color: white; border: none; padding: 4px; }"
                  "QPushButton { color: rgb(120,170,255); border: none; }");
    map_->distance = 500;
    map_->setCenter(place_.latitude, place_.longitude);
    const std::string district = MnemixLocationController::districtLine(
        place_.administrativeArea, place_.city, place_.country, place_.isoCountryCode, 32);
    address_->setText(QString::fromStdString(place_.postalAddress + (district.empty() ? "" : "\n" + district)));
    auto* nameRow = new QHBoxLayout(nameContainer_);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(nameField_);
    if (!place_.alias.empty()) {
        nameButton_->hide();
        nameField_->setText(QString::fromStdString(place_.alias));
    } else {
        nameContainer_->hide();
        nameField_->setText(QString::fromStdString(place_.postalAddress + " " + district).trimmed());
    }
    QString last;
    if (place_.lastVisitAt) last = QString::fromStdString(lastVisitFormatter().string(*place_.lastVisitAt));
    visitLabel_->setText(QStringLiteral("Last visit: ") + last);
    visitLabel_->setStyleSheet("color: rgba(255,255,255,0.7);");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->addWidget(map_, 1);
    column->addWidget(nameButton_);
    column->addWidget(nameContainer_);
    column->addWidget(address_);
    column->addWidget(visitLabel_);
    connect(nameButton_, &QPushButton::clicked, this, [this] { beginRename(); });
    connect(nameField_, &QLineEdit::returnPressed, this, [this] { commitRename(); });
    resize(280, 300);
}

void PlaceMapPopover::beginRename() {
    nameButton_->hide();
    nameContainer_->show();
    nameField_->setFocus();
    nameField_->selectAll();
}

void PlaceMapPopover::commitRename() {
    const std::string name = nameField_->text().trimmed().toStdString();
    if (name.empty() || !renamePlace) return;
    QPointer<PlaceMapPopover> self = this;
    renamePlace(place_.id, name, [self](bool ok, std::string error) {
        mnemix::runOnMain([self, ok, error = std::move(error)] {
            if (!ok) {
                std::printf("%s\n", error.c_str());
                std::fflush(stdout);
                return;
            }
            if (self && self->onRenamed) self->onRenamed();
        });
    });
}

void PlaceMapPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PlaceMapPopover::renameThroughRecorder(const std::string& id, const std::string& alias,
                                            std::function<void(bool, std::string)> reply) {
    auto communicator = theXPCManager().recorderCommunicator();
    auto proxy = communicator ? communicator->service() : nullptr;
    if (!proxy) return false;
    proxy->updateVisitedLocationAliasWithId(id, alias, [reply = std::move(reply)](bool ok, const std::string& error) {
        reply(ok, error);
    });
    return true;
}

}  // namespace tavrinox
