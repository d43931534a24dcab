#pragma once

#include <spawn.h>

#include <QUuid>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/UniqueFd.h"

namespace mnemix {

using UniqueFd = platform::UniqueFd;

// Owns a file descriptor and closes it.

namespace detail {
void enterMonitor(const void* object);
void exitMonitor(const void* object);
}  // namespace detail

// Runs `closure` holding the recursive lock that belongs to `object` (any
// address); the same thread may enter again. The lock is released also when
// the closure throws.
template <class Closure>
decltype(auto) synchronized(const void* object, Closure&& closure) {
    struct Monitor {
        const void* object;
        explicit Monitor(const void* o) : object(o) { detail::enterMonitor(object); }
        ~Monitor() { detail::exitMonitor(object); }
        Monitor(const Monitor&) = delete;
        Monitor& operator=(const Monitor&) = delete;
    } monitor(object);
    return std::forward<Closure>(closure)();
}

// Bytes taken by the elements of a contiguous container (count × stride).
template <std::ranges::contiguous_range Range>
std::size_t dataSize(const Range& range) {
    return std::ranges::size(range) * sizeof(std::ranges::range_value_t<Range>);
}

// A stable identifier of this machine. Derived from /etc/machine-id with a
// keyed hash, because the raw machine id must not leave the host; nil (all
// zero) when no machine id can be read.
QUuid MachineUUID();
// The same kind of identifier for another use, keyed by `appKey` (16 bytes)
// and `salt`; nil without a machine id.
QUuid machineSpecificUUID(const QByteArray& appKey, const QByteArray& salt = {});

// Whether `s` is well-formed UTF-8: no overlong forms, surrogates or
// values past U+10FFFF.
bool isValidUtf8(std::string_view s);

// posix_spawn's file actions, destroyed with their owner.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct CmdResult {
    std::int32_t status = 0;
    std::string stdOut;
    std::string stdErr;
};

// Runs the program at `executable` (no PATH search) with `arguments`, waits
// for it and returns its exit status (the signal number when a signal ended
// it) with its standard output and error, each empty when not valid UTF-8.
// Given an environment, the child gets exactly that one. Standard input is
// /dev/null. More than 4096 arguments are refused with (-1, "", ""); a program
// that cannot be started gives -1 and the reason in stdErr.
CmdResult runCmd(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::map<std::string, std::string>>& env = std::nullopt);

}  // namespace mnemix
