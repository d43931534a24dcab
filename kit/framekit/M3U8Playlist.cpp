#include "framekit/M3U8Playlist.h"

#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <charconv>

namespace mnemix {
namespace {

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Blanks, tabs and the other space characters; not newlines.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& line) {
    qsizetype start = 0, end = line.size();
    while (start < end && isBlank(line[start])) ++start;
    while (end > start && isBlank(line[end - 1])) --end;
    return line.mid(start, end - start);
}

// The whole text as a decimal floating-point number (an optional sign,
// digits, fraction, exponent, "inf" or "nan"); none otherwise.
std::optional<double> number(const std::string& text) {
    std::string_view digits = text;
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+')
        digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

M3U8Playlist parseText(const QString& content) {
    M3U8Playlist playlist;
    double pending = 0, start = 0;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= content.size(); ++i) {
        if (i < content.size() && !isNewline(content[i])) continue;
        const QString line = trimmedBlanks(content.mid(lineStart, i - lineStart));
        lineStart = i + 1;
        if (line.isEmpty()) continue;
        if (line.startsWith(u"#EXTINF:")) {
            const QString rest = line.mid(8);
            const qsizetype comma = rest.indexOf(u',');
            pending = number((comma < 0 ? rest : rest.left(comma)).toStdString()).value_or(0);
        } else if (!line.startsWith(u'#')) {
            playlist.segments.push_back({pending, line.toStdString(), start});
            start += pending;
            pending = 0;
        }
    }
    for (const auto& segment : playlist.segments) playlist.totalDuration += segment.duration;
    return playlist;
}

}  // namespace

std::optional<M3U8Segment> M3U8Playlist::segment(double at) const {
    for (const auto& s : segments)
        if (s.startTime <= at && at < s.startTime + s.duration) return s;
    return std::nullopt;
}

std::optional<M3U8Playlist> M3U8Parser::parseFile(const std::string& from) {
    QFile file(QString::fromStdString(from));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return parseText(text);
}

std::optional<M3U8Playlist> M3U8Parser::parse(std::string_view content) {
    return parseText(QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size())));
}

}  // namespace mnemix
