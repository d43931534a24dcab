#pragma once

#include <QColor>
#include <QIcon>

namespace tavrinox {

// The calls window's small pictograms, drawn in code in one colour.
enum class CallSymbol {
    previousCalls,  // two chevrons pointing left
    nextCalls,      // two chevrons pointing right
    backward,       // the "Open Viewer" chevrons
    play,
    pause,
    playUnavailable,  // play, struck through
    record,
    link,
    share,
    extension,  // a puzzle piece
    trash,
    copy,
    function,  // a cursive f
    folder,
};

QIcon callSymbol(CallSymbol symbol, const QColor& color, int side);

}  // namespace tavrinox
