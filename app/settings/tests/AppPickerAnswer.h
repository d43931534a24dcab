#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QTimer>

namespace settingstest {

// Answers the next application picker with a file of its folder, typed
// into its name field; an empty name cancels it.
inline void answerPicker(const QString& fileName) {
    // Polls from the picker's own event loop once it runs.
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fileName] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker || !picker->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        if (fileName.isEmpty()) {
            QTest::keyClick(picker, Qt::Key_Escape);
            return;
        }
        auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
        name->setFocus();
        QTest::keyClicks(name, fileName);
        QTest::keyClick(name, Qt::Key_Return);
    });
    poll->start();
}

}  // namespace settingstest
