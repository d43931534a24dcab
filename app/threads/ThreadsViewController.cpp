#include "threads/ThreadsViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "browser/BrowserTreesViewModel.h"
#include "threads/ThreadsView.h"
#include "ui/WindowHelpers.h"

namespace tavrinox {

namespace {

// The pop-up menu level: the sub-panels stay above the floating window.
constexpr int subPanelLevel = 101;
constexpr int suggestionWidth = 450, suggestionHeight = 150, suggestionGap = 8;
constexpr int tagPanelLeftOfTitleEnd = 212, tagPanelBelowTitle = 8;

// A panel over the threads window that leaves the keyboard where it is
// unless it is made key.
void makeSubPanel(QWidget* panel, bool takesFocus) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
    if (!takesFocus) flags |= Qt::WindowDoesNotAcceptFocus;
    panel->setWindowFlags(flags);
    panel->setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    setWindowLevel(panel, subPanelLevel);
}

}  // namespace

ThreadsViewController::ThreadsViewController(ThreadsPanelServices services, std::function<void()> hideWindow)
    : model_(std::move(services)), hideWindow_(std::move(hideWindow)), threadsView_(new ThreadsView) {}

ThreadsViewController::~ThreadsViewController() {
    if (monitoring_) qApp->removeEventFilter(this);
    closeSuggestionPanel();
    closeTagPanel();
}

QWidget* ThreadsViewController::view() const {
    return threadsView_;
}

void ThreadsViewController::viewDidLoad() {
    auto* v = threadsView_.data();
    connect(v->collectionView, &QListWidget::itemSelectionChanged, this, [this] {
        if (!updating_) selectionChanged();
    });
    // Clicking a button leaves the keyboard where it was (the title keeps
    // it while the tag panel opens).
    v->tagButton->setFocusPolicy(Qt::NoFocus);
    v->enterButton->setFocusPolicy(Qt::NoFocus);
    connect(v->enterButton, &QAbstractButton::clicked, this, [this] { fileSelectedTabs(); });
    connect(v->tagButton, &QAbstractButton::clicked, this, [this] { tagButtonPressed(); });
    connect(v->textField, &QPlainTextEdit::textChanged, this, [this] {
        if (!updating_) textDidChange();
    });
    v->textField->responderDelegate = std::weak_ptr<PlaceholderTextViewDelegate>(shared_from_this());
    // The announcement comes before the change: read the trees after it.
    modelSubscription_ = connect(
        &mnemix::BrowserTreesViewModel::shared(), &mnemix::BrowserTreesViewModel::objectWillChange, this,
        [this] { reloadRoots(); }, Qt::QueuedConnection);
}

void ThreadsViewController::viewWillAppear() {
    ++appearances_;
    auto& trees = mnemix::BrowserTreesViewModel::shared();
    const auto state = trees.loadState().kind;
    if (state == mnemix::LoadState::Kind::idle || state == mnemix::LoadState::Kind::failed) trees.load();
    reloadRoots();
    if (!monitoring_) qApp->installEventFilter(this);
    monitoring_ = true;
}

void ThreadsViewController::viewDidAppear() {
    updating_ = true;
    threadsView_->collectionView->selectAll();
    updating_ = false;
    updateTitleAndTabCount();
    model_.highlightSelectedTabs(selectedItems());
}

void ThreadsViewController::viewWillDisappear() {
    closeSuggestionPanel();
    closeTagPanel();
    model_.clearTabHighlights();
    if (monitoring_) qApp->removeEventFilter(this);
    monitoring_ = false;
}

void ThreadsViewController::makeInitialFirstResponder() {
    threadsView_->collectionView->setFocus(Qt::OtherFocusReason);
}

std::vector<int> ThreadsViewController::selectedItems() const {
    std::vector<int> items;
    for (auto* item : threadsView_->collectionView->selectedItems())
        items.push_back(threadsView_->collectionView->row(item));
    std::sort(items.begin(), items.end());
    return items;
}

void ThreadsViewController::reloadRoots() {
    const bool hadNone = model_.webRoots().empty();
    model_.reloadRoots();
    reloadItemsKeepingSelection();
    // The trees were first read after the window appeared (the model loads
    // on the first show): the cards are picked as on appearance.
    if (hadNone && monitoring_ && !model_.webRoots().empty()) viewDidAppear();
}

void ThreadsViewController::reloadItemsKeepingSelection() {
    auto* grid = threadsView_->collectionView;
    const auto remembered = selectedItems();
    updating_ = true;
    grid->clear();
    const auto& roots = model_.webRoots();
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const auto& root = roots[i];
        auto* cell = new ThreadCell(*grid, int(i));
        cell->delegate = std::weak_ptr<ThreadCellDelegate>(shared_from_this());
        cell->allowDeletion = true;
        cell->cellView->allowDeletion = true;
        QString tabs = QString::number(root.openTabsCount);
        if (root.closedTabsCount >= 1) tabs += QString(" (%1)").arg(root.closedTabsCount);
        cell->cellView->tabsLabel->setText(tabs);
        cell->cellView->titleLabel->setText(QString::fromStdString(rootTitle(root)));
    }
    if (!remembered.empty() && std::size_t(remembered.back()) < roots.size()) {
        for (int item : remembered) grid->item(item)->setSelected(true);
        grid->scrollToTop();
    }
    updating_ = false;
}

void ThreadsViewController::selectionChanged() {
    updateTitleAndTabCount();
    model_.highlightSelectedTabs(selectedItems());
}

