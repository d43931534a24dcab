#pragma once

#include <QApplication>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

// All parts of parent with that object name and type, in the order they were
// made. By dynamic_cast: window parts need no Q_OBJECT of their own.
template <class T>
QList<T*> namedChildren(const QObject& parent, const char* name) {
    QList<T*> found;
    for (QObject* child : parent.findChildren<QObject*>(QString::fromLatin1(name)))
        if (auto* typed = dynamic_cast<T*>(child)) found.append(typed);
    return found;
}

// A window's part found by its object name, the way a test reaches what the
// window keeps to itself: the newest of that name, since a rebuilt part's
// predecessor may wait for its deletion. A missing part ends the test with
// its name (the exception fails it rather than a null pointer crashing).
template <class T>
T* namedChild(const QObject* parent, const char* name) {
    const QList<T*> found = parent ? namedChildren<T>(*parent, name) : QList<T*>();
    if (found.isEmpty()) throw std::runtime_error(std::string("no child named ") + name);
    return found.back();
}
template <class T>
T* namedChild(const QObject& parent, const char* name) {
    return namedChild<T>(&parent, name);
}
template <class T, class P>
T* namedChild(const std::unique_ptr<P>& parent, const char* name) {
    return namedChild<T>(parent.get(), name);
}

// A top-level window of the application by its object name, or null: how a
// test reaches a window a controller keeps to itself.
inline QWidget* windowNamed(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(name)) return window;
    return nullptr;
}
// The one of them shown now, or null: a popup or hint while it is up (a
// closed one may wait a moment for its deletion).
inline QWidget* shownWindow(const char* name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String(name) && window->isVisible()) return window;
    return nullptr;
}
// A window that must be there: missing, the test ends.
template <class T>
T* namedWindow(const char* name) {
    if (auto* found = dynamic_cast<T*>(windowNamed(name))) return found;
    throw std::runtime_error(std::string("no window named ") + name);
}

}  // namespace testsupport
