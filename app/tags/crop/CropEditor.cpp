#include "tags/crop/CropEditor.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QEnterEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWindow>
#include <cstdlib>
#include <filesystem>

#include "account/SharedImage.h"
#include "common/Log.h"
#include "common/OpTask.h"
#include "common/views/ViewLayout.h"
#include "menubar/OverlayActivityIndicator.h"
#include "menubar/OverlayStatusManager.h"
#include "ocr/SharedMoment.h"
#include "tags/capture/TagMaker.h"
#include "tags/crop/AnimationView.h"
#include "tags/crop/DrawView.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

const QString linkCopiedText = QStringLiteral("Link copied!");
const QString connectionErrorText = QStringLiteral("Connection error!");

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, format)) return {};
    return bytes;
}

std::string defaultDragFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = runtime && *runtime ? runtime : QDir::tempPath().toStdString();
    return base + "/Pilvar-drag-" + std::to_string(::getuid());
}

// The drag's data, made only when a receiver asks for a type.
class LazyCropMime : public QMimeData {
public:
    explicit LazyCropMime(QPointer<CropEditorController> editor) : editor_(std::move(editor)) {}
    QStringList formats() const override { return {"image/png", "text/uri-list"}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (!editor_) return {};
        if (type == "image/png") return encoded(editor_->cropData().croppedImage(), "PNG");
        if (type == "text/uri-list") {
            const auto file = editor_->writeDragFile();
            if (!file) return {};
            return QUrl::fromLocalFile(QString::fromStdString(*file)).toEncoded() + "\r\n";
        }
        return {};
    }

private:
    QPointer<CropEditorController> editor_;
};

}  // namespace

CropEditorServices withAppDefaults(CropEditorServices s) {
    if (!s.sendTag)
        s.sendTag = [](const CropData& crop) {
            return TagMaker::shared().sendTag(crop, mnemix::TagType::capture, std::nullopt);
        };
    if (!s.showStatus)
        s.showStatus = [](const QString& text, double seconds) {
            OverlayStatusManager::shared().showStatus(text, {}, seconds);
        };
    if (!s.upload)
        s.upload = [](QByteArray png, mnemix::Date date, std::function<void(SharedImageResult)> done) {
            auto image = std::make_shared<mnemix::SharedImage>(std::move(png), date);
            image->upload().then(
                mnemix::executors::main,
                [done, image](const std::shared_ptr<mnemix::SharedImage>& uploaded) {
                    done({uploaded->fileName, uploaded->downloadURL, std::nullopt});
                },
                [done, image](std::exception_ptr error) {
                    std::string text = "upload failed";
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        text = e.what();
                    } catch (...) {
                    }
                    done({std::nullopt, std::nullopt, text});
                });
        };
    if (!s.copyToClipboard)
        s.copyToClipboard = [](const QString& link) { QGuiApplication::clipboard()->setText(link); };
    if (!s.shareMoment)
        s.shareMoment = [](const CropData& crop, const std::string& link) {
            const mnemix::SharedMoment moment = sharedMomentOf(crop, link);
            mnemix::SharedMoment::save(moment.fullScreenSize->width(), moment.fullScreenSize->height(),
                                       *moment.cropFrame, moment.absoluteTime.value, link)
                .then(
                    mnemix::executors::main, [](const std::monostate&) {},
                    [](std::exception_ptr error) {
                        mnemix::printLine("crop editor shared moment: " + mnemix::errorText(error));
                    });
        };
    if (!s.setSpinning)
        // The spinner that the floating button's window holds.
        s.setSpinning = [window = s.floatingButtonWindow](bool spinning) {
            QWidget* button = window ? window() : nullptr;
            auto* spinner = button ? button->findChild<OverlayActivityIndicator*>() : nullptr;
            if (!spinner) return;
            if (spinning)
                spinner->startAnimating();
            else
                spinner->stopAnimating();
        };
    if (!s.timers) s.timers = mnemix::makeQtMainTimer;
    if (!s.dragFolder) s.dragFolder = defaultDragFolder;
    return s;
}

mnemix::SharedMoment sharedMomentOf(const CropData& crop, const std::string& link) {
    // The frame's own time and its screen's size, not the editor's.
    mnemix::SharedMoment moment(mnemix::CMTime::withSeconds(crop.date.timeIntervalSince1970()));
    const auto& screens = crop.screens();
    const QRectF screen = crop.screen() >= 0 && crop.screen() < static_cast<std::int64_t>(screens.size())
                              ? screens[static_cast<std::size_t>(crop.screen())]
                              : QRectF();
    moment.fullScreenSize = screen.size();
    moment.cropFrame = crop.rect();
    moment.imageUrl = link;
    return moment;
}

// --- CropEditorController ---

CropEditorController::CropEditorController(std::shared_ptr<CropData> crop, CropEditorServices services,
                                           QWidget* parent)
    : QWidget(parent), crop_(std::move(crop)), services_(withAppDefaults(std::move(services))) {
    setObjectName("cropEditor");
    setAttribute(Qt::WA_Hover);
    image_ = crop_->croppedImage();
    imageView_ = new QLabel(this);
    imageView_->setObjectName("imageView");
    imageView_->setScaledContents(true);
    imageView_->setPixmap(QPixmap::fromImage(image_));
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    actionButton_ = new QPushButton(QStringLiteral("⋯"), this);
    actionButton_->setObjectName("actionButton");
    actionButton_->setFixedSize(28, 20);
    actionButton_->hide();
    connect(actionButton_, &QPushButton::clicked, this, [this] {
        if (menu_) menu_->close();
        menu_ = new QMenu(this);
        menu_->setObjectName("cropMenu");
        menu_->setAttribute(Qt::WA_DeleteOnClose);
        menu_
            ->addAction(QStringLiteral("Copy Link"), this,
                        [this] {
                            save(true);
                            closeWindow();
                        })
            ->setObjectName("copyLink");
        menu_->addAction(QStringLiteral("Annotate"), this, [this] { restore(); })->setObjectName("annotate");
        menu_
            ->addAction(QStringLiteral("Save"), this,
                        [this] {
                            save(false);
                            closeWindow();
                        })
            ->setObjectName("save");
        menu_->addAction(QStringLiteral("Dismiss"), this, [this] { closeWindow(); })
            ->setObjectName("dismiss");
        menu_->popup(actionButton_->mapToGlobal(QPoint(0, actionButton_->height() + 8)));
    });

    editorView_ = new QWidget(this);
    editorView_->setObjectName("editorView");
    editorDrawView_ = new DrawView(editorView_);
    editorDrawView_->setObjectName("editorDrawView");
    auto* controls = new QWidget(editorView_);
    controls->setObjectName("editorBottomControls");
    auto* stack = new QWidget(controls);
    stack->setObjectName("editorStack");
    (new QHBoxLayout(controls))->addWidget(stack);
    auto* row = new QHBoxLayout(stack);
    auto* saveButton = new QPushButton(QStringLiteral("Save"), stack);
    saveButton->setObjectName("editorSave");
    auto* dismissButton = new QPushButton(QStringLiteral("Dismiss"), stack);
    dismissButton->setObjectName("editorDismiss");
    auto* likeButton = new QPushButton(stack);
    likeButton->setObjectName("editorLike");
    likeButton->setIcon(likeIcon());
    likeButton->setIconSize(QSize(20, 20));
    likeButton->setFixedSize(32, 28);
    // Tells the user the crop can be drawn on; plays as the editor opens.
    auto* penHint = new AnimationView(QStringLiteral("draw"), stack);
    penHint->setObjectName("editorPenHint");
    penHint->setFixedSize(48, 28);
    row->addWidget(dismissButton);
    row->addWidget(penHint);
    row->addWidget(likeButton);
    row->addWidget(saveButton);
    // Only animates: the record stays as it is.
    connect(likeButton, &QPushButton::clicked, this, [likeButton] { playLikeAnimation(likeButton); });
    connect(saveButton, &QPushButton::clicked, this, [this] {
        save(false);
        closeWindow();
    });
    connect(dismissButton, &QPushButton::clicked, this, [this] { closeWindow(); });
    controls->adjustSize();
    editorView_->hide();
    closeTimer_ = services_.timers([this] {
        save(false);
        closeWindow();
    });
}

CropEditorController::~CropEditorController() {
    std::error_code ignored;
    for (const auto& file : dragFiles_) std::filesystem::remove(file, ignored);
}

void CropEditorController::setState(State state) {
    state_ = state;
}

