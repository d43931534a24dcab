#include "db/AttributeSets.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "common/SizeData.h"

namespace mnemix::history {

static_assert(std::endian::native == std::endian::little, "the blob records are little-endian images");

namespace {

// The fixed-size records as they lie in the blob. Padding bytes are written
// as zeros and ignored when read.
struct RectSecondsRecord {
    double time;
    double x, y, width, height;
};
struct IntSecondsRecord {
    double time;
    std::int64_t value;
};
struct FlagSecondsRecord {
    double time;
    std::uint8_t value;
    std::uint8_t padding[7];
};
struct OptionalUuidSecondsRecord {
    double time;
    std::uint8_t uuid[16];
    std::uint8_t absent;  // 0 present, 1 absent
    std::uint8_t padding[7];
};
struct IntTicksRecord {
    std::int64_t time;
    std::int64_t value;
};
struct FlagTicksRecord {
    std::int64_t time;
    std::uint8_t value;
    std::uint8_t padding[7];
};
struct OptionalIntTicksRecord {
    std::int64_t time;
    std::int64_t value;
    std::uint8_t absent;  // 0 present, 1 absent
    std::uint8_t padding[7];
};
static_assert(sizeof(RectSecondsRecord) == 40);
static_assert(sizeof(IntSecondsRecord) == 16);
static_assert(sizeof(FlagSecondsRecord) == 16);
static_assert(sizeof(OptionalUuidSecondsRecord) == 32);
static_assert(sizeof(IntTicksRecord) == 16);
static_assert(sizeof(FlagTicksRecord) == 16);
static_assert(sizeof(OptionalIntTicksRecord) == 24);

// How one value kind maps to its record.
template <class V, class T>
struct RecordOf;

template <>
struct RecordOf<QRectF, Seconds> {
    using R = RectSecondsRecord;
    static R make(Seconds t, const QRectF& v) { return {t, v.x(), v.y(), v.width(), v.height()}; }
    static QRectF value(const R& r) { return QRectF(r.x, r.y, r.width, r.height); }
};
template <>
struct RecordOf<std::int64_t, Seconds> {
    using R = IntSecondsRecord;
    static R make(Seconds t, std::int64_t v) { return {t, v}; }
    static std::int64_t value(const R& r) { return r.value; }
};
template <>
struct RecordOf<bool, Seconds> {
    using R = FlagSecondsRecord;
    static R make(Seconds t, bool v) { return {t, std::uint8_t(v ? 1 : 0), {}}; }
    // Any byte but 0 reads as true.
    static bool value(const R& r) { return r.value != 0; }
};
template <>
struct RecordOf<std::optional<QUuid>, Seconds> {
    using R = OptionalUuidSecondsRecord;
    static R make(Seconds t, const std::optional<QUuid>& v) {
        R r{};
        r.time = t;
        r.absent = v ? 0 : 1;
        if (v) {
            const QByteArray bytes = v->toRfc4122();
            std::memcpy(r.uuid, bytes.constData(), sizeof r.uuid);
        }
        return r;
    }
    // Any presence byte but 0 reads as absent.
    static std::optional<QUuid> value(const R& r) {
        if (r.absent != 0) return std::nullopt;
        return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(r.uuid), sizeof r.uuid));
    }
};
template <>
struct RecordOf<std::int64_t, Ticks> {
    using R = IntTicksRecord;
    static R make(Ticks t, std::int64_t v) { return {t, v}; }
    static std::int64_t value(const R& r) { return r.value; }
};
template <>
struct RecordOf<bool, Ticks> {
    using R = FlagTicksRecord;
    static R make(Ticks t, bool v) { return {t, std::uint8_t(v ? 1 : 0), {}}; }
    static bool value(const R& r) { return r.value != 0; }
};
template <>
struct RecordOf<std::optional<std::int64_t>, Ticks> {
    using R = OptionalIntTicksRecord;
    static R make(Ticks t, const std::optional<std::int64_t>& v) {
        R r{};
        r.time = t;
        r.value = v.value_or(0);
        r.absent = v ? 0 : 1;
        return r;
    }
    static std::optional<std::int64_t> value(const R& r) {
        if (r.absent != 0) return std::nullopt;
        return r.value;
    }
};

template <class V, class T>
Data fixedPayload(const Values<V, T>& list) {
    using Map = RecordOf<V, T>;
    std::vector<typename Map::R> records;
    records.reserve(list.values.size());
    for (const auto& e : list.values) records.push_back(Map::make(e.time, e.value));
    return dataFromArray(records);
}

template <class V, class T>
Values<V, T> fixedList(std::span<const std::uint8_t> payload) {
    using Map = RecordOf<V, T>;
    Values<V, T> out;
    const auto records = toArray<typename Map::R>(payload);
    out.values.reserve(records.size());
    for (const auto& r : records) out.values.push_back({r.time, Map::value(r)});
    return out;
}

template <class T>
void appendTime(Data& buffer, T time) {
    static_assert(sizeof(T) == 8);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&time);
    buffer.insert(buffer.end(), p, p + sizeof(T));
}

