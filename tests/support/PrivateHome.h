#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace testsupport {

// The environment of a child that lives in a home of its own: HOME and the XDG
// folders below `home`, runtime files in `runtime` (keep it short: socket
// paths there must fit the 107 bytes of a Unix socket address), and no
// base-folder override.
inline QProcessEnvironment privateHomeEnvironment(const QString& home, const QString& runtime) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    environment.insert("XDG_STATE_HOME", home + "/state");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.remove("T52_BASE");
    return environment;
}

}  // namespace testsupport
