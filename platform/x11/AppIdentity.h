#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/x11/WindowList.h"

namespace platform {

// A program the code knows by its macOS bundle identifier, with what names it
// on Linux. Programs without a Linux build have empty lists.
struct KnownApplication {
    QString macBundleIdentifier;
    QStringList desktopIds;   // desktop-file ids, without ".desktop"
    QStringList executables;  // executable base names
    QStringList wmClasses;    // WM_CLASS class or instance values
};

// The one table of such programs.
const std::vector<KnownApplication>& knownApplications();
// By macOS bundle identifier (exact); nullptr when not in the table.
const KnownApplication* knownApplication(const QString& macBundleIdentifier);
// The macOS bundle identifier of a Linux program, tried by desktop id, then
// executable name, then WM_CLASS (case-insensitive); empty arguments are
// skipped. nullopt when no entry matches.
std::optional<QString> macBundleIdentifier(const QString& desktopId, const QString& executable = {},
                                           const QString& wmClass = {});

// Where the code expects another application's bundle identifier and path:
// its desktop id and desktop file, else its executable's base name and path.
// Neither is ever empty.
struct ApplicationIdentity {
    QString bundleIdentifier;
    QString bundlePath;
    QString executablePath;  // empty when unknown
    std::optional<QString> desktopFilePath;
    // The table's macOS identifier for this program, when it has one.
    std::optional<QString> macBundleIdentifier;
    // The desktop file's Name in the user's language; none without a
    // desktop file or a name in it.
    std::optional<QString> localizedName;
};

// The .desktop files of the XDG applications folders ($XDG_DATA_HOME first,
// then $XDG_DATA_DIRS). Thread-safe; read on first use.
class DesktopFileIndex {
public:
    struct Entry {
        QString id;  // sub-folders joined with '-', without ".desktop"
        QString path;
        QString startupWMClass;
        QString executable;  // base name of Exec's program
        QString name;        // Name, in the user's language when the file has it
        // Exec as a program and its arguments, without field codes (%U, %f,
        // ...), ready to start; empty without Exec.
        QStringList command;
        QString icon;  // Icon: a theme icon name or an absolute file path
    };

    // Scans the given applications folders; earlier folders win on equal ids.
    explicit DesktopFileIndex(QStringList applicationFolders);
    // The folders of the XDG environment.
    static QStringList xdgApplicationFolders();
    static DesktopFileIndex& shared();

    std::optional<Entry> byId(const QString& id) const;
    std::optional<Entry> byWindowClass(const QString& wmClass) const;
    std::optional<Entry> byExecutable(const QString& executable) const;
    // The entry of the desktop file at `path` (as the index found it).
    std::optional<Entry> byPath(const QString& path) const;
    // By its Name (as read, in the user's language), ignoring case.
    std::optional<Entry> byName(const QString& name) const;

private:
    std::vector<Entry> entries_;
};

// The desktop file of a program as recordings name it: its bundle identifier
// (a desktop id, an executable's name or a macOS identifier of the table),
// else its application name (a desktop Name, StartupWMClass or executable).
// nullopt when nothing matches.
std::optional<DesktopFileIndex::Entry> recordedApplicationEntry(
    const QString& bundleIdentifier, const QString& applicationName,
    const DesktopFileIndex& index = DesktopFileIndex::shared());

// The identity of the process `pid` that owns a window with the given X11
// properties (any may be empty): the desktop id from _GTK_APPLICATION_ID, else
// WM_CLASS matched against StartupWMClass and desktop-file names, else the
// executable matched against Exec, else the executable's base name.
ApplicationIdentity applicationIdentity(std::int32_t pid, const QString& gtkApplicationId,
                                        const QString& wmInstance, const QString& wmClass,
                                        const DesktopFileIndex& index = DesktopFileIndex::shared());
// The same for an entry of the window list.
ApplicationIdentity applicationIdentity(const WindowInfoDict& window,
                                        const DesktopFileIndex& index = DesktopFileIndex::shared());

// Closes the client window `number` through the window manager only while
// it belongs to the application recorded as `bundleIdentifier` (its identity
// as above, from _NET_WM_PID and WM_CLASS): X reuses window ids, so a window
// recorded long ago may now be another program's. False when nothing was
// asked: no display, no such client, another application or no identifier.
bool closeWindowOwnedBy(std::uint32_t number, const QString& bundleIdentifier,
                        const DesktopFileIndex& index = DesktopFileIndex::shared());

}  // namespace platform
