#pragma once

#include <QUrl>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mnemix {

// An error of a named domain with a numeric code, as the file helpers throw
// them: POSIX errors carry errno and its strerror text.
class DomainError : public std::runtime_error {
public:
    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";

    DomainError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    static DomainError posix(int error);

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    std::string localizedDescription() const { return what(); }

private:
    std::string domain_;
    int code_;
};

// The path a URL stands for on this machine: the local file of a file URL,
// else the URL's decoded path.
std::string fileSystemPath(const QUrl& url);

// The value of the first query item named exactly `name`; none when the URL
// has no query, no such item, or the item has no "=".
std::optional<std::string> valueOf(const QUrl& url, std::string_view name);

// The file name without its extension followed directly by `suffix`, in the
// same folder: ".json" turns a.mov into a.json, "-small.mov" into a-small.mov.
QUrl withExtension(const QUrl& url, std::string_view suffix);

// The last `count` path components joined with "/"; an absolute path's first
// component is "/" itself, so all of /a/b is "//a/b". A count below 0 gives
// "", one above the number of components gives all of them.
std::string shortendPath(const QUrl& url, int count);

// The last `count` lines of the file, oldest first, by /usr/bin/tail. Throws
// DomainError("URLExtension", 1) for a URL that is not a file URL and the
// start error when tail cannot run; a missing file or output that is not
// UTF-8 gives no lines. Blocks until tail exits.
std::vector<std::string> tailLinesSync(const QUrl& url, int count);

// tailLinesSync() on a shared background queue.
std::future<std::vector<std::string>> tailLines(const QUrl& url, int count);

// Splits tail's output: at every line feed, without the empty piece after a
// final one; a carriage return stays on its line. Output that is not UTF-8
// gives no lines.
std::vector<std::string> splitTailOutput(std::string_view output);

}  // namespace mnemix
