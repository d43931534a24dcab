#include "recorder/PreferenceData.h"

namespace mnemix {

PreferenceData& PreferenceData::global() {
    static PreferenceData instance(platform::UserDefaults::standard());
    return instance;
}

PreferenceData::PreferenceData(platform::UserDefaults& defaults)
    : defaults_(defaults), recorderPreferences_(loadFromDefaults(defaults)) {}

PreferenceData::Dictionary PreferenceData::loadFromDefaults(const platform::UserDefaults& defaults) {
    return defaults.dictionaryValue(defaultsKey).value_or(Dictionary{});
}

void PreferenceData::setRecorderPreferences(Dictionary value) {
    recorderPreferences_ = std::move(value);
    emit recorderPreferencesChanged();
    const platform::DefaultsValue stored(recorderPreferences_);
    if (auto current = defaults_.object(defaultsKey); current && *current == stored) return;
    defaults_.set(defaultsKey, stored);
}

bool PreferenceData::ignoreIncognitoBrowserWindows() const {
    auto it = recorderPreferences_.find(ignoreIncognitoBrowserWindowsKey);
    if (it == recorderPreferences_.end()) return true;
    return it->second.toBool().value_or(true);
}

void PreferenceData::setIgnoreIncognitoBrowserWindows(bool value) {
    Dictionary changed = recorderPreferences_;
    changed.insert_or_assign(ignoreIncognitoBrowserWindowsKey, platform::DefaultsValue(value));
    setRecorderPreferences(std::move(changed));
}

void PreferenceData::observeDefaults() {
    // Notices come on the main thread; the value they carry is not used,
    // the stored dictionary is read again.
    defaultsSubsription = defaults_.observe(defaultsKey, [this](const std::string&, const auto&) {
        setRecorderPreferences(loadFromDefaults(defaults_));
    });
    setRecorderPreferences(loadFromDefaults(defaults_));
}

void PreferenceData::stopObservingDefaults() {
    if (defaultsSubsription) defaultsSubsription->cancel();
    defaultsSubsription.reset();
}

}  // namespace mnemix
