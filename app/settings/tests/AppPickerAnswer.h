#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>

namespace settingstest {

// Answers the next application picker with a file of its folder, typed
// into its name field; an empty name cancels it. A busy machine can lose an
// answer (a completion list over the field takes Return for itself), so it
// answers again while the picker stays up; one nobody could answer is
// cancelled at last, or the caller would wait in its loop for ever.
inline void answerPicker(const QString& fileName) {
    using Clock = std::chrono::steady_clock;
    struct State {
        Clock::time_point giveUp = Clock::now() + std::chrono::minutes(2);
        Clock::time_point lastAnswer;
        bool seen = false;
    };
    auto state = std::make_shared<State>();
    // Polls from the picker's own event loop once it runs.
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fileName, state] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        const bool shown = picker && picker->isVisible();
        if (!shown && (state->seen || Clock::now() > state->giveUp)) {
            poll->stop();
            poll->deleteLater();
        }
        if (!shown) return;
        state->seen = true;
        if (Clock::now() > state->giveUp) {
            picker->reject();
            return;
        }
        if (Clock::now() - state->lastAnswer < std::chrono::seconds(2)) return;
        state->lastAnswer = Clock::now();
        if (fileName.isEmpty()) {
            QTest::keyClick(picker, Qt::Key_Escape);
            return;
        }
        auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
        const auto closeCompletions = [name] {
            if (QCompleter* completer = name->completer(); completer && completer->popup()->isVisible())
                QTest::keyClick(completer->popup(), Qt::Key_Escape);
        };
        // Typed again each time: the field's own changes update the picker's
        // Open button.
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, fileName);
        closeCompletions();
        QTest::keyClick(name, Qt::Key_Return);
    });
    poll->start();
}

}  // namespace settingstest
