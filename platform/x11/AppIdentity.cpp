#include "platform/x11/AppIdentity.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

namespace platform {

namespace {

KnownApplication app(const char* mac, QStringList desktopIds, QStringList executables,
                     QStringList wmClasses) {
    return KnownApplication{QString::fromLatin1(mac), std::move(desktopIds), std::move(executables),
                            std::move(wmClasses)};
}

bool containsInsensitive(const QStringList& list, const QString& value) {
    return !value.isEmpty() && list.contains(value, Qt::CaseInsensitive);
}

// Exec's program: the first word that is neither "env" nor an assignment.
QString execProgram(const QString& exec) {
    const QStringList words = QProcess::splitCommand(exec);
    for (const QString& word : words) {
        if (word == QLatin1String("env") || word.contains(QLatin1Char('='))) continue;
        return QFileInfo(word).fileName();
    }
    return {};
}

// Exec's words without the field codes a launcher fills in; we pass no
// files or addresses, so those codes go, and "%%" is a plain "%".
QStringList execCommand(const QString& exec) {
    QStringList command;
    for (const QString& word : QProcess::splitCommand(exec)) {
        static const QStringList dropped = {"%f", "%F", "%u", "%U", "%d", "%D", "%n",
                                            "%N", "%i", "%c", "%k", "%v", "%m"};
        if (dropped.contains(word)) continue;
        QString plain = word;
        plain.replace(QLatin1String("%%"), QLatin1String("%"));
        command << plain;
    }
    return command;
}

// The Name keys of the user's language, most specific first ("Name[de_AT]",
// "Name[de]"), as the desktop entry format looks them up.
QStringList localizedNameKeys() {
    QStringList keys;
    QString locale = qEnvironmentVariable("LC_ALL");
    if (locale.isEmpty()) locale = qEnvironmentVariable("LC_MESSAGES");
    if (locale.isEmpty()) locale = qEnvironmentVariable("LANG");
    locale = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")) return keys;
    keys << QStringLiteral("Name[%1]").arg(locale);
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    if (language != locale) keys << QStringLiteral("Name[%1]").arg(language);
    return keys;
}

std::optional<DesktopFileIndex::Entry> readDesktopFile(const QString& path, const QString& id) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    DesktopFileIndex::Entry entry{id, path, {}, {}, {}, {}, {}};
    const QStringList nameKeys = localizedNameKeys();
    int nameRank = int(nameKeys.size()) + 1;  // lower is better; plain Name ranks last
    bool inMainGroup = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("StartupWMClass")) {
            entry.startupWMClass = value;
        } else if (key == QLatin1String("Icon")) {
            entry.icon = value;
        } else if (key == QLatin1String("Exec")) {
            entry.executable = execProgram(value);
            entry.command = execCommand(value);
        } else if (key == QLatin1String("Name") && nameRank > int(nameKeys.size())) {
            entry.name = value;
            nameRank = int(nameKeys.size());
        } else if (const int rank = int(nameKeys.indexOf(key)); rank >= 0 && rank < nameRank) {
            entry.name = value;
            nameRank = rank;
        } else if (key == QLatin1String("Hidden") && value == QLatin1String("true")) {
            return std::nullopt;  // the user deleted it
        }
    }
    return entry;
}

