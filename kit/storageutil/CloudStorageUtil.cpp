#include "storageutil/CloudStorageUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "common/Failure.h"
#include "common/FileCopy.h"
#include "common/OperationQueue.h"
#include "common/ProcessHelpers.h"
#include "common/SizeData.h"
#include "framekit/PtsFile.h"
#include "moviechunks/PackedData.h"
#include "offline/MovieOfflineManager.h"
#include "offline/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "storage/CloudStorageS3.h"
#include "storage/ContainedPath.h"
#include "storage/EncryptedStorage.h"
#include "storage/LocalStorage.h"
#include "storage/OfflineOperations.h"
#include "storage/StorageInfoFiles.h"
#include "storage/StorageLocationManager.h"
#include "storage/StorageManager.h"
#include "storage/StorageViews.h"

namespace fs = std::filesystem;

namespace mnemix::storageutil {

void FileOutput::write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file_);
}

void FileOutput::clearLine() {
    std::fputc('\r', file_);
}

void ProgressBar::render(std::int64_t count, std::int64_t total, const std::string& info) {
    float ratio = total > 0 ? static_cast<float>(count) / static_cast<float>(total) : 0.0f;
    ratio = std::clamp(ratio, 0.0f, 1.0f);
    const auto filled = static_cast<std::int64_t>(ratio * static_cast<float>(width));
    const auto percent = static_cast<std::int64_t>(ratio * 100.0f);
    std::string text = "[";
    for (std::int64_t i = 0; i < filled; ++i) text += "\U0001F062";
    text += std::string(static_cast<std::size_t>(width - filled), '-');
    text += "] " + std::to_string(percent) + "% (" + std::to_string(count) + "/" + std::to_string(total) +
            ") " + info;
    output.clearLine();
    output.write(text);
}

namespace {

constexpr char usageText[] =
    " listDestinations | addS3 | addEncryptedS3Destination | addEncryptedLocalDestination | "
    "addLocalDestination | addPrefixedDestination | removeDestination <id> | store <storage> <files...> | "
    "mirror <source> <folder> <local root> | check <storage> | connect <storage> <recordings folder> | "
    "disconnect <recordings folder> | "
    "restore <storage> <offline headers...> | info <storage> | list <storage> | "
    "offline <recordings folder> [-hls] [-zip] [-uploadHigh] [-uploadHalf] [-uploadKeys] "
    "[-removeOriginalMovAfterHls] [-clearUploadedHigh] [-clearUploadedHalf] [-clearUploadedSmall] "
    "[-clearUploadedKeys] [-resolution high|half|small]";
// Said beside the usage line: the switches outlive the run.
constexpr char offlineNote[] =
    "offline's switches are written into the app's own settings of the offline-movie manager: "
    "they stay after the run and change what the app uploads and removes.";

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::_Exit(status);
}

// Ctrl-C: the object in flight finishes, the rest is skipped.
std::atomic<bool> interrupted{false};
void onInterrupt(int) {
    interrupted = true;
}

// An answer: one line of standard input, read byte by byte so nothing
// meant for a later password read is taken here. None at end of input.
std::optional<std::string> readLineFrom(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') return line;
        if (c != '\r') line += c;
    }
}

std::string ask(const std::string& question) {
    say(question);
    auto answer = readLineFrom(STDIN_FILENO);
    if (!answer) throw TextError("no answer to " + question);
    return *answer;
}

// A password from the terminal without echo, asked with `question` once
// echo is off (so nothing typed after the question shows); the process
// ends with 1 when there is none.
std::string readPassword(const std::string& question) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    std::optional<std::string> line;
    termios saved{};
    const bool isTerminal = tty >= 0 && ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSANOW, &quiet);
    }
    say(question);
    if (tty >= 0) line = readLineFrom(tty);
    if (isTerminal) ::tcsetattr(tty, TCSANOW, &saved);
    if (tty >= 0) ::close(tty);
    if (!line || line->empty()) {
        say("Password is required");
        finish(1);
    }
    return *line;
}

bool confirmed() {
    return ask("Okay?: (y/n)") == "y";
}

// The encryption password pair, asked until both agree.
std::string passwordPair() {
    for (;;) {
        const std::string first = readPassword("Encyption-password:");
        if (readPassword("Encyption-password (again):") == first) return first;
    }
}

// Where a destination keeps its sealed data, by the top folder of the key
// ("" for the root, "recordings-<UUID>" for a folder the app connected):
// one sealed object to try a key on (an info file or a stored header; the
// data of "hlsNoEnc" lies unsealed) and whether the key parameters lie
// there.
struct SealedLayout {
    struct Place {
        std::optional<std::string> sealedObject;
        bool parameters = false;
    };
    std::map<std::string, Place> places;

