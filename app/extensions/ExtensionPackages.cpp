#include "extensions/ExtensionPackages.h"

#include <sodium.h>
#include <zip.h>

#include <QTemporaryDir>
#include <fstream>

#include "extensions/ExtensionError.h"
#include "extensions/ExtensionManager.h"
#include "storage/StorageManager.h"

namespace fs = std::filesystem;

namespace tavrinox::extensions {

bool isSafeExtensionID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::vector<std::uint8_t> packExtension(const fs::path& folder) {
    const auto failed = [](const std::string& what) {
        return ExtensionError(ExtensionError::Kind::other, "Could not pack the extension: " + what);
    };
    QTemporaryDir temporary;
    if (!temporary.isValid()) throw failed("no temporary folder");
    const std::string archivePath = temporary.filePath("package").toStdString();
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) throw failed("cannot create the archive");
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string relative = fs::relative(file, folder).generic_string();
        zip_source_t* source = zip_source_file_create(file.c_str(), 0, -1, nullptr);
        const zip_int64_t index =
            source ? zip_file_add(archive, relative.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            zip_discard(archive);
            throw failed("cannot add " + relative);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (files.empty()) {
        zip_discard(archive);
        throw failed("the folder holds no files");
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw failed("cannot write the archive");
    }
    std::ifstream in(archivePath, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path unpackExtension(const std::vector<std::uint8_t>& package, const fs::path& extensions,
                         const std::string& id) {
    if (!isSafeExtensionID(id)) throw ExtensionError(ExtensionError::Kind::importErr, "Invalid extension id");
    std::error_code ec;
    fs::create_directories(extensions, ec);
    // Unpacked beside the target (same file system), then moved in whole.
    QTemporaryDir staging(QString::fromStdString((extensions / ".unpack-XXXXXX").string()));
    if (!staging.isValid())
        throw ExtensionError::other("Could not unpack the extension: no temporary folder");
    const fs::path inside = fs::path(staging.path().toStdString()) / "x";
    fs::create_directory(inside, ec);
    try {
        mnemix::StorageManager::unzipArchive(package, mnemix::Path(inside.string()));
    } catch (const std::exception& error) {
        throw ExtensionError(ExtensionError::Kind::importErr,
                             std::string("Invalid extension package: ") + error.what());
    }
    const fs::path target = extensions / id;
    fs::remove_all(target, ec);
    fs::rename(inside, target, ec);
    if (ec) throw ExtensionError::other("Could not unpack the extension: " + ec.message());
    return target;
}

bool isValidPackageSignature(const std::vector<std::uint8_t>& package,
                             const std::vector<std::uint8_t>& signature,
                             const std::array<std::uint8_t, 32>& publicKey) {
    if (sodium_init() < 0) return false;
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature.data(), package.data(), package.size(), publicKey.data()) ==
               0;
}

fs::path unpackSignedExtension(const std::vector<std::uint8_t>& package,
                               const std::vector<std::uint8_t>& signature,
                               const std::array<std::uint8_t, 32>& publicKey, const fs::path& extensions,
                               const std::string& id) {
    if (!isValidPackageSignature(package, signature, publicKey))
        throw ExtensionError::other(unsignedPackageText);
    return unpackExtension(package, extensions, id);
}

std::shared_ptr<Extension> ExtensionManager::importExtension(const fs::path& folder) {
    if (!configuration_.extensionsFolder) throw ExtensionError::other("No Extensions folder");
    const fs::path extensions = configuration_.extensionsFolder();
    fs::create_directories(extensions);
    const fs::path source = fs::weakly_canonical(folder);
    fs::path placed = source;
    if (source.parent_path() != fs::weakly_canonical(extensions)) {
        placed = extensions / source.filename();
        // copy refuses an existing target: a folder there is never replaced.
        if (fs::exists(fs::symlink_status(placed)))
            throw fs::filesystem_error("File exists", placed, std::make_error_code(std::errc::file_exists));
        fs::copy(source, placed, fs::copy_options::recursive);
    }
    auto extension = Extension::load(placed, false, extensionServices());
    if (!extension)
        throw ExtensionError(ExtensionError::Kind::importErr,
                             "Invalid extension. Please check manifest.json for errors");
    adopt(extension);
    for (auto& existing : privateExtensions_) {
        if (existing->id() == extension->id()) {
            existing = extension;
            return extension;
        }
    }
    privateExtensions_.push_back(extension);
    return extension;
}

void ExtensionManager::deleteExtension(const std::shared_ptr<Extension>& extension) {
    // Every entry of that folder goes, also a second object loaded from it.
    const fs::path url = extension->url();
    const auto sameFolder = [&url](const auto& listed) { return listed->url() == url; };
    std::erase_if(privateExtensions_, sameFolder);
    // A built-in one leaves its list too, or the window keeps a row whose
    // folder is gone.
    std::erase_if(pilvarExtensions_, sameFolder);
    if (!configuration_.extensionsFolder) return;
    const fs::path folder = fs::weakly_canonical(url);
    const fs::path extensions = fs::weakly_canonical(configuration_.extensionsFolder());
    if (folder.parent_path() != extensions && folder.parent_path() != extensions / ".pilvar")
        throw ExtensionError::other("The extension's folder is not in the Extensions folder");
    extension->setEnabled(false);
    fs::remove_all(folder);
}

}  // namespace tavrinox::extensions