QString executablePath(std::int32_t pid) {
    if (pid <= 0) return {};
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

QString commandName(std::int32_t pid) {
    if (pid <= 0) return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

const std::vector<KnownApplication>& knownApplications() {
    static const std::vector<KnownApplication> table = {
        // Browsers.
        app("com.google.Chrome", {"google-chrome", "com.google.Chrome"},
            {"chrome", "google-chrome", "google-chrome-stable"}, {"Google-chrome"}),
        app("org.mozilla.firefox", {"firefox", "firefox-esr", "org.mozilla.firefox"},
            {"firefox", "firefox-esr", "firefox-bin"}, {"firefox", "firefox-esr", "Navigator"}),
        app("com.apple.Safari", {}, {}, {}),
        app("com.microsoft.edgemac", {"microsoft-edge", "com.microsoft.Edge"},
            {"msedge", "microsoft-edge", "microsoft-edge-stable"}, {"Microsoft-edge"}),
        app("com.brave.Browser", {"brave-browser", "com.brave.Browser"}, {"brave", "brave-browser"},
            {"Brave-browser"}),
        app("company.thebrowser.Browser", {}, {}, {}),
        app("com.operasoftware.Opera", {"opera", "com.opera.Opera"}, {"opera"}, {"Opera"}),
        app("com.vivaldi.Vivaldi", {"vivaldi-stable", "vivaldi", "com.vivaldi.Vivaldi"},
            {"vivaldi", "vivaldi-bin"}, {"Vivaldi-stable"}),
        app("org.chromium.Chromium", {"chromium", "chromium-browser", "org.chromium.Chromium"},
            {"chromium", "chromium-browser"}, {"Chromium", "chromium-browser"}),
        // Meeting applications. Zoom on Linux holds meetings in its one
        // process; its macOS meeting helpers have no counterpart.
        app("us.zoom.xos", {"Zoom", "zoom", "us.zoom.Zoom"}, {"zoom", "ZoomLauncher"}, {"zoom"}),
        app("us.zoom.cpthost", {}, {}, {}),
        app("us.zoom.aomhost", {}, {}, {}),
        app("com.microsoft.teams", {"teams", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"},
            {"teams", "teams-for-linux"}, {"Microsoft Teams - Preview", "teams-for-linux"}),
        app("com.microsoft.teams2", {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"},
            {"teams-for-linux"}, {"teams-for-linux"}),
        app("com.tinyspeck.slackmacgap", {"slack", "com.slack.Slack"}, {"slack"}, {"Slack"}),
        app("com.hnc.Discord", {"discord", "com.discordapp.Discord"}, {"Discord", "discord"}, {"discord"}),
        app("com.apple.FaceTime", {}, {}, {}),
        app("com.cisco.webexmeetingsapp", {"webex", "com.cisco.webex"}, {"webex", "CiscoCollabHost"},
            {"webex", "CiscoCollabHost"}),
        app("com.skype.skype", {"skypeforlinux", "com.skype.Client"}, {"skypeforlinux"}, {"Skype"}),
        // System programs: the panel stands in for the Dock, the file manager
        // for the Finder.
        app("com.apple.dock",
            {"xfce4-panel", "org.kde.plasmashell", "plasmashell", "org.gnome.Shell", "lxpanel", "lxqt-panel",
             "mate-panel", "budgie-panel", "tint2"},
            {"xfce4-panel", "plasmashell", "gnome-shell", "lxpanel", "lxqt-panel", "mate-panel",
             "budgie-panel", "tint2", "polybar"},
            {"Xfce4-panel", "plasmashell", "Gnome-shell", "Lxpanel", "lxqt-panel", "Mate-panel",
             "Budgie-panel", "Tint2", "Polybar"}),
        app("com.apple.finder",
            {"org.gnome.Nautilus", "nautilus", "thunar", "org.xfce.thunar", "org.kde.dolphin", "nemo", "caja",
             "pcmanfm", "pcmanfm-qt"},
            {"nautilus", "thunar", "dolphin", "nemo", "caja", "pcmanfm", "pcmanfm-qt"},
            {"org.gnome.Nautilus", "Thunar", "dolphin", "Nemo", "Caja", "Pcmanfm", "pcmanfm-qt"}),
        app("com.apple.ActivityMonitor",
            {"org.gnome.SystemMonitor", "gnome-system-monitor", "org.kde.plasma-systemmonitor",
             "xfce4-taskmanager", "org.xfce.taskmanager", "lxtask", "mate-system-monitor"},
            {"gnome-system-monitor", "plasma-systemmonitor", "xfce4-taskmanager", "lxtask",
             "mate-system-monitor"},
            {"Gnome-system-monitor", "plasma-systemmonitor", "Xfce4-taskmanager", "Lxtask",
             "Mate-system-monitor"}),
        app("com.apple.Notes", {}, {}, {}),
    };
    return table;
}

const KnownApplication* knownApplication(const QString& macBundleIdentifier) {
    for (const KnownApplication& a : knownApplications())
        if (a.macBundleIdentifier == macBundleIdentifier) return &a;
    return nullptr;
}

std::optional<QString> macBundleIdentifier(const QString& desktopId, const QString& executable,
                                           const QString& wmClass) {
    const auto& table = knownApplications();
    for (const auto& a : table)
        if (containsInsensitive(a.desktopIds, desktopId)) return a.macBundleIdentifier;
    for (const auto& a : table)
        if (containsInsensitive(a.executables, executable)) return a.macBundleIdentifier;
    for (const auto& a : table)
        if (containsInsensitive(a.wmClasses, wmClass)) return a.macBundleIdentifier;
    return std::nullopt;
}

DesktopFileIndex::DesktopFileIndex(QStringList applicationFolders) {
    QStringList seen;
    for (const QString& folder : applicationFolders) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QString id = root.relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) continue;
            seen.append(id);
            if (auto entry = readDesktopFile(path, id)) entries_.push_back(std::move(*entry));
        }
    }
}

QStringList DesktopFileIndex::xdgApplicationFolders() {
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    folders << dataHome + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return folders;
}

DesktopFileIndex& DesktopFileIndex::shared() {
    static DesktopFileIndex index(xdgApplicationFolders());
    return index;
}

std::optional<DesktopFileIndex::Entry> DesktopFileIndex::byId(const QString& id) const {
    if (id.isEmpty()) return std::nullopt;
    for (const Entry& e : entries_)
        if (e.id == id) return e;
    for (const Entry& e : entries_)
        if (e.id.compare(id, Qt::CaseInsensitive) == 0) return e;
    // Files in vendor sub-folders are also known by their own name.
    for (const Entry& e : entries_)
        if (QFileInfo(e.path).completeBaseName().compare(id, Qt::CaseInsensitive) == 0) return e;
    return std::nullopt;
}

std::optional<DesktopFileIndex::Entry> DesktopFileIndex::byWindowClass(const QString& wmClass) const {
    if (wmClass.isEmpty()) return std::nullopt;
    for (const Entry& e : entries_)
        if (e.startupWMClass.compare(wmClass, Qt::CaseInsensitive) == 0) return e;
    return std::nullopt;
}

std::optional<DesktopFileIndex::Entry> DesktopFileIndex::byPath(const QString& path) const {
    for (const Entry& e : entries_)
        if (e.path == path) return e;
    return std::nullopt;
}

std::optional<DesktopFileIndex::Entry> DesktopFileIndex::byName(const QString& name) const {
    if (name.isEmpty()) return std::nullopt;
    for (const Entry& e : entries_)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0) return e;
    return std::nullopt;
}

