#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Every live (not zombie) process's parent, by process id.
inline std::map<qint64, qint64> liveParents() {
    std::map<qint64, qint64> parent;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat("/proc/" + entry + "/stat");
        if (!number || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] != "Z") parent[pid] = rest[1].toLongLong();
    }
    return parent;
}

// The live processes below `root` (the web engine's zygotes, pages, GPU and
// utility processes), each with the role its "--type=" names ("renderer",
// "gpu-process", "zygote", "utility"; "other" without one).
inline std::map<qint64, std::string> webEngineProcesses(qint64 root) {
    const std::map<qint64, qint64> parent = liveParents();
    std::map<qint64, std::string> found;
    for (const auto& [pid, ppid] : parent) {
        qint64 up = ppid;
        for (int depth = 0; depth < 8 && up > 1 && up != root; ++depth) {
            const auto it = parent.find(up);
            up = it == parent.end() ? 0 : it->second;
        }
        if (up != root) continue;
        // A page process forked from a zygote writes its whole command line
        // over its first argument, so its words need not end in NULs.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray line = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        const qsizetype at = line.indexOf("--type=");
        std::string role = "other";
        if (at >= 0) {
            qsizetype end = at + 7;
            while (end < line.size() && line[end] != ' ' && line[end] != '\0') ++end;
            role = line.mid(at + 7, end - at - 7).toStdString();
        }
        found[pid] = role;
    }
    return found;
}

// The live child of `parent` that runs the program of that file name; none.
inline std::optional<qint64> childRunning(qint64 parent, const QString& program) {
    for (const auto& [pid, ppid] : liveParents()) {
        // By its file, not its name in the process table (cut at 15 characters).
        const QString file = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (ppid == parent && QFileInfo(file).fileName() == program) return pid;
    }
    return std::nullopt;
}

// How many of them are page (renderer) processes.
inline int webPageProcesses(qint64 root) {
    int pages = 0;
    for (const auto& [pid, role] : webEngineProcesses(root)) pages += role == "renderer";
    return pages;
}

}  // namespace testsupport
