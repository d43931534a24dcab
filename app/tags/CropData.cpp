#include "tags/CropData.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>
#include <limits>

#include "ui/GeometryUtilities.h"

namespace tavrinox {

namespace {

const char* const cropKeys[] = {"cropRectX", "cropRectY", "cropRectWidth", "cropRectHeight"};

// A whole text in C syntax; no leading blank. from_chars ignores the locale.
template <class T>
std::optional<T> readNumber(const std::string& text) {
    T value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

// An optional sign and digits only, fitting 64 bits.
std::optional<std::int64_t> readInteger(std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty() || text.front() == '+' || text.front() == ' ') return std::nullopt;
    return readNumber<std::int64_t>(text);
}

std::optional<std::string> entry(const CropData::Info& data, const char* key) {
    const auto found = data.find(key);
    if (found == data.end()) return std::nullopt;
    return found->second;
}

std::optional<QRectF> readCropRect(const CropData::Info& data) {
    float bounds[4];
    for (int i = 0; i < 4; ++i) {
        const auto text = entry(data, cropKeys[i]);
        const auto number = text ? readNumber<float>(*text) : std::nullopt;
        if (!number) return std::nullopt;
        bounds[i] = *number;
    }
    return QRectF(bounds[0], bounds[1], bounds[2], bounds[3]);
}

std::optional<std::vector<std::string>> readTags(const std::string& text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!document.isArray()) return std::nullopt;
    std::vector<std::string> read;
    for (const auto& element : document.array()) {
        if (!element.isString()) return std::nullopt;
        read.push_back(element.toString().toStdString());
    }
    return read;
}

}  // namespace

std::string cropNumberText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

CropData::CropData() : date(mnemix::Date::now()) {}

void CropData::setRect(const QRectF& rect) {
    rect_ = rect;
    writeCropRect();
}

void CropData::writeCropRect() {
    const double values[] = {rect_.x(), rect_.y(), std::abs(rect_.width()), std::abs(rect_.height())};
    for (int i = 0; i < 4; ++i) info_[cropKeys[i]] = cropNumberText(values[i]);
}

void CropData::setScreen(std::int64_t screen) {
    screen_ = screen;
    info_["screen"] = std::to_string(screen);
}

void CropData::setScreens(std::vector<QRectF> screens) {
    screens_ = std::move(screens);
    writeScreens();
}

void CropData::writeScreens() {
    QJsonArray list;
    for (const QRectF& s : screens_) {
        // JSON has no infinities: such a list is not written.
        for (double v : {s.x(), s.y(), s.width(), s.height()})
            if (!std::isfinite(v)) return;
        list.append(QJsonArray{QJsonArray{s.x(), s.y()}, QJsonArray{s.width(), s.height()}});
    }
    info_["screens"] = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
}

void CropData::setPath(const QPainterPath& path) {
    path_ = path;
    info_["pathData"] = encodePathData(path);
}

void CropData::setTags(std::vector<std::string> tags) {
    tags_ = std::move(tags);
    QJsonArray list;
    for (const auto& tag : tags_) list.append(QString::fromStdString(tag));
    info_["tags"] = QJsonDocument(list).toJson(QJsonDocument::Indented).trimmed().toStdString();
}

#define TEXT_SETTER(name, field, key)           \
    void CropData::name(std::string text) {     \
        field = std::move(text);                \
        if (!field.empty()) info_[key] = field; \
    }
TEXT_SETTER(setTitle, title_, "title")
TEXT_SETTER(setDocument, document_, "document")
TEXT_SETTER(setUrl, url_, "url")
TEXT_SETTER(setNotes, notes_, "notes")
#undef TEXT_SETTER

void CropData::setFileName(std::string text) {
    fileName_ = std::move(text);
    info_["fileName"] = fileName_;
}

void CropData::setDownloadURL(std::string text) {
    downloadURL_ = std::move(text);
    info_["downloadURL"] = downloadURL_;
}

