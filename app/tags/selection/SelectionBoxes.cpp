#include "tags/selection/SelectionBoxes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace tavrinox {

namespace {

// Half-open on the far edges, as points on a pixel grid are.
bool contains(const QRectF& r, const QPointF& p) {
    return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

// Overlapping, not only touching; a rectangle of no width or height
// intersects the boxes it runs through.
bool intersects(const QRectF& a, const QRectF& b) {
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

double area(const QRectF& r) {
    return r.width() * r.height();
}

double intersectionArea(const QRectF& a, const QRectF& b) {
    const double w = std::min(a.right(), b.right()) - std::max(a.left(), b.left());
    const double h = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return w > 0 && h > 0 ? w * h : 0;
}

template <typename Keep>
std::vector<QRectF> keptIf(const std::vector<QRectF>& boxes, Keep keep) {
    std::vector<QRectF> kept;
    std::copy_if(boxes.begin(), boxes.end(), std::back_inserter(kept), keep);
    return kept;
}

}  // namespace

std::vector<Bounds> componentBounds(const QImage& grey) {
    const QImage buffer =
        grey.format() == QImage::Format_Grayscale8 ? grey : grey.convertToFormat(QImage::Format_Grayscale8);
    const int width = buffer.width();
    const int height = buffer.height();
    if (width <= 0 || height <= 0) return {};
    // Labels are 32-bit: far more than a screen's pixels.
    if (static_cast<std::int64_t>(width) * height > std::numeric_limits<std::int32_t>::max()) return {};
    auto foreground = [&](int x, int y) { return buffer.constScanLine(y)[x] < 127; };
    std::vector<std::int32_t> parent(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::iota(parent.begin(), parent.end(), std::int32_t{0});
    auto root = [&](std::int32_t i) {
        // Halving the path on the way keeps long runs cheap; the roots stay.
        while (parent[static_cast<std::size_t>(i)] != i) {
            auto& p = parent[static_cast<std::size_t>(i)];
            p = parent[static_cast<std::size_t>(p)];
            i = p;
        }
        return i;
    };
    auto index = [width](int x, int y) { return static_cast<std::int32_t>(y * width + x); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!foreground(x, y)) continue;
            if (x + 1 < width && foreground(x + 1, y)) {
                const auto a = root(index(x, y)), b = root(index(x + 1, y));
                if (a != b) parent[static_cast<std::size_t>(b)] = a;
            }
            if (y + 1 < height && foreground(x, y + 1)) {
                const auto a = root(index(x, y)), b = root(index(x, y + 1));
                if (a != b) parent[static_cast<std::size_t>(b)] = a;
            }
        }
    }
    std::vector<Bounds> bounds;
    std::unordered_map<std::int32_t, std::size_t> slot;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!foreground(x, y)) continue;
            const auto r = root(index(x, y));
            parent[static_cast<std::size_t>(index(x, y))] = r;
            auto [it, fresh] = slot.try_emplace(r, bounds.size());
            if (fresh) {
                bounds.push_back({x, y, x, y});
                continue;
            }
            Bounds& b = bounds[it->second];
            b.minX = std::min(b.minX, x);
            b.minY = std::min(b.minY, y);
            b.maxX = std::max(b.maxX, x);
            b.maxY = std::max(b.maxY, y);
        }
    }
    return bounds;
}

std::vector<QRectF> screenRects(const std::vector<QRectF>& of, double width, double height) {
    std::vector<QRectF> rects;
    rects.reserve(of.size());
    for (const QRectF& r : of)
        rects.emplace_back(r.x() * width, r.y() * height, r.width() * width, r.height() * height);
    return rects;
}

std::vector<QRectF> contentRects(const std::vector<Bounds>& bounds, QSize bufferSize, double screenWidth) {
    if (bufferSize.width() <= 0) return {};
    const double s = screenWidth / bufferSize.width();
    const double hp = bufferSize.height();
    std::vector<QRectF> rects;
    rects.reserve(bounds.size());
    for (const Bounds& b : bounds)
        rects.emplace_back(b.minX * s, (hp - b.maxY - 1) * s, (b.maxX - b.minX + 1) * s,
                           (b.maxY - b.minY + 1) * s);
    return rects;
}

std::vector<QRectF> filterContentBoxes(const std::vector<QRectF>& boxes,
                                       const std::vector<QRectF>& rectangles,
                                       const std::vector<QRectF>& textBoxes, QSizeF screen) {
    std::vector<QRectF> kept = keptIf(boxes, [&](const QRectF& box) {
        return std::none_of(textBoxes.begin(), textBoxes.end(), [&](const QRectF& text) {
            return intersectionArea(text, box) > 0.8 * area(box);
        });
    });
    kept = keptIf(kept, [&](const QRectF& box) {
        return std::none_of(rectangles.begin(), rectangles.end(), [&](const QRectF& rectangle) {
            const double common = intersectionArea(rectangle, box);
            return common > 0.8 * area(box) && common > 0.8 * area(rectangle);
        });
    });
    kept = keptIf(kept, [&](const QRectF& box) {
        return box.width() < 0.8 * screen.width() && box.height() < 0.8 * screen.height();
    });
    return keptIf(kept, [](const QRectF& box) { return box.width() > 20 || box.height() > 20; });
}

std::optional<QRectF> SelectionBoxes::box(const QPointF& at) const {
    for (const QRectF& text : textBoxes)
        if (contains(text, at)) return text;
    auto around = [&](const std::vector<QRectF>& list) {
        return keptIf(list, [&](const QRectF& r) { return contains(r, at); });
    };
    std::vector<QRectF> found = around(objects);
    if (found.empty()) found = around(rectangles);
    if (found.empty()) return std::nullopt;
    std::stable_sort(found.begin(), found.end(),
                     [](const QRectF& a, const QRectF& b) { return area(a) < area(b); });
    return found.front();
}

QRectF SelectionBoxes::snap(const QRectF& rect) const {
    double minX = rect.left(), minY = rect.top(), maxX = rect.right(), maxY = rect.bottom();
    for (const auto* list : {&textBoxes, &objects, &rectangles}) {
        for (const QRectF& box : *list) {
            if (!intersects(box, rect)) continue;
            minX = std::min(minX, box.left());
            minY = std::min(minY, box.top());
            maxX = std::max(maxX, box.right());
            maxY = std::max(maxY, box.bottom());
        }
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

}  // namespace tavrinox