    static SealedLayout of(Storage& storage) {
        SealedLayout layout;
        storage.list("", [&](const StorageObjectInfo& info) {
            const auto slash = info.key.find('/');
            Place& place = layout.places[slash == std::string::npos ? "" : info.key.substr(0, slash)];
            const std::string name = info.key.substr(info.key.rfind('/') + 1);
            if (info.key == EncryptedStorage::passwordKeyObject ||
                (slash != std::string::npos &&
                 info.key.substr(slash + 1) == EncryptedStorage::passwordKeyObject))
                place.parameters = true;
            else if (!place.sealedObject &&
                     (name == RecordingsInfo::FILE_NAME || name == StorageInfo::FILE_NAME || name == "info" ||
                      info.key.rfind("fileHeader/", 0) == 0 ||
                      info.key.find("/fileHeader/") != std::string::npos))
                place.sealedObject = info.key;
        });
        // Listings hold regular files only: a link or a pipe in the
        // parameters' place is named as what it is, not taken for none.
        layout.places.try_emplace("");
        for (const auto& [name, place] : layout.places) {
            const std::string key = (name.empty() ? "" : name + "/") + EncryptedStorage::passwordKeyObject;
            if (!place.parameters && storage.exists(key))
                throw TextError("the destination's " + key + " is not a regular file");
        }
        return layout;
    }
    std::optional<std::string> anySealedObject() const {
        for (const auto& [name, place] : places)
            if (place.sealedObject) return place.sealedObject;
        return std::nullopt;
    }
};

bool opens(Storage& storage, const std::optional<std::string>& object, const SymmetricKey& key) {
    if (!object) return true;
    try {
        EncryptedStorage::open(storage.read(*object, false), key, true);
        return true;
    } catch (const EncryptedStorageError&) {
        return false;
    }
}

// Whether `object` is sealed under `inner` within a seal under `outer`.
bool opensInside(Storage& storage, const std::optional<std::string>& object, const SymmetricKey& outer,
                 const SymmetricKey& inner) {
    if (!object) return false;
    try {
        EncryptedStorage::open(EncryptedStorage::open(storage.read(*object, false), outer, true), inner,
                               true);
        return true;
    } catch (const EncryptedStorageError&) {
        return false;
    }
}

// The key of a sealed destination: Argon2id of the password (an unsalted
// fast hash could be guessed offline from the stored key) with the salt the
// destination keeps beside its data, or a new one kept there once the
// destination is added, so adding it again anywhere opens the same data.
// The parameters are looked for where the tool writes them (the root) and
// where the app does (beside each connected "recordings-<UUID>"); a key is
// taken only once it opens a sealed object of the destination. Each
// connection the app made there has a salt of its own: the key of every one
// this password opens is kept too ("key:<prefix>", "salt:<prefix>"), which
// the location manager takes for "<id>:<prefix>"; one the tool connected
// over the root's seal is sealed under its key inside the root's
// ("sealedInside:<prefix>"). Data sealed before any
// parameters lay beside it opens with the old unsalted key of the password,
// or not at all: then nothing is written (a new salt would seal new data
// under a key the old data does not open).
EncryptedStorage::PasswordKey setPasswordKey(std::map<std::string, std::string>& params,
                                             const std::shared_ptr<Storage>& inner,
                                             const std::string& password) {
    const SealedLayout layout = SealedLayout::of(*inner);
    const auto keep = [&](EncryptedStorage::PasswordKey key) {
        params["key"] = key.key.base64Encoded();
        params["salt"] = key.salt;
        params["keyVersion"] = EncryptedStorage::argon2idKeyVersion;
        return key;
    };
    std::optional<EncryptedStorage::PasswordKey> rootKey;
    bool rootRefuses = false;  // the root's parameters are another password's
    if (layout.places.count("") && layout.places.at("").parameters) {
        try {
            rootKey = EncryptedStorage::passwordKeyFor(*inner, password);
        } catch (const EncryptedStorageError&) {
            rootRefuses = true;
        }
    }
    std::map<std::string, EncryptedStorage::PasswordKey> connections;
    // The tool's connections over the root's seal: their own key inside it.
    std::map<std::string, EncryptedStorage::PasswordKey> insideRoot;
    bool anyParameters = false;
    for (const auto& [name, place] : layout.places) {
        if (name.empty() || !place.parameters) continue;
        anyParameters = true;
        PrefixedStorage connected(name, inner, name);
        std::optional<EncryptedStorage::PasswordKey> key;
        try {
            key = EncryptedStorage::passwordKeyFor(connected, password);
        } catch (const EncryptedStorageError&) {
            continue;  // another password's connection
        }
        if (opens(*inner, place.sealedObject, key->key))
            connections.emplace(name, std::move(*key));
        else if (rootKey && opensInside(*inner, place.sealedObject, rootKey->key, key->key))
            insideRoot.emplace(name, std::move(*key));
    }
    // The root's key opens what has no parameters of its own (the root's
    // data, the tool's connections, sealed under it), else a connection's.
    const auto rootOpens = [&](const SymmetricKey& key) {
        bool probed = false;
        for (const auto& [name, place] : layout.places) {
            if (!place.sealedObject || (!name.empty() && place.parameters)) continue;
            probed = true;
            if (opens(*inner, place.sealedObject, key)) return true;
        }
        if (probed) return false;
        for (const auto& [name, place] : layout.places)
            if (place.sealedObject && opens(*inner, place.sealedObject, key)) return true;
        return !layout.anySealedObject();
    };
    std::optional<EncryptedStorage::PasswordKey> chosen;
    if (rootKey && rootOpens(rootKey->key)) {
        chosen = std::move(rootKey);
        for (const auto& [name, key] : insideRoot) {
            params["key:" + name] = key.key.base64Encoded();
            params["salt:" + name] = key.salt;
            params["sealedInside:" + name] = "true";
        }
    } else {
        if (rootKey)
            say(std::string("the destination's ") + EncryptedStorage::passwordKeyObject +
                " takes this password but does not open its data (" + *layout.anySealedObject() +
                "): it was written for another key; looking for the one that opens it");
        if (!connections.empty()) {
            chosen = connections.begin()->second;
            // Written at the root too (where there were none, or ones that
            // open nothing), so the password alone finds the key there from
            // then on; another password's parameters stay.
            if (!rootRefuses)
                chosen->newParameters = EncryptedStorage::passwordParameters(chosen->key, chosen->salt);
        }
    }
    if (chosen) {
        for (const auto& [name, key] : connections) {
            if (key.key.bytes() == chosen->key.bytes()) continue;
            params["key:" + name] = key.key.base64Encoded();
            params["salt:" + name] = key.salt;
        }
        return keep(std::move(*chosen));
    }
    if (const auto probe = layout.anySealedObject()) {
        const SymmetricKey legacy = SymmetricKey::legacyPasswordKey(password);
        if (opens(*inner, probe, legacy)) {
            params["key"] = legacy.base64Encoded();
            params.erase("salt");
            params.erase("keyVersion");
            return {legacy, {}, std::nullopt};
        }
        throw TextError(anyParameters || rootKey || rootRefuses
                            ? "this password does not open the stored data"
                            : "the destination holds sealed data (" + *probe + ") but no " +
                                  EncryptedStorage::passwordKeyObject +
                                  " that opens it, and the password's old unsalted key does not open it "
                                  "either: its salt is in the keychain of the computer that sealed it; open "
                                  "it there once with Pilvar, whose next pass writes the file");
    }
    if (rootRefuses) throw TextError("this password does not open the stored data");
    return keep(EncryptedStorage::passwordKeyFor(*inner, password));
}

