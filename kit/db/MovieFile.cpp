#include "db/MovieFile.h"

namespace mnemix {

QUrl MovieFile::url() const {
    QString folder = base.path();
    if (!folder.endsWith('/')) folder += '/';
    QUrl result = base;
    result.setPath(folder + QString::fromStdString(fileName));
    return result;
}

}  // namespace mnemix
