#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

namespace testsupport {

// A window's part found by its object name, the way a test reaches what the
// window keeps to itself. A missing part ends the test with its name (the
// exception fails it rather than a null pointer crashing the run).
template <class T>
T* namedChild(const QObject* parent, const char* name) {
    T* child = parent ? parent->template findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!child) throw std::runtime_error(std::string("no child named ") + name);
    return child;
}
template <class T>
T* namedChild(const QObject& parent, const char* name) {
    return namedChild<T>(&parent, name);
}

// All parts with that name, in the order they were made.
template <class T>
QList<T*> namedChildren(const QObject& parent, const char* name) {
    return parent.template findChildren<T*>(QString::fromLatin1(name));
}

}  // namespace testsupport