void CropData::setData(Info data) {
    for (auto& [key, value] : data) info_.emplace(key, value);
}

std::optional<CropData> CropData::fromData(const Info& data, std::vector<QRectF> screens) {
    if (data.empty()) return std::nullopt;
    CropData crop;
    crop.info_ = data;
    crop.setScreens(std::move(screens));
    const auto rect = readCropRect(data);
    if (!rect) return std::nullopt;
    const auto screen = readInteger(entry(data, "screen").value_or("0"));
    if (!screen || *screen < 0 || *screen >= static_cast<std::int64_t>(crop.screens_.size()))
        return std::nullopt;
    crop.setScreen(*screen);
    crop.setRect(*rect);
    if (const auto text = entry(data, "pathData"))
        if (const auto path = decodePathData(*text)) crop.setPath(*path);
    if (const auto text = entry(data, "tags"))
        if (auto tags = readTags(*text)) crop.setTags(std::move(*tags));
    crop.setNotes(entry(data, "notes").value_or(""));
    crop.setData(data);
    return crop;
}

QRectF CropData::imageRect(double width, double height, bool flipped) const {
    if (screen_ < 0 || screen_ >= static_cast<std::int64_t>(screens_.size()) || width <= 0 || height <= 0)
        return {};
    const QRectF box = boundingRect(screens_);
    if (box.width() <= 0 || box.height() <= 0) return {};
    const QRectF& s = screens_[static_cast<std::size_t>(screen_)];
    const double fx = width / box.width();
    const double fy = height / box.height();
    const double x = (s.x() - box.left()) + rect_.left();
    const double y = flipped ? (box.height() - (s.y() - box.top())) - (rect_.top() + rect_.height())
                             : (s.y() - box.top()) + rect_.top();
    return QRectF(fx * x, fy * y, fx * rect_.width(), fy * rect_.height());
}

QImage CropData::croppedImage() const {
    if (frame.isNull()) return {};
    const double ratio = frame.devicePixelRatio() > 0 ? frame.devicePixelRatio() : 1.0;
    const QRectF r = imageRect(frame.width() / ratio, frame.height() / ratio, true);
    if (r.isEmpty()) return {};
    const QRect pixels =
        QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio).toAlignedRect() &
        frame.rect();
    if (pixels.isEmpty()) return {};
    QImage cut = frame.copy(pixels);
    cut.setDevicePixelRatio(pixels.width() / std::max(1.0, r.width()));
    return cut;
}

// --- The drawing's encoding ---

std::string encodePathData(const QPainterPath& path) {
    QJsonArray subpaths;
    QJsonArray current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo() && !current.isEmpty()) {
            subpaths.append(current);
            current = QJsonArray();
        }
        // Curves are written as their points: the pen only draws lines.
        if (std::isfinite(e.x) && std::isfinite(e.y)) current.append(QJsonArray{e.x, e.y});
    }
    if (!current.isEmpty()) subpaths.append(current);
    const QJsonObject root{{"version", 1}, {"subpaths", subpaths}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toBase64().toStdString();
}

