#pragma once

#include <QObject>
#include <QString>

namespace tavrinox {

// The calls window's search: the trimmed text of its search field, and a
// signal flipped at every Escape in the field. Main thread.
class ChatSearchState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& text() const { return text_; }
    void setText(const QString& text) {
        text_ = text;
        emit changed();
    }
    bool searchCancel() const { return searchCancel_; }
    void toggleSearchCancel() {
        searchCancel_ = !searchCancel_;
        emit changed();
    }

signals:
    void changed();

private:
    QString text_;
    bool searchCancel_ = true;
};

}  // namespace tavrinox
