#pragma once

#include <QCborValue>
#include <QLoggingCategory>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// ZEZaz: the rooms in which processes find each other's listeners. Its log
// is subsystem "ZEZaz", category "ZEZaz"; its developer output goes to
// standard output.

namespace mnemix::zezaz {

const QLoggingCategory& zezazLog();

enum class RendezvousHandlerError : std::int64_t { noEndpint = -1 };
enum class XPC3ConnectionError { remoteNil, invalidated, interrupted };

// Every ZEZaz failure: the error type's name, its code and its text. An
// agent's error crosses the connection with its name and code, so a
// seeker sees `noEndpint` as code -1.
class ZEZazError : public std::runtime_error {
public:
    ZEZazError(std::string domain, std::int64_t code, const std::string& description);
    explicit ZEZazError(RendezvousHandlerError error);
    explicit ZEZazError(XPC3ConnectionError error);

    // A failed lookup that brought no error of its own.
    static ZEZazError generic();
    // A promise whose work ended with neither a value nor an error.
    static ZEZazError wrapStrong();
    // A failure of the connection itself ("Connection lost.").
    static ZEZazError link(const std::string& text);
    static ZEZazError failedToConnect(const std::string& serviceName);

    bool operator==(RendezvousHandlerError error) const;
    bool operator==(XPC3ConnectionError error) const;

    // The form that crosses a connection, and back; nullopt for anything
    // that does not have that shape.
    QCborValue encoded() const;
    static std::optional<ZEZazError> decoded(const QCborValue& value);

    std::string domain;
    std::int64_t code = 0;
};

}  // namespace mnemix::zezaz