std::string storageText(const Storage& storage) {
    return "CloudStorage." + storage.className();
}

std::string objectText(const StorageObjectInfo& info) {
    return "StorageObjectInfo(key: \"" + info.key + "\", size: " + std::to_string(info.size) + ")";
}

std::shared_ptr<Storage> resolve(const std::string& reference) {
    std::shared_ptr<Storage> storage;
    try {
        storage = StorageLocationManager::global().storageWithPrefix(reference);
    } catch (const std::exception&) {
    }
    if (!storage) throw TextError("storage " + reference + " not found");
    return storage;
}

const std::string& argument(const std::vector<std::string>& args, std::size_t index, const char* what) {
    if (index >= args.size()) throw TextError(std::string("missing argument: ") + what);
    return args[index];
}

// Every pattern's matches, in argument order.
std::vector<std::string> expandPatterns(const std::vector<std::string>& args, std::size_t from) {
    std::vector<std::string> paths;
    for (std::size_t i = from; i < args.size(); ++i)
        for (std::string& path : globPaths(args[i])) paths.push_back(std::move(path));
    return paths;
}

// A folder of this user's (created 0700 when missing); a link or another
// user's is refused. `strict`: none but the user may enter it either.
void requireOwnFolder(const std::string& folder, bool strict) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir " + folder);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (strict && (info.st_mode & 077) != 0))
        throw TextError(folder + " is not a private folder of this user");
}

// Where "store" takes the files of a destination from:
// $XDG_RUNTIME_DIR/pilvar-storage-util/<id>, below the runtime folder only
// this user can enter (in the shared /tmp another user could plant the
// storage manager's log and markers). None without a runtime folder or for
// an id that is no single path component.
std::optional<std::string> stagingFolder(const std::string& id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/' || id.empty() || id == "." || id == ".." ||
        id.find('/') != std::string::npos)
        return std::nullopt;
    std::string folder = runtime;
    requireOwnFolder(folder, true);
    for (const std::string& part : {std::string("pilvar-storage-util"), id}) {
        folder += "/" + part;
        requireOwnFolder(folder, false);
    }
    return folder;
}

// A private folder of this run (never a predictable name in a shared /tmp),
// gone with what it holds at the command's end.
std::unique_ptr<TemporaryFolder> privateFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::make_unique<TemporaryFolder>(
        runtime && *runtime ? runtime : fs::temp_directory_path().string(), "pilvar-storage-util");
}

// What a stoppable command did, for its summary line.
struct Tally {
    std::atomic<std::int64_t> files{0}, bytes{0}, failures{0}, skipped{0};
    std::string summary(const std::string& command) const {
        return command + (interrupted ? " stopped: " : " done: ") + std::to_string(files.load()) +
               " files, " + std::to_string(bytes.load()) + " bytes, " + std::to_string(failures.load()) +
               " failures" + (skipped ? ", " + std::to_string(skipped.load()) + " not started" : "");
    }
    // After the summary: a run with failures or objects left out is no
    // success, so a script never takes it for one.
    void requireAllDone(const std::string& command) const {
        if (failures == 0 && skipped == 0) return;
        throw TextError(command + ": " + std::to_string(failures.load() + skipped.load()) + " not done");
    }
};

class Util {
public:
    explicit Util(std::vector<std::string> args) : args_(std::move(args)) {}

