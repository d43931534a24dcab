#include "extensions/StatusMenuExtensions.h"

#include "extensions/ExtensionManager.h"

namespace tavrinox::extensions {

std::vector<StatusMenuExtensionEntry> statusMenuExtensions(const ExtensionManager& manager) {
    std::vector<StatusMenuExtensionEntry> entries;
    for (const auto& extension : manager.privateExtensions()) {
        StatusMenuExtensionEntry entry{extension->name(), {}, {}};
        const auto functions = [&](Extension::Capability capability) {
            std::vector<ExtensionFunction> found;
            if (const auto it = extension->capabilities().find(capability);
                it != extension->capabilities().end())
                for (const auto& function : it->second)
                    found.push_back({extension->id(), function.title, function.event});
            return found;
        };
        entry.settingsFunctions = functions(Extension::Capability::settings);
        entry.standaloneFunctions = functions(Extension::Capability::standalone);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tavrinox::extensions
