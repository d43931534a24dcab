#pragma once

#include <QByteArray>
#include <cstddef>
#include <optional>

namespace ostrivan {

// The framing of every link between this system's processes: each message
// after its length, four bytes, most significant first.
namespace framing {

// The longest body either end takes: a screen grab as PNG, a page's HTML
// with its images. A longer length ends the link; a sender refuses one.
inline constexpr std::size_t maxBody = 64u << 20;

// The body after its length; none when it is over maxBody.
std::optional<QByteArray> frame(const QByteArray& body);

// Collects bytes as they come and hands out whole bodies in order.
class Reader {
public:
    enum class Next { body, needMore, tooLong };

    void append(const char* bytes, qsizetype size) { input_.append(bytes, size); }
    // The next whole body into `body`; needMore until it is all here;
    // tooLong for a length over maxBody, after which the link is no use.
    Next next(QByteArray& body);
    // A whole body or a length over the bound waits: read no more for now.
    bool holdsFrame() const;
    void clear() { input_.clear(); }

private:
    std::optional<std::size_t> length() const;

    QByteArray input_;
};

}  // namespace framing
}  // namespace ostrivan