std::optional<DesktopFileIndex::Entry> recordedApplicationEntry(const QString& bundleIdentifier,
                                                                const QString& applicationName,
                                                                const DesktopFileIndex& index) {
    if (auto entry = index.byId(bundleIdentifier)) return entry;
    if (const KnownApplication* known = knownApplication(bundleIdentifier))
        for (const QString& id : known->desktopIds)
            if (auto entry = index.byId(id)) return entry;
    if (auto entry = index.byExecutable(bundleIdentifier)) return entry;
    if (auto entry = index.byName(applicationName)) return entry;
    if (auto entry = index.byWindowClass(applicationName)) return entry;
    return index.byExecutable(applicationName.toLower());
}

std::optional<DesktopFileIndex::Entry> DesktopFileIndex::byExecutable(const QString& executable) const {
    if (executable.isEmpty()) return std::nullopt;
    for (const Entry& e : entries_)
        if (e.executable == executable) return e;
    return std::nullopt;
}

ApplicationIdentity applicationIdentity(std::int32_t pid, const QString& gtkApplicationId,
                                        const QString& wmInstance, const QString& wmClass,
                                        const DesktopFileIndex& index) {
    ApplicationIdentity identity;
    identity.executablePath = executablePath(pid);
    QString executable = QFileInfo(identity.executablePath).fileName();
    if (executable.isEmpty()) executable = commandName(pid);

    std::optional<DesktopFileIndex::Entry> entry = index.byId(gtkApplicationId);
    if (!entry) entry = index.byWindowClass(wmClass);
    if (!entry) entry = index.byWindowClass(wmInstance);
    if (!entry) entry = index.byId(wmClass);
    if (!entry) entry = index.byId(wmInstance);
    if (!entry) entry = index.byExecutable(executable);
    if (!entry) entry = index.byId(executable);

    if (entry) {
        identity.bundleIdentifier = entry->id;
        identity.desktopFilePath = entry->path;
        identity.bundlePath = entry->path;
        if (!entry->name.isEmpty()) identity.localizedName = entry->name;
    } else {
        // A GTK application names its desktop id even when the file is elsewhere.
        for (const QString& candidate :
             {gtkApplicationId, executable, wmInstance, wmClass, QStringLiteral("unknown")}) {
            if (!candidate.isEmpty()) {
                identity.bundleIdentifier = candidate;
                break;
            }
        }
        identity.bundlePath =
            identity.executablePath.isEmpty() ? identity.bundleIdentifier : identity.executablePath;
    }

    identity.macBundleIdentifier = macBundleIdentifier(identity.bundleIdentifier, executable, wmClass);
    if (!identity.macBundleIdentifier) identity.macBundleIdentifier = macBundleIdentifier({}, {}, wmInstance);
    return identity;
}

ApplicationIdentity applicationIdentity(const WindowInfoDict& window, const DesktopFileIndex& index) {
    return applicationIdentity(window.value(WindowKey::ownerPID).toInt(),
                               window.value(WindowKey::x11GtkApplicationId).toString(),
                               window.value(WindowKey::x11WindowInstance).toString(),
                               window.value(WindowKey::x11WindowClass).toString(), index);
}

bool closeWindowOwnedBy(std::uint32_t number, const QString& bundleIdentifier, const DesktopFileIndex& index) {
    if (bundleIdentifier.isEmpty()) return false;
    const auto window = windowInfo(number);
    if (!window || applicationIdentity(*window, index).bundleIdentifier != bundleIdentifier) return false;
    return requestClose(number);
}

}  // namespace platform