std::optional<QPainterPath> decodePathData(const std::string& text) {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    if (root.value("version").toInt(-1) != 1 || !root.value("subpaths").isArray()) return std::nullopt;
    QPainterPath path;
    for (const auto& subpath : root.value("subpaths").toArray()) {
        if (!subpath.isArray()) return std::nullopt;
        bool first = true;
        for (const auto& point : subpath.toArray()) {
            const QJsonArray xy = point.toArray();
            if (!point.isArray() || xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
                return std::nullopt;
            const QPointF p(xy[0].toDouble(), xy[1].toDouble());
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
    }
    return path;
}

// --- Read accessors ---

std::string momentKindName(const mnemix::TaggedMoment& moment) {
    std::string last;
    std::size_t start = 0;
    while (start <= moment.type.size()) {
        const std::size_t colon = moment.type.find(':', start);
        const std::size_t end = colon == std::string::npos ? moment.type.size() : colon;
        if (end > start) last = moment.type.substr(start, end - start);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (last.empty()) return "unknown";
    return last == "moment" ? "screenshot" : last;
}

std::int64_t momentScreen(const mnemix::TaggedMoment& moment) {
    if (!moment.data) return 0;
    const auto text = entry(*moment.data, "screen");
    return text ? readInteger(*text).value_or(0) : 0;
}

std::vector<QRectF> momentScreens(const mnemix::TaggedMoment& moment) {
    std::vector<QRectF> screens;
    const auto text = moment.data ? entry(*moment.data, "screens") : std::nullopt;
    const QJsonDocument document =
        text ? QJsonDocument::fromJson(QByteArray::fromStdString(*text)) : QJsonDocument();
    for (const auto& value : document.array()) {
        const QJsonArray pair = value.toArray();
        const QJsonArray origin = pair.at(0).toArray();
        const QJsonArray size = pair.at(1).toArray();
        if (pair.size() != 2 || origin.size() != 2 || size.size() != 2) return {QRectF()};
        screens.emplace_back(origin[0].toDouble(), origin[1].toDouble(), size[0].toDouble(),
                             size[1].toDouble());
    }
    if (screens.empty()) screens.emplace_back();
    return screens;
}

QRectF momentCropRect(const mnemix::TaggedMoment& moment) {
    if (!moment.data) return {};
    return readCropRect(*moment.data).value_or(QRectF());
}

std::optional<mnemix::Date> momentRemindAt(const mnemix::TaggedMoment& moment) {
    const auto text = moment.data ? entry(*moment.data, "remindAt") : std::nullopt;
    const auto seconds = text ? readNumber<double>(*text) : std::nullopt;
    if (!seconds) return std::nullopt;
    return mnemix::Date::fromTimeIntervalSince1970(*seconds);
}

bool todoDataCompleted(const std::optional<mnemix::TaggedMoment::DataMap>& data) {
    return data && (data->contains(todoCompletedKey) || data->contains(legacyTodoCompletedKey));
}

void setTodoCompleted(mnemix::TaggedMoment& moment, bool completed) {
    // A type that is no known kind counts as a plain tag.
    if (mnemix::tagTypeFromRawValue(moment.type) != mnemix::TagType::todo || !moment.data) return;
    moment.data->erase(legacyTodoCompletedKey);
    if (completed)
        (*moment.data)[todoCompletedKey] = "1";
    else
        moment.data->erase(todoCompletedKey);
}

namespace {

struct KindLook {
    const char* icon;
    const char* name;
};

KindLook kindLook(mnemix::TagType type) {
    using T = mnemix::TagType;
    switch (type) {
        case T::capture:
            return {"tagging_screenshot", "Screenshot"};
        case T::tag:
            return {"tagging_tag1", "Tag"};
        case T::like:
            return {"tagging_like1", "Like"};
        case T::interesting:
            return {"tagging_interesting1", "Interesting"};
        case T::want:
            return {"tagging_want1", "Want"};
        case T::todo:
            return {"tagging_todo1", "Todo"};
        case T::purchase:
            return {"tagging_shopping1", "Purchase"};
        case T::install:
            return {"tagging_install", "Install"};
        case T::update:
            return {"tagging_update", "Update"};
        case T::reminder:
            return {"tagging_tag1", "Reminder"};
        case T::call:
            return {"tagging_video1", "Video Call"};
        case T::audio:
            return {"tagging_audio1", "Audio Capture"};
        case T::followUp:
        case T::setMarker:
        case T::readLater:
            break;
    }
    return {"tagging_tag1", "Tag"};
}

}  // namespace

QString tagTypeIcon(mnemix::TagType type) {
    return QString::fromLatin1(kindLook(type).icon);
}

QString tagTypeDisplayName(mnemix::TagType type) {
    return QString::fromLatin1(kindLook(type).name);
}

}  // namespace tavrinox
