#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cctype>

// Resident memory of this process, in MB; -1 when it cannot be read.
inline double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// A field of /proc/<pid>/smaps_rollup ("Rss", "Pss", "Anonymous"), in MB;
// -1 when it cannot be read (the process ended).
inline double rollupMB(qint64 pid, const QByteArray& field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Resident MB of the mappings of the web engine's library and of the GL
// driver (Mesa's DRI driver and the LLVM it loads) in /proc/<pid>/smaps.
inline double webAndGLMB(qint64 pid) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly)) return -1;
    double kb = 0;
    bool counted = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (!line.isEmpty() && !std::isupper(static_cast<unsigned char>(line[0]))) {
            counted = line.contains("libQt6WebEngine") || line.contains("_dri.so") ||
                      line.contains("libLLVM") || line.contains("libGLX_mesa") || line.contains("libgallium");
        } else if (counted && line.startsWith("Rss:")) {
            kb += line.mid(4).trimmed().split(' ').value(0).toDouble();
        }
    }
    return kb / 1024.0;
}