    void main() {
        StorageLocationManager::global();
        if (args_.size() < 2) printUsage();
        const std::string command = args_[1];
        rest_.assign(args_.begin() + 2, args_.end());
        queue_ = ObservableOperationQueue::create(command);
        static const std::map<std::string, void (Util::*)()> commands = {
            {"listDestinations", &Util::listDestinations},
            {"removeDestination", &Util::removeDestination},
            {"addS3", &Util::addS3},
            {"addEncryptedS3Destination", &Util::addEncryptedS3Destination},
            {"addLocalDestination", &Util::addLocalDestination},
            {"addPrefixedDestination", &Util::addPrefixedDestination},
            {"addEncryptedLocalDestination", &Util::addEncryptedLocalDestination},
            {"store", &Util::store},
            {"mirror", &Util::mirror},
            {"check", &Util::check},
            {"connect", &Util::connect},
            {"disconnect", &Util::disconnect},
            {"restore", &Util::restore},
            {"info", &Util::info},
            {"list", &Util::list},
            {"restoreAllOffline", &Util::restoreAllOffline},
            {"restoreOrdered", &Util::restoreOrdered},
            {"restoreMetaOrdered", &Util::restoreOrdered},
            {"listOrdered", &Util::listOrdered},
            {"offline", &Util::offline},
        };
        const auto found = commands.find(command);
        if (found == commands.end()) printUsage();
        (this->*found->second)();
        queue_->waitUntilAllOperationsAreFinished();
    }

private:
    [[noreturn]] void printUsage() {
        say("Usage: " + (args_.empty() ? std::string() : args_[0]) + usageText);
        say(offlineNote);
        finish(0);
    }

    void listDestinations() {
        auto& manager = StorageLocationManager::global();
        say(manager.configStore().info);
        for (const auto& [id, config] : manager.configs()) {
            try {
                if (auto storage = manager.storageWithPrefix(id)) {
                    say("");
                    say(id);
                    say("\t" + storageText(*storage));
                }
            } catch (const std::exception& e) {
                say("");
                say(id + ": " + e.what());
            }
        }
    }

    void removeDestination() {
        const std::string& id = argument(rest_, 0, "destination id");
        if (StorageLocationManager::global().configs().count(id) == 0)
            throw TextError("destination " + id + " not found");
        StorageLocationManager::global().removeDestination(id);
    }

    std::map<std::string, std::string> s3Questions() {
        std::map<std::string, std::string> params;
        params["name"] = ask("Display-Name:");
        params["endpoint"] = ask("Endpoint:");
        params["bucket"] = ask("Bucket:");
        params["accessKeyId"] = ask("AccessKeyId:");
        params["secretAccessKey"] = readPassword("SecretAccessKey:");
        return params;
    }

    void addS3() {
        auto params = s3Questions();
        if (!confirmed()) return;
        try {
            CloudStorageS3 storage(params["name"], params["endpoint"], params["accessKeyId"],
                                   params["secretAccessKey"], params["bucket"]);
            storage.list("");
        } catch (const std::exception& e) {
            say(std::string("error ") + e.what());
            throw TextError("addS3: the bucket test failed, nothing stored");
        }
        const std::string name = params["name"];
        StorageLocationManager::global().addDestination(name, "S3", std::move(params));
        say("added location " + name);
    }

    static std::string newId() {
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }

    void addEncryptedS3Destination() {
        say("Configuring S3-Storage:");
        auto params = s3Questions();
        auto bucket =
            std::make_shared<CloudStorageS3>(params["name"], params["endpoint"], params["accessKeyId"],
                                             params["secretAccessKey"], params["bucket"]);
        const auto key = setPasswordKey(params, bucket, passwordPair());
        if (!confirmed()) return;
        EncryptedStorage::keepPasswordKey(*bucket, key);
        const std::string id = newId();
        StorageLocationManager::global().addDestination(id, "encryptedS3", std::move(params));
        say("added location " + id);
    }

    void addLocalDestination() {
        const std::string name = ask("Name:");
        const std::string folder = ask("Local Directory:");
        LocalStorage storage(name, folder);
        if (!confirmed()) return;
        StorageLocationManager::global().addStorage(storage);
        say("added location " + storageText(storage));
    }

    void addPrefixedDestination() {
        const std::string name = ask("Name:");
        const std::string prefix = ask("Prefix:");
        const std::string wrapped = ask("on Storage:");
        if (!confirmed()) return;
        auto inner = resolve(wrapped);
        PrefixedStorage storage(name, inner, prefix);
        StorageLocationManager::global().addStorage(storage);
        say("added location " + storageText(storage));
    }

    void addEncryptedLocalDestination() {
        const std::string id = newId();
        std::map<std::string, std::string> params{{"id", id}};
        say("Configuring Storage");
        params["name"] = ask("Display-Name:");
        params["dir"] = ask("Local Directory:");
        auto folder = std::make_shared<LocalStorage>(id, params["dir"]);
        const auto key = setPasswordKey(params, folder, passwordPair());
        if (!confirmed()) return;
        EncryptedStorage::keepPasswordKey(*folder, key);
        StorageLocationManager::global().addDestination(id, "encryptedDirectory", std::move(params));
        say("added location " + id);
    }

    // Runs `work` on the queue unless Ctrl-C came first.
    void addStoppable(Tally& tally, std::function<void()> work) {
        queue_->addOperation([&tally, work = std::move(work)] {
            if (interrupted) {
                ++tally.skipped;
                return;
            }
            work();
        });
    }

