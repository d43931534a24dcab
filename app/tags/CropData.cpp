#include "tags/CropData.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <charconv>
#include <cmath>
#include <limits>

#include "timeline/utilities/GeometryUtilities.h"

namespace tavrinox {

namespace {

// A whole text in C syntax as a 32-bit float; no leading blank.
std::optional<float> readFloat(const std::string& text) {
    float value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

// An optional sign and digits only, fitting 64 bits.
std::optional<std::int64_t> readInteger(std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// The shortest text that reads back as the same double, ".0" on whole
// numbers.
std::string numberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string screensText(const std::vector<QRectF>& screens) {
    QJsonArray list;
    for (const QRectF& s : screens)
        list.append(QJsonArray{QJsonArray{s.x(), s.y()}, QJsonArray{s.width(), s.height()}});
    return QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::optional<CropData> CropData::fromData(const Info& data, std::vector<QRectF> screens) {
    if (data.empty()) return std::nullopt;
    CropData crop;
    crop.info = data;
    crop.screens = std::move(screens);
    crop.info["screens"] = screensText(crop.screens);

    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto found = data.find(key);
        if (found == data.end()) return std::nullopt;
        return found->second;
    };
    float bounds[4];
    const char* keys[] = {"cropRectX", "cropRectY", "cropRectWidth", "cropRectHeight"};
    for (int i = 0; i < 4; ++i) {
        const auto text = value(keys[i]);
        const auto number = text ? readFloat(*text) : std::nullopt;
        if (!number) return std::nullopt;
        bounds[i] = *number;
    }
    const auto screen = readInteger(value("screen").value_or("0"));
    if (!screen || *screen < 0 || *screen >= static_cast<std::int64_t>(crop.screens.size())) return std::nullopt;
    crop.screen = *screen;
    crop.info["screen"] = std::to_string(*screen);
    crop.rect = QRectF(bounds[0], bounds[1], bounds[2], bounds[3]);
    for (int i = 0; i < 4; ++i) crop.info[keys[i]] = numberText(static_cast<double>(bounds[i]));

    if (const auto tags = value("tags")) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*tags));
        if (document.isArray()) {
            std::vector<std::string> read;
            bool allText = true;
            for (const auto& element : document.array()) {
                if (!element.isString()) allText = false;
                else read.push_back(element.toString().toStdString());
            }
            if (allText) crop.tags = std::move(read);
        }
    }
    crop.notes = value("notes").value_or("");
    return crop;
}

QRectF CropData::imageRect(double width, double height, bool flipped) const {
    if (screen < 0 || screen >= static_cast<std::int64_t>(screens.size()) || width <= 0 || height <= 0) return {};
    const QRectF box = boundingRect(screens);
    if (box.width() <= 0 || box.height() <= 0) return {};
    const QRectF& s = screens[static_cast<std::size_t>(screen)];
    const double fx = width / box.width();
    const double fy = height / box.height();
    const double x = (s.x() - box.left()) + rect.left();
    const double y = flipped ? (box.height() - (s.y() - box.top())) - (rect.top() + rect.height())
                             : (s.y() - box.top()) + rect.top();
    return QRectF(fx * x, fy * y, fx * rect.width(), fy * rect.height());
}

}  // namespace tavrinox
