#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "extensions/views/ExtensionsWindowServices.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tavrinox::extensions {

class Extension;

// The library page: a grid of the published extensions (four columns) and
// the page of one, from which it is installed or updated.
class ExtensionLibraryView : public QWidget {
    Q_OBJECT
public:
    ExtensionLibraryView(ExtensionsWindowServices services,
                         std::function<void(std::shared_ptr<Extension>, bool select)> select,
                         QWidget* parent = nullptr);

    void showEntry(const PublicExtension& entry);

private:
    void fill(const std::vector<PublicExtension>& entries);
    void confirmUnpublish(const PublicExtension& entry);

    ExtensionsWindowServices services_;
    std::function<void(std::shared_ptr<Extension>, bool select)> select_;
    std::vector<PublicExtension> entries_;
    QStackedWidget* stack_;
    QWidget* body_;
    QGridLayout* grid_;
    QWidget* entryPage_ = nullptr;
};

}  // namespace tavrinox::extensions