    void store() {
        const std::string reference = argument(rest_, 0, "storage");
        const std::vector<std::string> paths = expandPatterns(rest_, 1);
        auto storage = resolve(reference);
        say("Storage: " + storageText(*storage));
        // The staging folder is named by the destination's id as configured:
        // a sealed destination's outer layer is "id" for every one of them.
        const std::optional<std::string> staging =
            reference.front() == '/' ? std::nullopt : stagingFolder(reference.substr(0, reference.find(':')));
        const auto scratch = staging ? nullptr : privateFolder();
        const std::string root = staging ? *staging : scratch->path();
        auto manager = std::make_shared<StorageManager>(storage, Path(root));
        Tally tally;
        std::mutex failuresMutex;
        std::vector<std::string> failed;
        const auto fail = [&](const std::string& text) {
            std::lock_guard lock(failuresMutex);
            ++tally.failures;
            failed.push_back(text);
            say(text);
        };
        for (const std::string& path : paths) {
            const std::string absolute = fs::absolute(path).lexically_normal().string();
            if (absolute.rfind(root + "/", 0) != 0) {
                fail("store " + path + ": not under the local root " + root);
                continue;
            }
            addStoppable(tally, [&, absolute] {
                offline::CloudStoreTask task(
                    offline::CloudStoreParams{Path(absolute), manager, true},
                    [&](const offline::CloudStoreParams& params, OpResult<SingleFileHeader> result) {
                        if (!result)
                            return fail("store " + params.path.string() + " " + errorText(result.error()));
                        ++tally.files;
                        tally.bytes += static_cast<std::int64_t>(result.value().size);
                    });
                task.main();
            });
        }
        queue_->waitUntilAllOperationsAreFinished();
        manager.reset();
        if (!paths.empty()) say(tally.summary("store"));
        if (tally.failures > 0 || tally.skipped > 0)
            throw TextError("store: " + std::to_string(tally.failures.load() + tally.skipped.load()) +
                            " of " + std::to_string(paths.size()) + " files not stored");
    }

    void mirror() {
        const std::string sourceRef = argument(rest_, 0, "source storage");
        const std::string destinationRef = argument(rest_, 1, "destination");
        const std::string localRoot = argument(rest_, 2, "local root");
        FileOutput out(stdout);
        ProgressBar bar(out);
        queue_->setMaxConcurrentOperationCount(25);
        OperationQueue counters;
        counters.setMaxConcurrentOperationCount(1);
        auto source = resolve(sourceRef);
        auto destination = resolve(destinationRef);
        std::set<std::string> present;
        destination->list("", [&](const StorageObjectInfo& info) { present.insert(info.key); });
        say(storageText(*destination) + " has " + std::to_string(present.size()) + " keys");
        auto queued = std::make_shared<std::int64_t>(0);
        auto done = std::make_shared<std::int64_t>(0);
        Tally tally;
        static const std::regex dataKey("\\/fileData\\/");
        static const std::regex headerKey("(.*)\\/fileHeader\\/");
        source->list("", [&](const StorageObjectInfo& info) {
            // The key parameters lie unsealed and are no file of the root.
            if (std::regex_search(info.key, dataKey) || present.count(info.key) ||
                info.key == EncryptedStorage::passwordKeyObject)
                return;
            *queued += static_cast<std::int64_t>(info.size);
            addStoppable(tally, [&, info] {
                try {
                    const Data bytes = source->read(info.key, true);
                    destination->write(bytes, info.key, true, {});
                    std::smatch match;
                    if (std::regex_search(info.key, match, headerKey)) {
                        const SingleFileHeader header = SingleFileHeader::decoded(bytes);
                        linkOffline(header, match[1].str(), localRoot, destinationRef + "/" + info.key);
                    }
                    ++tally.files;
                    tally.bytes += static_cast<std::int64_t>(info.size);
                    counters.addOperation([&, size = info.size] {
                        *done += static_cast<std::int64_t>(size);
                        bar.render(*done, *queued, std::to_string(queue_->operationCount()));
                        std::fflush(stdout);
                    });
                } catch (const std::exception& e) {
                    ++tally.failures;
                    say("mirror: " + objectText(info) + " error:" + e.what());
                }
            });
        });
        queue_->waitUntilAllOperationsAreFinished();
        counters.waitUntilAllOperationsAreFinished();
        say("");
        say(tally.summary("mirror"));
        tally.requireAllDone("mirror");
    }

    // The hard link of a mirrored header object as the offline header of
    // its file under the local root.
    static void linkOffline(const SingleFileHeader& header, const std::string& group, const std::string& root,
                            const std::string& target) {
        if (!isContainedPath(header.path))
            throw TextError("the header " + header.description() + " names a path outside " + root);
        const auto slash = header.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : header.path.substr(0, slash);
        const std::string name = slash == std::string::npos ? header.path : header.path.substr(slash + 1);
        const UniqueFd dir =
            openContainedFolder(root, (folder.empty() ? "" : folder + "/") + ".offline-" + group);
        ::unlinkat(dir.get(), name.c_str(), 0);
        if (::linkat(AT_FDCWD, target.c_str(), dir.get(), name.c_str(), 0) != 0)
            throw std::system_error(errno, std::generic_category(), "link " + target);
    }

