#include "offline/MovieOfflineConfig.h"

#include "platform/UserDefaults.h"

namespace mnemix::offline {

namespace {

// The fields in the order of keys().
std::array<bool*, 12> fields(MovieOfflineConfig& c) {
    return {&c.hls,
            &c.removeOriginalMovAfterHls,
            &c.clearUploadedHigh,
            &c.clearUploadedHalf,
            &c.clearUploadedSmall,
            &c.clearUploadedKeys,
            &c.uploadHigh,
            &c.uploadHalf,
            &c.uploadSmall,
            &c.uploadKeys,
            &c.uploadAux,
            &c.zip};
}

}  // namespace

const std::array<std::string, 12>& MovieOfflineConfig::keys() {
    static const std::array<std::string, 12> names = {
        "MovieOfflineManager.hls",
        "MovieOfflineManager.removeOriginalMovAfterHls",
        "MovieOfflineManager.clearUploadedHigh",
        "MovieOfflineManager.clearUploadedHalf",
        "MovieOfflineManager.clearUploadedSmall",
        "MovieOfflineManager.clearUploadedKeys",
        "MovieOfflineManager.uploadHiRes",
        "MovieOfflineManager.uploadHalfFiles",
        "MovieOfflineManager.uploadSmallFiles",
        "MovieOfflineManager.uploadKeys",
        "MovieOfflineManager.uploadAuxFiles",
        "MovieOfflineManager.zip",
    };
    return names;
}

MovieOfflineConfig MovieOfflineConfig::defaultConfig() {
    MovieOfflineConfig c;
    c.hls = true;
    c.removeOriginalMovAfterHls = true;
    c.clearUploadedHigh = true;
    c.clearUploadedHalf = true;
    c.uploadHigh = true;
    c.uploadHalf = true;
    c.uploadSmall = true;
    c.uploadKeys = true;
    return c;
}

MovieOfflineConfig MovieOfflineConfig::offline() {
    return {};
}

MovieOfflineConfig MovieOfflineConfig::load(const platform::UserDefaults& defaults) {
    MovieOfflineConfig c;
    const auto targets = fields(c);
    for (std::size_t i = 0; i < targets.size(); ++i)
        *targets[i] = defaults.boolValue(keys()[i]).value_or(false);
    return c;
}

void MovieOfflineConfig::save(platform::UserDefaults& defaults) const {
    MovieOfflineConfig copy = *this;
    const auto values = fields(copy);
    for (std::size_t i = 0; i < values.size(); ++i) defaults.set(keys()[i], *values[i]);
}

}  // namespace mnemix::offline
