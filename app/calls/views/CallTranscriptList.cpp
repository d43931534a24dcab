#include "calls/views/CallTranscriptList.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "calls/CallTexts.h"
#include "calls/CallTranscriptionViewModel.h"
#include "calls/ChatSearchState.h"
#include "calls/views/CallSymbols.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

const QColor matchBackground(255, 204, 0, 128);

QColor accentBackground() {
    QColor accent = appearancePalette(Appearance::dark).color(QPalette::Highlight);
    accent.setAlphaF(0.5f);
    return accent;
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

}  // namespace

CallPhraseRow::CallPhraseRow(int index, std::size_t phrase, QWidget* parent)
    : QLabel(parent), index_(index), phrase_(phrase) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setContentsMargins(12, 2, 12, 2);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void CallPhraseRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked(index_);
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void CallPhraseRow::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit hovered(index_, true);
}

void CallPhraseRow::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit hovered(index_, false);
}

void CallPhraseRow::contextMenuEvent(QContextMenuEvent* event) {
    emit menuRequested(index_, event->globalPos());
    event->accept();
}

CallTranscriptList::CallTranscriptList(CallTranscriptionViewModel& model, ChatSearchState& search,
                                       QWidget* parent)
    : QScrollArea(parent), model_(model), search_(search) {
    setObjectName("transcriptList");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget(this);
    content_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    column->addStretch(1);
    setWidget(content_);
    connect(&model_, &CallTranscriptionViewModel::phrasesChanged, this, &CallTranscriptList::rebuild);
    connect(&search_, &ChatSearchState::changed, this, &CallTranscriptList::rebuild);
    connect(&model_, &CallTranscriptionViewModel::phraseIdChanged, this, &CallTranscriptList::followPhrase);
    highlightId_ = model_.phraseId();
    rebuild();
}

void CallTranscriptList::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    for (auto& row : rows_) delete row.data();
    rows_.clear();
    hoverIndex_ = -1;
    const auto& phrases = model_.phrases();
    const auto shown = filteredPhrases(phrases, search_.text());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto* row = new CallPhraseRow(static_cast<int>(i), shown[i], content_);
        row->setObjectName(phraseRowName(phrases[shown[i]], i));
        connect(row, &CallPhraseRow::clicked, this, &CallTranscriptList::playFrom);
        connect(row, &CallPhraseRow::hovered, this, [this](int index, bool inside) {
            const int old = hoverIndex_;
            hoverIndex_ = inside ? index : (hoverIndex_ == index ? -1 : hoverIndex_);
            for (int changed : {old, hoverIndex_})
                if (changed >= 0 && changed < static_cast<int>(rows_.size()) && rows_[changed])
                    render(*rows_[changed]);
        });
        connect(row, &CallPhraseRow::menuRequested, this, &CallTranscriptList::showMenu);
        column->insertWidget(column->count() - 1, row);
        rows_.emplace_back(row);
        render(*row);
    }
    followPhrase();
}

void CallTranscriptList::render(CallPhraseRow& row) const {
    const auto& phrases = model_.phrases();
    if (row.phrase() >= phrases.size()) return;
    const auto& segment = phrases[row.phrase()];
    const bool hovered = row.index() == hoverIndex_;
    QString html =
        QStringLiteral(
            "<span style=\"font-family:monospace; font-weight:500; color:rgba(255,255,255,0.75);%1\">")
            .arg(hovered ? QStringLiteral(" text-decoration:underline;") : QString()) +
        escaped(transcriptTimeText(segment.startTimestamp)) + QStringLiteral("</span>");
    // The second run: a blank and the text, its matches marked.
    const QString text = QLatin1Char(' ') + QString::fromStdString(segment.text);
    int at = 0;
    for (const auto& [start, length] : highlightRanges(text, search_.text())) {
        html += escaped(text.mid(at, start - at));
        html += QStringLiteral("<span style=\"background-color:%1\">")
                    .arg(matchBackground.name(QColor::HexArgb)) +
                escaped(text.mid(start, length)) + QStringLiteral("</span>");
        at = start + length;
    }
    html += escaped(text.mid(at));
    row.setText(html);
    const std::int64_t id = segment.id.value_or(-1);
    QPalette palette = row.palette();
    palette.setColor(QPalette::Window,
                     highlightId_ > 0 && id == highlightId_ ? accentBackground() : Qt::transparent);
    palette.setColor(QPalette::WindowText, Qt::white);
    row.setPalette(palette);
}

void CallTranscriptList::followPhrase() {
    const std::int64_t old = highlightId_;
    highlightId_ = model_.phraseId();
    const QString name = QStringLiteral("phrase") + QString::number(highlightId_);
    const auto& phrases = model_.phrases();
    CallPhraseRow* target = nullptr;
    for (auto& row : rows_) {
        if (!row || row->phrase() >= phrases.size()) continue;
        // Only the rows whose mark changes are drawn again.
        const std::int64_t id = phrases[row->phrase()].id.value_or(-1);
        if (old != highlightId_ && (id == old || id == highlightId_)) render(*row);
        if (row->objectName() == name) target = row;
    }
    if (!target) return;
    // To the middle of the view, once the rows are laid out.
    QPointer<CallPhraseRow> row = target;
    QTimer::singleShot(0, this, [this, row] {
        if (!row) return;
        const int margin = std::max(0, (viewport()->height() - row->height()) / 2);
        ensureWidgetVisible(row, 0, margin);
    });
}

void CallTranscriptList::playFrom(int index) {
    if (index < 0 || index >= static_cast<int>(rows_.size()) || !rows_[index]) return;
    const auto& phrases = model_.phrases();
    const std::size_t phrase = rows_[index]->phrase();
    if (phrase >= phrases.size()) return;
    model_.setIsScrubbing(true);
    model_.updatePosition(phrases[phrase].startTimestamp);
    model_.setIsScrubbing(false);
}

void CallTranscriptList::showMenu(int index, QPoint global) {
    if (index < 0 || index >= static_cast<int>(rows_.size()) || !rows_[index]) return;
    const auto phrase = model_.phrases()[rows_[index]->phrase()];
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName("phraseMenu");
    const QIcon icon = callSymbol(CallSymbol::copy, Qt::white, 14);
    menu->addAction(icon, QStringLiteral("Copy"), this,
                    [phrase] { copyToPasteboard(QString::fromStdString(phrase.text)); });
    menu->addAction(icon, QStringLiteral("Copy w/ Timestamp"), this, [phrase] {
        copyToPasteboard(transcriptTimeText(phrase.startTimestamp) + QLatin1Char(' ') +
                         QString::fromStdString(phrase.text));
    });
    // The whole transcript, also while the search narrows the rows.
    menu->addAction(icon, QStringLiteral("Copy All"), this,
                    [this] { copyTranscript(model_.phrases(), false); });
    menu->addAction(icon, QStringLiteral("Copy All w/ Timestamps"), this,
                    [this] { copyTranscript(model_.phrases(), true); });
    menu->popup(global);
}

}  // namespace tavrinox