    void check() {
        auto storage = resolve(argument(rest_, 0, "storage"));
        FileOutput out(stdout);
        ProgressBar bar(out);
        say("load keys");
        const std::vector<StorageObjectInfo> objects = storage->list("fileHeader/");
        say("load " + std::to_string(objects.size()) + " objects");
        std::map<std::optional<std::string>, SingleFileHeader> byParent;
        std::int64_t unreadable = 0;
        for (const StorageObjectInfo& info : objects) {
            try {
                const SingleFileHeader header =
                    SingleFileHeader::decoded(storage->read("fileHeader/" + info.key, true));
                byParent[header.parentKey] = header;
                bar.render(static_cast<std::int64_t>(byParent.size()),
                           static_cast<std::int64_t>(objects.size()), "");
                std::fflush(stdout);
            } catch (const std::exception& e) {
                ++unreadable;
                say(e.what());
            }
        }
        if (!objects.empty()) say("");
        // A header that cannot be read is a broken chain, whatever follows.
        if (unreadable > 0) throw TextError(std::to_string(unreadable) + " headers cannot be read");
        if (byParent.empty()) {
            say("no objects");
            finish(0);
        }
        say("checking " + std::to_string(byParent.size()) + " ojects");
        std::optional<SingleFileHeader> last;
        std::optional<std::string> parent;
        for (auto it = byParent.find(parent); it != byParent.end(); it = byParent.find(parent)) {
            const SingleFileHeader header = it->second;
            byParent.erase(it);
            say(header.description());
            last = header;
            parent = header.key;
        }
        say("parentKey not found " + (last ? "Optional(\"" + last->key + "\")" : std::string("nil")));
        const auto root = privateFolder();
        StorageManager manager(storage, Path(root->path()));
        if (!byParent.empty()) {
            std::string remaining;
            for (const auto& [key, header] : byParent)
                remaining += (remaining.empty() ? "[" : ", ") + (key ? *key : std::string("nil")) + ": " +
                             header.description();
            say("not all files are connected " + remaining + "]");
            throw TextError("not all files are connected");
        }
        const StorageHead head = manager.storageHead();
        if (last && head.lastKey == last->key && last->number && *last->number == head.count) {
            say("all good");
            return;
        }
        say("head != last Head(lastKey: " + head.lastKey.value_or("nil") +
            ", count: " + std::to_string(head.count) + ", size: " + std::to_string(head.size) + ") " +
            (last ? last->description() : std::string("nil")));
        throw TextError("head != last");
    }

    void connect() {
        const std::string reference = argument(rest_, 0, "storage");
        const std::string folder = argument(rest_, 1, "recordings folder");
        auto storage = resolve(reference);
        // Named by the destination as configured: the sealed layer's "id" is
        // the same for every destination, and connections of two of them
        // under one id would replace each other's key.
        std::string name = reference.front() == '/' ? storage->id() : reference;
        std::replace(name.begin(), name.end(), ':', '-');
        const std::string password = passwordPair();
        // A destination sealed at its root is connected below its seal, as
        // the app connects one: the connection's own key seals its data
        // once, so the app opens it with the password alone and a folder the
        // app connected there opens as it was sealed. A connection that an
        // earlier version sealed inside the root's seal stays so.
        auto* sealing = reference.find(':') == std::string::npos
                            ? dynamic_cast<EncryptedStorage*>(storage.get())
                            : nullptr;
        std::shared_ptr<Storage> connected;
        if (sealing) {
            try {
                connected = RecordingsInfo::connectRecordings(folder, sealing->storage(), password,
                                                              StorageLocationManager::global(), name);
            } catch (const EncryptedStorageError&) {
            }
        }
        if (!connected)
            connected = RecordingsInfo::connectRecordings(folder, storage, password,
                                                          StorageLocationManager::global(), name);
        say("storage: " + connected->id());
    }

    // What Disconnect in Settings does, after the same question: the link
    // file goes, what is stored stays.
    void disconnect() {
        const std::string folder = argument(rest_, 0, "recordings folder");
        LocalStorage recordings("recordings", folder);
        const std::optional<StorageInfo> link = readInfo<StorageInfo>(recordings);
        if (!link) throw TextError("the recordings folder " + folder + " is not connected");
        std::string destination = link->storageId;
        try {
            if (const auto connected = StorageLocationManager::global().storageWithPrefix(link->storageId))
                destination = connected->destinationId();
        } catch (const std::exception&) {
            // a connection whose key is gone still names its offline headers
        }
        say("Nothing more of this computer's recordings is uploaded to " + link->storageId +
            ", and what is stored there stays. Copies that were only kept there can no longer be played "
            "here.");
        const std::vector<std::string> only =
            offline::recordingsKeptOnlyAt(Path(fs::absolute(folder).string()), destination,
                                          StorageLocationManager::global().listDestinations());
        if (!only.empty()) say(offline::notPlayingInFullText(only, only.size()));
        if (!confirmed()) return;
        deleteInfo<StorageInfo>(recordings);
        say("disconnected " + folder);
    }

    // Whether `storage` holds anything below the folder `name`; the listing
    // stops at the first object.
    static bool holdsFolder(Storage& storage, const std::string& name) {
        struct Found {};
        try {
            storage.list(name + "/", [](const StorageObjectInfo&) { throw Found{}; });
        } catch (const Found&) {
            return true;
        }
        return false;
    }