void ThreadsViewController::updateTitleAndTabCount() {
    const auto items = selectedItems();
    updating_ = true;
    threadsView_->textField->setPlainText(QString::fromStdString(model_.title(items)));
    updating_ = false;
    threadsView_->tabsLabel->setText(QString::number(model_.tabCount(items)));
}

void ThreadsViewController::textDidChange() {
    // The title emptied once a filing was answered comes after the window
    // hid: no panel over a window that is not there.
    if (!monitoring_) return;
    if (suggestions_) {
        suggestions_->suggestions = model_.suggestions(threadsView_->textField->toPlainText().toStdString());
        suggestions_->reloadData();
        return;
    }
    showSuggestionPanel();
}

void ThreadsViewController::showSuggestionPanel() {
    if (suggestions_) return;
    suggestions_ = std::make_unique<ThreadSuggestionViewController>();
    suggestions_->setDelegate(std::weak_ptr<ThreadSuggestionDelegate>(shared_from_this()));
    suggestions_->suggestions = model_.suggestions(threadsView_->textField->toPlainText().toStdString());
    suggestions_->reloadData();
    if (model_.selectedThread()) suggestions_->select(model_.selectedThread());
    QWidget* panel = suggestions_->view();
    panel->setObjectName("threadSuggestionWindow");
    makeSubPanel(panel, false);
    auto* field = threadsView_->textField;
    const QPoint bottomLeft = field->mapToGlobal(QPoint(0, field->height()));
    panel->setGeometry(bottomLeft.x(), bottomLeft.y() + suggestionGap, suggestionWidth, suggestionHeight);
    panel->show();
    panel->raise();
}

void ThreadsViewController::closeSuggestionPanel() {
    if (!suggestions_) return;
    suggestions_->view()->hide();
    // The selection that goes with the view tells no one any more.
    suggestions_->setDelegate({});
    suggestions_.reset();
}

void ThreadsViewController::textViewBecameFirstResponder(PlaceholderDelegateTextView* textView) {
    QPointer<PlaceholderDelegateTextView> field(textView);
    QTimer::singleShot(150, this, [field] {
        if (field) field->selectAll();
    });
    if (model_.hasThreads()) showSuggestionPanel();
}

void ThreadsViewController::textViewResignedFirstResponder(PlaceholderDelegateTextView*) {
    closeSuggestionPanel();
}

void ThreadsViewController::didSelectSuggestion(std::shared_ptr<mnemix::BrowserThread> thread) {
    model_.didSelectSuggestion(std::move(thread));
    updateTitleAndTabCount();
}

void ThreadsViewController::tagsDidChange(const QStringList& tags,
                                          std::optional<mnemix::BrowserThread::TagType> tagType) {
    std::vector<std::string> list;
    for (const QString& tag : tags) list.push_back(tag.toStdString());
    model_.tagsDidChange(std::move(list), tagType);
}

void ThreadsViewController::closeThread(int itemIndex) {
    model_.closeClicked(itemIndex);
}

void ThreadsViewController::tagButtonPressed() {
    if (tagWindow_) return closeTagPanel();
    QStringList tags;
    for (const auto& tag : model_.selectedTags()) tags << QString::fromStdString(tag);
    tags_ = std::make_unique<ThreadTagViewController>(tags, model_.selectedTagType());
    tags_->delegate = std::weak_ptr<ThreadTagDelegate>(shared_from_this());
    tagWindow_ = std::make_unique<QWidget>();
    tagWindow_->setObjectName("threadTagWindow");
    auto* layout = new QVBoxLayout(tagWindow_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tags_->threadTagView());
    makeSubPanel(tagWindow_.get(), true);
    tagWindow_->adjustSize();
    auto* field = threadsView_->textField;
    const QPoint bottomRight = field->mapToGlobal(QPoint(field->width(), field->height()));
    tagWindow_->move(bottomRight.x() - tagPanelLeftOfTitleEnd,
                     bottomRight.y() + tagPanelBelowTitle - tagWindow_->height());
    tagWindow_->show();
    tagWindow_->raise();
    tagWindow_->activateWindow();
    tags_->threadTagView()->tokenField->setFocus(Qt::OtherFocusReason);
}

void ThreadsViewController::closeTagPanel() {
    if (tagWindow_) tagWindow_->hide();
    tags_.reset();
    tagWindow_.reset();
}

void ThreadsViewController::fileSelectedTabs() {
    QPointer<ThreadsView> view = threadsView_;
    const std::weak_ptr<ThreadsViewController> self = weak_from_this();
    const std::uint64_t filedAt = appearances_;
    const bool filed = model_.fileSelectedTabs(
        selectedItems(), threadsView_->textField->toPlainText().toStdString(), [view, self, filedAt] {
            const auto controller = self.lock();
            if (view && controller && controller->appearances_ == filedAt) view->textField->clear();
        });
    if (!filed) return;
    closeSuggestionPanel();
    closeTagPanel();
    hideWindow_();
}

bool ThreadsViewController::handleKeyDown(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            QWidget* window = threadsView_->window();
            if (tagWindow_ && window->focusWidget() != threadsView_->textField) return false;
            if (selectedItems().empty()) return false;
            fileSelectedTabs();
            return true;
        }
        case Qt::Key_Escape:
            hideWindow_();
            return true;
        default:
            return false;
    }
}

bool ThreadsViewController::eventFilter(QObject* watched, QEvent* event) {
    // Each key press once, at the widget it is sent to first (a key a
    // widget passes on reaches its parents too).
    QWidget* receiver =
        QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (event->type() == QEvent::KeyPress && receiver && watched == receiver) {
        if (handleKeyDown(static_cast<QKeyEvent*>(event)->key())) return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavrinox
