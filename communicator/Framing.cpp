#include "communicator/Framing.h"

namespace ostrivan::framing {
namespace {

// A buffer this much larger than what it holds is given back after a big
// frame, so one large message does not keep its memory.
constexpr qsizetype keptCapacity = 1 << 20;

}  // namespace

std::optional<QByteArray> frame(const QByteArray& body) {
    if (static_cast<std::size_t>(body.size()) > maxBody) return std::nullopt;
    const auto size = static_cast<std::uint32_t>(body.size());
    QByteArray bytes;
    bytes.reserve(4 + body.size());
    bytes.append(static_cast<char>(size >> 24));
    bytes.append(static_cast<char>(size >> 16));
    bytes.append(static_cast<char>(size >> 8));
    bytes.append(static_cast<char>(size));
    bytes.append(body);
    return bytes;
}

std::optional<std::size_t> Reader::length() const {
    if (input_.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(input_.constData());
    return (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) |
           std::size_t(p[3]);
}

bool Reader::holdsFrame() const {
    const auto size = length();
    return size && (*size > maxBody || static_cast<std::size_t>(input_.size()) >= 4 + *size);
}

Reader::Next Reader::next(QByteArray& body) {
    const auto size = length();
    if (!size) return Next::needMore;
    if (*size > maxBody) return Next::tooLong;
    if (static_cast<std::size_t>(input_.size()) < 4 + *size) return Next::needMore;
    body = input_.mid(4, static_cast<qsizetype>(*size));
    input_.remove(0, static_cast<qsizetype>(4 + *size));
    if (input_.capacity() > keptCapacity && input_.size() < input_.capacity() / 4) input_.squeeze();
    return Next::body;
}

}  // namespace ostrivan::framing