    void restore() {
        auto storage = resolve(argument(rest_, 0, "storage"));
        const std::vector<std::string> paths = expandPatterns(rest_, 1);
        queue_->setMaxConcurrentOperationCount(10);
        Tally tally;
        // Whether the storage holds a sub-folder of that name, asked once a
        // read found nothing.
        std::mutex subFoldersMutex;
        std::map<std::string, bool> subFolders;
        const auto holds = [&](const std::string& sub) {
            std::lock_guard lock(subFoldersMutex);
            const auto known = subFolders.find(sub);
            return known != subFolders.end() ? known->second : (subFolders[sub] = holdsFolder(*storage, sub));
        };
        // What a header that cannot be placed is told: where they lie.
        const std::string expected =
            "expected in .offline-" + storage->id() +
            " (what store put on the storage itself) or in .offline-<a sub-folder of " +
            storage->description() + ">, as the offline manager lays them";
        for (const std::string& file : paths) {
            const fs::path path(file);
            const std::string parent = path.parent_path().filename().string();
            const auto dash = parent.find('-');
            if (dash == std::string::npos || parent.substr(0, dash) != ".offline" ||
                dash + 1 >= parent.size()) {
                ++tally.failures;
                say("restore " + file + ": found in " + parent +
                    ", no offline folder of a storage: " + expected);
                continue;
            }
            const std::string sub = parent.substr(dash + 1);
            const fs::path target = path.parent_path().parent_path() / path.filename();
            if (fs::exists(fs::symlink_status(target))) continue;
            // What `store` put on the storage itself lies in ".offline-<its id>".
            const std::shared_ptr<Storage> source = sub == storage->id() ? storage : storage->subdir(sub);
            // The app stores segments and keys unsealed there (the key is
            // packed, sealed itself); everything else is sealed.
            const bool sealed = sub != "hlsNoEnc";
            addStoppable(tally, [&, file, sub, source, target, sealed, pack = sub.rfind("zip-", 0) == 0] {
                try {
                    const SingleFileHeader header = SingleFileHeader::fromFile(Path(file));
                    const auto start = std::chrono::steady_clock::now();
                    // Into a temporary beside the target, piece by piece, no
                    // more than the header records and within that size's
                    // deadline: a pack of gigabytes never sits whole in
                    // memory, and an object that runs on is refused. A cut
                    // or altered object never becomes the user's file.
                    std::string fetched =
                        (target.parent_path() / ("." + target.filename().string() + ".restore-XXXXXX"))
                            .string();
                    UniqueFd reserved(::mkostemp(fetched.data(), O_CLOEXEC));
                    if (!reserved)
                        throw std::system_error(errno, std::generic_category(), "cannot write " + fetched);
                    reserved.reset();
                    struct Remover {
                        std::string path;
                        ~Remover() {
                            if (!path.empty()) ::unlink(path.c_str());
                        }
                    } remover{fetched};
                    source->readToFile(header.dataPath(), sealed, Path(fetched), header.size);
                    if (const std::string mismatch = header.copyMismatch(Path(fetched)); !mismatch.empty())
                        throw TextError(mismatch);
                    if (::rename(fetched.c_str(), target.c_str()) != 0)
                        throw std::system_error(errno, std::generic_category(),
                                                "cannot write " + target.string());
                    remover.path.clear();
                    // A pack of side files gives them back too, below the
                    // root its path is relative to.
                    const std::string where = target.string();
                    if (pack && where.size() > header.path.size() + 1 && where.ends_with("/" + header.path))
                        StorageManager::unzipArchive(
                            Path(target.string()),
                            Path(where.substr(0, where.size() - header.path.size() - 1)));
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    const auto rate =
                        seconds > 0
                            ? static_cast<std::int64_t>(static_cast<double>(header.size >> 10) / seconds)
                            : 0;
                    char ms[32];
                    std::snprintf(ms, sizeof ms, "%.03f", seconds * 1000.0);
                    say(target.string() + " done " + std::to_string(header.size) + " took: " + ms +
                        "ms kb/sec:" + std::to_string(rate));
                    ++tally.files;
                    tally.bytes += static_cast<std::int64_t>(header.size);
                } catch (const StorageError& e) {
                    ++tally.failures;
                    // A header of another storage reads as missing, object
                    // after object: it is named as what it is.
                    if (e.code() == StorageError::Code::notFound && sub != storage->id() && !holds(sub))
                        say("restore " + file + ": found in .offline-" + sub + ", but the storage holds no " +
                            sub + " and is not " + sub + " itself: " + expected +
                            "; give the storage that stored it");
                    else
                        say("restore " + target.string() + " from " + source->id() + " " + e.what());
                } catch (const std::exception& e) {
                    ++tally.failures;
                    say("restore " + target.string() + " from " + source->id() + " " + e.what());
                }
            });
        }
        queue_->waitUntilAllOperationsAreFinished();
        if (tally.files + tally.failures + tally.skipped > 0) say(tally.summary("restore"));
        tally.requireAllDone("restore");
    }

    void info() {
        auto storage = resolve(argument(rest_, 0, "storage"));
        say("Storage: " + storageText(*storage));
        const Data data = storage->read("info", true);
        say(std::string(data.begin(), data.end()));
    }

    void list() {
        auto storage = resolve(argument(rest_, 0, "storage"));
        say("Storage: " + storageText(*storage));
        storage->list("", [](const StorageObjectInfo& info) { say(objectText(info)); });
    }

    using Options = StorageManager::HeaderListOptions;
    static void walk(StorageManager& manager, std::int64_t options) {
        manager.iterateHeaders(Options{options}, [](const SingleFileHeader&) {});
    }

