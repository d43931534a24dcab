#pragma once

#include <array>
#include <string>

namespace platform {
class UserDefaults;
}

namespace mnemix::offline {

// The pipeline's twelve switches, kept per user in the defaults store the
// app and the recorder share.
struct MovieOfflineConfig {
    bool hls = false;
    bool removeOriginalMovAfterHls = false;
    bool clearUploadedHigh = false;
    bool clearUploadedHalf = false;
    bool clearUploadedSmall = false;
    bool clearUploadedKeys = false;
    bool uploadHigh = false;
    bool uploadHalf = false;
    bool uploadSmall = false;
    bool uploadKeys = false;
    bool uploadAux = false;
    bool zip = false;

    bool operator==(const MovieOfflineConfig&) const = default;

    // The preset for a session with a cloud storage ("default" is a C++
    // keyword).
    static MovieOfflineConfig defaultConfig();
    // Everything off.
    static MovieOfflineConfig offline();

    // A missing key reads false.
    static MovieOfflineConfig load(const platform::UserDefaults& defaults);
    // Writes all twelve keys, whatever changed.
    void save(platform::UserDefaults& defaults) const;

    // The keys in field order; not all are named after their field.
    static const std::array<std::string, 12>& keys();
};

}  // namespace mnemix::offline