// Text entries: the time, then a segment padded relative to the payload's
// start. An absent optional text is written as the empty text.
template <class V, class T>
Data textPayload(const Values<V, T>& list) {
    Data payload;
    for (const auto& e : list.values) {
        appendTime(payload, e.time);
        const std::string* text = nullptr;
        if constexpr (std::is_same_v<V, std::string>)
            text = &e.value;
        else if (e.value)
            text = &*e.value;
        if (text)
            appendSizeDataAndPadding(
                payload, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        else
            appendSizeDataAndPadding(payload, {});
    }
    return payload;
}

// Empty text reads back as an absent optional text. None for a damaged payload.
template <class V, class T>
std::optional<Values<V, T>> textList(std::span<const std::uint8_t> payload) {
    Values<V, T> out;
    const auto size = static_cast<std::int64_t>(payload.size());
    std::int64_t offset = 0;
    while (offset < size) {
        if (size - offset < 8) return std::nullopt;
        T time;
        std::memcpy(&time, payload.data() + offset, sizeof time);
        offset += 8;
        auto text = nextSizeDataSegment(payload, offset);
        if (!text) return std::nullopt;
        std::string s(text->begin(), text->end());
        if constexpr (std::is_same_v<V, std::string>) {
            out.values.push_back({time, std::move(s)});
        } else {
            out.values.push_back({time, s.empty() ? std::nullopt : std::optional<std::string>(std::move(s))});
        }
    }
    return out;
}

void appendVersion(Data& blob, std::int64_t version) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&version);
    blob.insert(blob.end(), p, p + 8);
}

void appendSegment(Data& blob, const Data& payload) {
    appendSizeDataAndPadding(blob, payload);
}

// Walks the segments of a blob after checking its version.
template <class Error>
class BlobReader {
public:
    BlobReader(std::span<const std::uint8_t> blob, std::int64_t expected) : blob_(blob) {
        std::int64_t found = 0;
        if (!blob.empty()) {
            if (blob.size() < 8)
                throw Error(Error::Kind::damaged, "damaged blob: " + std::to_string(blob.size()) + " bytes");
            std::memcpy(&found, blob.data(), 8);
        }
        if (found != expected)
            throw Error(
                Error::Kind::versionMismatch,
                "version mismatch expected " + std::to_string(expected) + " got " + std::to_string(found));
    }

    bool atEnd() const { return offset_ >= static_cast<std::int64_t>(blob_.size()); }

    // The next segment's payload; throws for a segment that is missing or damaged.
    Data next(const char* list) {
        if (atEnd()) throw Error(Error::Kind::damaged, std::string("damaged blob: no segment ") + list);
        auto segment = nextSizeDataSegment(blob_, offset_);
        if (!segment) throw Error(Error::Kind::damaged, std::string("damaged blob: segment ") + list);
        return std::move(*segment);
    }

    template <class V, class T>
    Values<V, T> nextText(const char* list) {
        const Data payload = next(list);
        auto values = textList<V, T>(payload);
        if (!values) throw Error(Error::Kind::damaged, std::string("damaged blob: text in ") + list);
        return std::move(*values);
    }

private:
    std::span<const std::uint8_t> blob_;
    std::int64_t offset_ = 8;
};

}  // namespace

Data WindowAttributes::asData() const {
    Data blob;
    appendVersion(blob, version);
    appendSegment(blob, fixedPayload(bounds));
    appendSegment(blob, fixedPayload(order));
    appendSegment(blob, fixedPayload(isOnscreen));
    appendSegment(blob, textPayload(name));
    appendSegment(blob, textPayload(document));
    appendSegment(blob, fixedPayload(metaSpaceId));
    return blob;
}

std::string WindowAttributes::description() const {
    return "History: name:" + name.description() + " order:" + order.description() +
           " bounds:" + bounds.description() + " isOnscreen:" + isOnscreen.description() +
           " document:" + document.description() + " metaSpaceId:" + metaSpaceId.description();
}

WindowAttributes decodeWindowAttributes(std::span<const std::uint8_t> data) {
    BlobReader<WindowAttributesError> reader(data, WindowAttributes::version);
    WindowAttributes out;
    out.bounds = fixedList<QRectF, Seconds>(reader.next("bounds"));
    out.order = fixedList<std::int64_t, Seconds>(reader.next("order"));
    out.isOnscreen = fixedList<bool, Seconds>(reader.next("isOnscreen"));
    out.name = reader.nextText<std::string, Seconds>("name");
    out.document = reader.nextText<std::optional<std::string>, Seconds>("document");
    // Blobs written before the space was tracked end here.
    if (!reader.atEnd())
        out.metaSpaceId = fixedList<std::optional<QUuid>, Seconds>(reader.next("metaSpaceId"));
    return out;
}

WebUrlVisitAttributes::WebUrlVisitAttributes(std::optional<std::span<const std::uint8_t>> data) {
    if (!data) return;
    BlobReader<WebUrlVisitAttributesError> reader(*data, version);
    index = fixedList<std::int64_t, Ticks>(reader.next("index"));
    focus = fixedList<bool, Ticks>(reader.next("focus"));
    windowId = fixedList<std::int64_t, Ticks>(reader.next("windowId"));
    applicationWindowId = fixedList<std::optional<std::int64_t>, Ticks>(reader.next("applicationWindowId"));
    title = reader.nextText<std::string, Ticks>("title");
}

Data WebUrlVisitAttributes::asData() const {
    Data blob;
    appendVersion(blob, version);
    appendSegment(blob, fixedPayload(index));
    appendSegment(blob, fixedPayload(focus));
    appendSegment(blob, fixedPayload(windowId));
    appendSegment(blob, fixedPayload(applicationWindowId));
    appendSegment(blob, textPayload(title));
    return blob;
}

std::string WebUrlVisitAttributes::description() const {
    return "WebUrlVisitAttributes: index:" + index.description() + " focus:" + focus.description() +
           " windowId:" + windowId.description() +
           " applicationWindowId:" + applicationWindowId.description() + " title:" + title.description() +
           " ";
}

}  // namespace mnemix::history