    void restoreOrdered() {
        const std::string folder = argument(rest_, 1, "folder");
        fs::create_directories(folder);
        auto storage = resolve(argument(rest_, 0, "storage"));
        StorageManager manager(storage, Path(folder));
        walk(manager, Options::stopAtRestorePoint | Options::markRestore);
    }

    void listOrdered() {
        auto storage = resolve(argument(rest_, 0, "storage"));
        StorageManager manager(storage, Path(fs::current_path().string()));
        walk(manager, 0);
    }

    void restoreAllOffline() {
        const std::string folder = argument(rest_, 1, "folder");
        fs::create_directories(folder);
        auto storage = resolve(argument(rest_, 0, "storage"));
        for (const std::string& name : offline::storedPrefixes()) {
            StorageManager manager(storage->subdir(name), Path(folder));
            walk(manager, Options::stopAtRestorePoint | Options::markRestore);
        }
    }

    void offline() {
        const std::string folder = argument(rest_, 0, "recordings folder");
        offline::MovieOfflineConfig config;
        std::string resolution = "high";
        static const std::map<std::string, bool offline::MovieOfflineConfig::*> switches = {
            {"-hls", &offline::MovieOfflineConfig::hls},
            {"-removeOriginalMovAfterHls", &offline::MovieOfflineConfig::removeOriginalMovAfterHls},
            {"-clearUploadedHigh", &offline::MovieOfflineConfig::clearUploadedHigh},
            {"-clearUploadedHalf", &offline::MovieOfflineConfig::clearUploadedHalf},
            {"-clearUploadedSmall", &offline::MovieOfflineConfig::clearUploadedSmall},
            {"-clearUploadedKeys", &offline::MovieOfflineConfig::clearUploadedKeys},
            {"-uploadHigh", &offline::MovieOfflineConfig::uploadHigh},
            {"-uploadHalf", &offline::MovieOfflineConfig::uploadHalf},
            {"-uploadKeys", &offline::MovieOfflineConfig::uploadKeys},
            {"-zip", &offline::MovieOfflineConfig::zip},
        };
        for (std::size_t i = 1; i < rest_.size() && rest_[i].rfind('-', 0) == 0; ++i) {
            if (rest_[i] == "-resolution") {
                resolution = argument(rest_, ++i, "resolution");
                continue;
            }
            const auto found = switches.find(rest_[i]);
            if (found == switches.end()) {
                std::string left = "[";
                for (std::size_t j = i + 1; j < rest_.size(); ++j)
                    left += (j > i + 1 ? ", \"" : "\"") + rest_[j] + "\"";
                throw TextError("unknown switch " + left + "]");
            }
            config.*(found->second) = true;
        }
        config.uploadSmall = false;
        platform::UserDefaults& defaults = platform::UserDefaults::standard();
        // "uploadAuxFiles" is the tool's own key; the manager's key is still read.
        const char* auxVariable = std::getenv("uploadAuxFiles");
        config.uploadAux = defaults.boolValue("uploadAuxFiles").value_or(false) ||
                           defaults.boolValue("MovieOfflineManager.uploadAuxFiles").value_or(false) ||
                           (auxVariable && std::string_view(auxVariable) == "true");
        // Passes hold the folder's lock, so the app's manager waits meanwhile.
        auto manager = offline::MovieOfflineManager::create(Path(folder), resolution,
                                                            StorageLocationManager::global(), defaults);
        manager->setConfig(config);
        say("upload:" + configText(config) + " resolution:" + resolution);
        manager->scan([manager] {
            say("done!");
            finish(0);
        });
        QCoreApplication::exec();
    }

    static std::string configText(const offline::MovieOfflineConfig& c) {
        const std::pair<const char*, bool> fields[] = {
            {"hls", c.hls},
            {"removeOriginalMovAfterHls", c.removeOriginalMovAfterHls},
            {"clearUploadedHigh", c.clearUploadedHigh},
            {"clearUploadedHalf", c.clearUploadedHalf},
            {"clearUploadedSmall", c.clearUploadedSmall},
            {"clearUploadedKeys", c.clearUploadedKeys},
            {"uploadHigh", c.uploadHigh},
            {"uploadHalf", c.uploadHalf},
            {"uploadSmall", c.uploadSmall},
            {"uploadKeys", c.uploadKeys},
            {"uploadAux", c.uploadAux},
            {"zip", c.zip},
        };
        std::string text = "Config(";
        for (const auto& [name, on] : fields)
            text += std::string(text.size() > 7 ? ", " : "") + name + ": " + (on ? "true" : "false");
        return text + ")";
    }

    std::vector<std::string> args_;
    std::vector<std::string> rest_;
    std::shared_ptr<ObservableOperationQueue> queue_;
};

}  // namespace

void RunCloudStorageUtilMainIfRequested(bool checkT52MAIN, int argc, char** argv) {
    if (checkT52MAIN) {
        const char* value = std::getenv("T52MAIN");
        if (!value || std::string_view(value) != "CloudStorageUtil") return;
    }
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, onInterrupt);
    try {
        Util(std::vector<std::string>(argv, argv + argc)).main();
    } catch (const std::exception& e) {
        say(e.what());
        finish(255);
    }
    finish(0);
}

}  // namespace mnemix::storageutil
