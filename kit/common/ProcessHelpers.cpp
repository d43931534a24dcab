#include "common/ProcessHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/Failure.h"

namespace mnemix {

// One recursive lock per object address, made on first entry and dropped
// when the last thread using it has left.
namespace detail {
namespace {

struct MonitorEntry {
    std::recursive_mutex mutex;
    int users = 0;
};

struct MonitorTable {
    std::mutex mutex;
    std::unordered_map<const void*, std::unique_ptr<MonitorEntry>> entries;
};

MonitorTable& monitors() {
    static MonitorTable table;
    return table;
}

}  // namespace

void enterMonitor(const void* object) {
    auto& table = monitors();
    MonitorEntry* entry;
    {
        std::lock_guard lock(table.mutex);
        auto& slot = table.entries[object];
        if (!slot) slot = std::make_unique<MonitorEntry>();
        ++slot->users;
        entry = slot.get();
    }
    entry->mutex.lock();
}

void exitMonitor(const void* object) {
    auto& table = monitors();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(object);
    if (it == table.entries.end()) return;
    it->second->mutex.unlock();
    if (--it->second->users == 0) table.entries.erase(it);
}

}  // namespace detail

namespace {

std::optional<QByteArray> readMachineId() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(file);
        std::string line;
        if (!in || !std::getline(in, line)) continue;
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(line));
        if (line.size() == 32 && bytes.size() == 16 && bytes != QByteArray(16, '\0')) return bytes;
    }
    return std::nullopt;
}

std::string utf8OrEmpty(std::string bytes) {
    return isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// Reads both pipes until both are closed, so a child that fills one of them
// while we wait on the other cannot stall.
void drain(UniqueFd& out, UniqueFd& err, std::string& outText, std::string& errText) {
    char buffer[65536];
    while (out || err) {
        pollfd fds[2];
        int n = 0;
        int outIndex = -1, errIndex = -1;
        if (out) {
            outIndex = n;
            fds[n++] = {out.get(), POLLIN, 0};
        }
        if (err) {
            errIndex = n;
            fds[n++] = {err.get(), POLLIN, 0};
        }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto service = [&](int index, UniqueFd& fd, std::string& text) {
            if (index < 0 || fds[index].revents == 0) return;
            const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
            if (got > 0)
                text.append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                fd.reset();
        };
        service(outIndex, out, outText);
        service(errIndex, err, errText);
    }
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

QUuid machineSpecificUUID(const QByteArray& appKey, const QByteArray& salt) {
    const auto machineId = readMachineId();
    if (!machineId) return QUuid();
    // Keyed hash with a fixed key of this application, in the manner of
    // sd_id128_get_machine_app_specific(), formatted as a version 4 UUID.
    QByteArray bytes =
        QMessageAuthenticationCode::hash(appKey + salt, *machineId, QCryptographicHash::Sha256).left(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

QUuid MachineUUID() {
    static const QUuid uuid = machineSpecificUUID(QByteArray::fromHex("7cac6a497b214cde9867ed5bcdb0a72e"));
    return uuid;
}

CmdResult runCmd(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::map<std::string, std::string>>& env) {
    if (shouldNeverHappen(arguments.size() > 4096,
                          [&] { return "runCmd " + executable + " arguments.count > 4096"; }))
        return {-1, "", ""};

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (env) {
        for (auto& [key, value] : *env) envStrings.push_back(key + "=" + value);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite) || !makePipe(errRead, errWrite))
        return {-1, "", std::string("runCmd: pipe failed: ") + std::strerror(errno)};
    // Standard input is a pipe nobody writes to: the child reads an
    // end of file at once, even where /dev/null is a plain file that others
    // write into.
    inWrite.reset();

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(&actions.actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, errWrite.get(), STDERR_FILENO);
    // Other descriptors of this process stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions.actions, nullptr, argv.data(),
                                 env ? envp.data() : environ);
    outWrite.reset();
    errWrite.reset();
    if (rc != 0) return {-1, "", "runCmd: cannot start " + executable + ": " + std::strerror(rc)};

    std::string outText, errText;
    drain(outRead, errRead, outText, errText);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {-1, utf8OrEmpty(std::move(outText)), utf8OrEmpty(std::move(errText))};
    }
    std::int32_t code = -1;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status);
    return {code, utf8OrEmpty(std::move(outText)), utf8OrEmpty(std::move(errText))};
}

}  // namespace mnemix
