#pragma once

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <cstdint>
#include <vector>

namespace tavrinox {

class CallTranscriptionViewModel;
class ChatSearchState;

// One phrase of the transcript: its time and text on one wrapped line.
class CallPhraseRow : public QLabel {
    Q_OBJECT
public:
    CallPhraseRow(int index, std::size_t phrase, QWidget* parent);
    int index() const { return index_; }
    std::size_t phrase() const { return phrase_; }

signals:
    void clicked(int index);
    void hovered(int index, bool inside);
    void menuRequested(int index, QPoint global);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int index_;
    std::size_t phrase_;
};

// The scrolling transcript of the calls window: a row per phrase, narrowed
// and marked by the search text, following the phrase being spoken; a click
// plays from a phrase, the context menu copies. Main thread.
class CallTranscriptList : public QScrollArea {
    Q_OBJECT
public:
    CallTranscriptList(CallTranscriptionViewModel& model, ChatSearchState& search, QWidget* parent = nullptr);

    // The rows shown, in order.
    const std::vector<QPointer<CallPhraseRow>>& rows() const { return rows_; }
    std::int64_t highlightId() const { return highlightId_; }

private:
    void rebuild();
    void render(CallPhraseRow& row) const;
    void followPhrase();
    void showMenu(int index, QPoint global);
    void playFrom(int index);

    CallTranscriptionViewModel& model_;
    ChatSearchState& search_;
    QWidget* content_;
    std::vector<QPointer<CallPhraseRow>> rows_;
    int hoverIndex_ = -1;
    std::int64_t highlightId_ = -1;
};

}  // namespace tavrinox
