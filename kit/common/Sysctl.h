#pragma once

#include <optional>
#include <string>

namespace mnemix {

// Kernel settings as text, from /proc/sys: "kernel.ostype" reads
// /proc/sys/kernel/ostype. The names other systems use for the same values
// ("kern.ostype", "kern.osrelease", "kern.version", "kern.hostname",
// "kern.domainname", "kern.bootsessionuuid") are mapped to theirs.
struct Sysctl {
    // The value up to its first zero byte, without the line feed the kernel
    // ends it with, invalid UTF-8 repaired; numeric settings give their
    // decimal text. None for an unknown, unreadable or empty setting.
    static std::optional<std::string> byname(const std::string& name);
};

}  // namespace mnemix