bool CropEditorController::pointerInside() const {
    return window() && window()->isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void CropEditorController::updateActionButton() {
    actionButton_->setVisible(state_ == State::minimized && pointerInside());
    actionButton_->raise();
}

void CropEditorController::updateCloseTimer() {
    closeTimer_->stop();
    if ((state_ == State::minimized || state_ == State::restored) && !pointerInside() && !isDragging_)
        closeTimer_->start(closeDelay);
}

void CropEditorController::updateEditorView() {
    if (state_ != State::restored) {
        editorView_->hide();
        return;
    }
    if (editorView_->isVisible()) return;
    editorDrawView_->sourceWidth = image_.width();
    layoutViews();
    editorView_->show();
    editorView_->raise();
    auto* stack = editorView_->findChild<QWidget*>("editorStack");
    for (int i = 0; stack && i < stack->layout()->count(); ++i)
        if (auto* animation = dynamic_cast<AnimationView*>(stack->layout()->itemAt(i)->widget()))
            animation->play();
}

void CropEditorController::layoutViews() {
    editorView_->setGeometry(rect());
    auto* controls = editorView_->findChild<QWidget*>("editorBottomControls");
    if (state_ != State::restored || image_.isNull()) {
        imageView_->setGeometry(rect());
        return;
    }
    // The crop fitted above the controls, the pen surface exactly over it.
    const int controlsHeight = controls->sizeHint().height();
    const QRect area = rect().adjusted(0, 32, 0, -(controlsHeight + 40));
    QSize fitted = image_.size().scaled(area.size(), Qt::KeepAspectRatio);
    QRect frame(QPoint(), fitted);
    frame.moveCenter(area.center());
    imageView_->setGeometry(frame);
    editorDrawView_->setGeometry(frame);
    controls->resize(controls->sizeHint());
    controls->move((width() - controls->width()) / 2, frame.bottom() + 20);
}

void CropEditorController::resizeEvent(QResizeEvent*) {
    layoutViews();
    actionButton_->move(width() - actionButton_->width() - 6, 6);
}

void CropEditorController::enterEvent(QEnterEvent*) {
    updateActionButton();
    updateCloseTimer();
}

void CropEditorController::leaveEvent(QEvent*) {
    updateActionButton();
    updateCloseTimer();
}

void CropEditorController::mousePressEvent(QMouseEvent* event) {
    if (state_ != State::minimized || event->button() != Qt::LeftButton) return;
    startDrag();
}

void CropEditorController::startDrag() {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(new LazyCropMime(this));
    drag->setPixmap(QPixmap::fromImage(image_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    isDragging_ = true;
    updateCloseTimer();
    window()->hide();
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    // A drop inside the app copies nothing.
    const bool copiedOut = done == Qt::CopyAction && !drag->target();
    isDragging_ = false;
    if (copiedOut) uploadImage_ = false;
    window()->show();
    updateActionButton();
    updateCloseTimer();
}

std::optional<std::string> CropEditorController::writeDragFile() {
    const std::string folder = services_.dragFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    struct stat info {};
    // Our own folder only: no one else's, no link.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::nullopt;
    const QByteArray jpeg = encoded(image_, "JPEG");
    if (jpeg.isEmpty()) return std::nullopt;
    const std::string path =
        folder + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + ".jpg";
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(jpeg) != jpeg.size()) {
        file.remove();
        return std::nullopt;
    }
    file.close();
    dragFiles_.push_back(path);
    return path;
}

void CropEditorController::restore() {
    QWidget* w = window();
    if (!w) return;
    if (menu_) menu_->close();
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    state_ = State::restoring;
    updateActionButton();
    updateCloseTimer();
    updateEditorView();
    auto* grow = new QPropertyAnimation(w, "geometry", w);
    grow->setDuration(200);
    grow->setEndValue(screen->geometry());
    connect(grow, &QPropertyAnimation::finished, this, [this] {
        state_ = State::restored;
        layoutViews();
        updateActionButton();
        updateCloseTimer();
        updateEditorView();
    });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

QPainterPath CropEditorController::scaledPath() const {
    const QRectF draw = editorDrawView_->geometry();
    const QRectF crop = crop_->rect();
    if (draw.width() <= 0 || draw.height() <= 0) return {};
    const double s = std::max(crop.width() / draw.width(), crop.height() / draw.height());
    // The pen's points run down from the view's top; the stored drawing
    // runs up from the crop's bottom.
    QTransform toCrop;
    toCrop.scale(s, s);
    toCrop.translate(0, draw.height());
    toCrop.scale(1, -1);
    return toCrop.map(editorDrawView_->path);
}

QImage CropEditorController::annotatedImage() const {
    if (crop_->frame.isNull()) return {};
    const QRectF r = crop_->imageRect(crop_->frame.width(), crop_->frame.height(), true);
    if (r.isEmpty()) return {};
    QImage out(r.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), crop_->frame, r);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The crop's points (y up) on the image's pixels (y down).
    QTransform toImage;
    toImage.scale(r.width() / std::max(1.0, crop_->rect().width()),
                  r.height() / std::max(1.0, crop_->rect().height()));
    toImage.translate(0, crop_->rect().height());
    toImage.scale(1, -1);
    strokeDrawing(painter, toImage.map(scaledPath()), 10);
    return out;
}

void CropEditorController::save(bool share) {
    if (std::exchange(saved_, true)) return;
    closeTimer_->stop();
    if (services_.setSpinning) services_.setSpinning(true);
    crop_->setPath(scaledPath());
    auto send = [crop = crop_, services = services_] {
        if (!services.sendTag || !services.sendTag(*crop)) mnemix::printLine("crop editor: no recorder link");
        if (services.setSpinning) services.setSpinning(false);
    };
    // Screen content leaves the machine only when the user asked for a
    // link, and not after it was dragged out as a copy.
    if (!share || !uploadImage_ || !services_.upload) {
        send();
        return;
    }
    services_.upload(encoded(annotatedImage(), "PNG"), crop_->date,
                     [crop = crop_, services = services_, send](SharedImageResult result) {
                         if (result.error) {
                             mnemix::printLine("crop editor upload: " + *result.error);
                             if (services.showStatus) services.showStatus(connectionErrorText, 5);
                         } else if (result.fileName && result.downloadURL && !result.downloadURL->empty()) {
                             crop->setFileName(*result.fileName);
                             crop->setDownloadURL(*result.downloadURL);
                             if (services.shareMoment) services.shareMoment(*crop, *result.downloadURL);
                             if (services.copyToClipboard)
                                 services.copyToClipboard(QString::fromStdString(*result.downloadURL));
                             if (services.showStatus) services.showStatus(linkCopiedText, 5);
                         }
                         send();
                     });
}

void CropEditorController::closeWindow() {
    closeTimer_->stop();
    if (QWidget* w = window()) w->close();
}

// --- CropEditorWindow ---

QRect CropEditorWindow::thumbnailFrame(const QRect& button) {
    return QRect(button.x() + button.width() - thumbnailSize.width(),
                 button.y() - 20 - thumbnailSize.height(), thumbnailSize.width(), thumbnailSize.height());
}

QRect CropEditorWindow::screenFrame(const QRectF& crop) {
    QScreen* main = QGuiApplication::primaryScreen();
    const QRect screen = main ? main->geometry() : QRect();
    return QRectF(screen.x() + crop.x(), screen.y() + screen.height() - crop.y() - crop.height(),
                  crop.width(), crop.height())
        .toRect();
}

CropEditorWindow::CropEditorWindow(std::shared_ptr<CropData> crop, CropEditorServices services)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      crop_(std::move(crop)),
      services_(withAppDefaults(std::move(services))) {
    setObjectName("CropEditorWindow");
    setWindowTitle("Pilvar crop editor");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowLevel(this, level);
    controller_ = new CropEditorController(crop_, services_, this);
    mnemix::fillSuperview(controller_);
}

void CropEditorWindow::show() {
    setGeometry(screenFrame(crop_->rect()));
    QWidget::show();
    raise();
    QWidget* button = services_.floatingButtonWindow ? services_.floatingButtonWindow() : nullptr;
    const auto buttonFrame = services_.floatingButtonFrame ? services_.floatingButtonFrame() : std::nullopt;
    if (!button || !buttonFrame) return;
    auto* shrink = new QPropertyAnimation(this, "geometry", this);
    shrink->setDuration(250);
    shrink->setEndValue(thumbnailFrame(*buttonFrame));
    // A moment over the area first, so the user sees what was cut out.
    QTimer::singleShot(300, shrink, [shrink] { shrink->start(QAbstractAnimation::DeleteWhenStopped); });
    QPointer<QWidget> parent = button;
    connect(shrink, &QPropertyAnimation::finished, this, [this, parent] {
        // Kept with the button's window, as a transient of it; the window
        // manager does not move a transient with its parent, so the
        // thumbnail follows the button's moves itself.
        if (parent && parent->windowHandle() && windowHandle())
            windowHandle()->setTransientParent(parent->windowHandle());
        if (parent) {
            buttonWindow_ = parent;
            parent->installEventFilter(this);
        }
        controller_->setState(CropEditorController::State::minimized);
        controller_->updateActionButton();
        controller_->updateCloseTimer();
        controller_->updateEditorView();
    });
}

bool CropEditorWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buttonWindow_ && event->type() == QEvent::Move &&
        controller_->state() == CropEditorController::State::minimized && services_.floatingButtonFrame) {
        if (const auto button = services_.floatingButtonFrame()) {
            setGeometry(thumbnailFrame(*button));
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavrinox
