#include "StorageTestHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/SizeData.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/StorageConfig.h"
#include "storage/StorageViews.h"

namespace mnemix {

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    EXPECT_TRUE(clear) << "cannot reset the peak resident memory";
}

Data fixtureBytes(const std::string& name) {
    return contentOf(std::filesystem::path(PILVAR_TEST_FIXTURES) / name);
}

std::shared_ptr<Storage> expectRebuiltSealing(const std::shared_ptr<EncryptedStorage>& original,
                                              const std::string& key, const std::string& text) {
    original->write(bytesOf(text), key, true, {});
    const auto rebuilt = original->config()->storage();
    auto* encrypted = dynamic_cast<EncryptedStorage*>(rebuilt.get());
    EXPECT_TRUE(encrypted);
    if (!encrypted) return nullptr;
    EXPECT_EQ(encrypted->id(), original->id());
    EXPECT_EQ(encrypted->key().bytes(), original->key().bytes());
    EXPECT_EQ(textOf(rebuilt->read(key, true)), text);
    EXPECT_EQ(textOf(rebuilt->config()->encoded()), textOf(original->config()->encoded()));
    return encrypted->storage();
}

std::vector<StorageKind> storageKinds() {
    std::vector<StorageKind> kinds = {
        {"local",
         [](const std::string& folder) {
             return BuiltStorage{std::make_shared<LocalStorage>("L", folder), ""};
         }},
        {"prefixed",
         [](const std::string& folder) {
             auto local = std::make_shared<LocalStorage>("L", folder);
             return BuiltStorage{std::make_shared<PrefixedStorage>("P-id", local, "P"), "P/"};
         }},
        {"subdir",
         [](const std::string& folder) {
             auto local = std::make_shared<LocalStorage>("L", folder);
             return BuiltStorage{local->subdir("S"), "S/"};
         }},
    };
    // The same three under a sealing layer.
    for (std::size_t i = 0, n = kinds.size(); i < n; ++i) {
        auto inner = kinds[i].make;
        kinds.push_back({"encrypted over " + kinds[i].name,
                         [inner](const std::string& folder) {
                             BuiltStorage built = inner(folder);
                             built.storage = std::make_shared<EncryptedStorage>(
                                 "E", built.storage, EncryptedStorage::generateKey());
                             return built;
                         },
                         true, EncryptedStorage::nonceSize + EncryptedStorage::tagSize});
    }
    return kinds;
}

}  // namespace mnemix
