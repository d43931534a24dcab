#pragma once

#include <string>

namespace platform {

// Notices between separate programs of one user: a signal on the session
// bus that any program may listen for.
namespace distributed {

inline constexpr char objectPath[] = "/org/pilvar/DistributedNotificationCenter";
inline constexpr char interfaceName[] = "org.pilvar.DistributedNotificationCenter";
// The signal's member; its two string arguments are the notice's name and
// object.
inline constexpr char signalName[] = "Notification";

// Sends the notice; false when there is no session bus or it refused.
bool post(const std::string& name, const std::string& object);

}  // namespace distributed
}  // namespace platform
