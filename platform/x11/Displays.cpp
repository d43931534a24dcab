#include "platform/x11/Displays.h"

#include <xcb/randr.h>

#include <QRegularExpression>

#include "platform/x11/XcbDetail.h"

namespace platform {

using xcb_detail::Reply;

namespace {

struct Monitor {
    QString name;
    QRect root;
    bool primary = false;
    std::vector<xcb_randr_output_t> outputs;
};

QString atomName(const XConnection::Impl& x, xcb_atom_t atom) {
    if (atom == XCB_NONE) return {};
    Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(x.c(), xcb_get_atom_name(x.c(), atom), nullptr));
    if (!reply) return {};
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                               xcb_get_atom_name_name_length(reply.get()));
}

// Names cost a round trip each; only the screen list shows them.
std::vector<Monitor> monitors(const XConnection::Impl& x, xcb_randr_get_monitors_cookie_t cookie,
                              bool named) {
    std::vector<Monitor> result;
    Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(x.c(), cookie, nullptr));
    if (!reply) return result;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor m;
        m.root = QRect(info->x, info->y, info->width, info->height);
        m.primary = info->primary;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        m.outputs.assign(outputs, outputs + xcb_randr_monitor_info_outputs_length(info));
        if (named) m.name = atomName(x, info->name);
        if (m.root.isValid()) result.push_back(std::move(m));
    }
    return result;
}

// Index of the main monitor: the primary, else the one at the root origin,
// else the first.
std::size_t mainIndex(const std::vector<Monitor>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].primary) return i;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].root.topLeft() == QPoint(0, 0)) return i;
    return 0;
}

std::optional<QByteArray> outputEdid(const XConnection::Impl& x, xcb_randr_output_t output) {
    if (x.edid == XCB_NONE) return std::nullopt;
    Reply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
        x.c(), xcb_randr_get_output_property(x.c(), output, x.edid, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024, 0, 0),
        nullptr));
    if (!reply || reply->format != 8 || reply->num_items == 0) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(reply.get())),
                      static_cast<int>(reply->num_items));
}

double scaleFactor(const XConnection::Impl& x) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.c(), xcb_get_property(x.c(), 0, x.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 16384),
        nullptr));
    const QString resources = QString::fromLatin1(xcb_detail::propertyBytes(reply.get()));
    static const QRegularExpression dpiLine(QStringLiteral("^Xft\\.dpi:\\s*([0-9.]+)\\s*$"),
                                            QRegularExpression::MultilineOption);
    const auto match = dpiLine.match(resources);
    if (!match.hasMatch()) return 1.0;
    const double dpi = match.captured(1).toDouble();
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

}  // namespace

namespace xcb_detail {

xcb_randr_get_monitors_cookie_t requestMonitors(const XConnection::Impl& x) {
    return xcb_randr_get_monitors(x.c(), x.root, 1);
}

QRect mainScreenRootRect(const XConnection::Impl& x, xcb_randr_get_monitors_cookie_t cookie) {
    const auto list = monitors(x, cookie, false);
    if (list.empty()) return QRect(0, 0, x.rootWidth, x.rootHeight);
    return list[mainIndex(list)].root;
}

}  // namespace xcb_detail

QRectF screenFrameFromRoot(const QRect& rootRect, const QRect& mainRoot) {
    // A frame's origin is its lower-left corner. QRect::bottom() is
    // inclusive; work with the exclusive edge.
    const QPointF origin =
        globalPointFromRoot(QPointF(rootRect.x(), rootRect.y() + rootRect.height()), mainRoot);
    return QRectF(origin, QSizeF(rootRect.size()));
}

QRectF rootFromScreenFrame(const QRectF& screenRect, const QRect& mainRoot) {
    const double mainBottom = mainRoot.y() + mainRoot.height();
    return QRectF(screenRect.x() + mainRoot.x(), mainBottom - (screenRect.y() + screenRect.height()),
                  screenRect.width(), screenRect.height());
}

QPointF globalPointFromRoot(const QPointF& rootPoint, const QRect& mainRoot) {
    return QPointF(rootPoint.x() - mainRoot.x(), mainRoot.y() + mainRoot.height() - rootPoint.y());
}

QRectF windowBoundsFromRoot(const QRectF& rootRect, const QRect& mainRoot) {
    return rootRect.translated(-mainRoot.x(), -mainRoot.y());
}

std::vector<ScreenInfo> screens(XConnection& xc) {
    std::vector<ScreenInfo> result;
    const XConnection::Impl& x = xc.impl();
    if (!x.usable()) return result;
    const double scale = scaleFactor(x);
    std::vector<Monitor> list = monitors(x, xcb_detail::requestMonitors(x), true);
    if (list.empty()) {
        ScreenInfo only;
        only.name = QStringLiteral("default");
        only.rootGeometry = QRect(0, 0, x.rootWidth, x.rootHeight);
        only.frame = screenFrameFromRoot(only.rootGeometry, only.rootGeometry);
        only.isMain = true;
        only.backingScaleFactor = scale;
        result.push_back(std::move(only));
        return result;
    }
    const std::size_t main = mainIndex(list);
    std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(main),
                list.begin() + static_cast<std::ptrdiff_t>(main) + 1);
    const QRect mainRoot = list.front().root;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Monitor& m = list[i];
        ScreenInfo s;
        s.id = m.outputs.empty() ? 0 : m.outputs.front();
        s.name = m.name;
        s.rootGeometry = m.root;
        s.frame = screenFrameFromRoot(m.root, mainRoot);
        s.isMain = i == 0;
        s.backingScaleFactor = scale;
        for (xcb_randr_output_t output : m.outputs) {
            if ((s.edid = outputEdid(x, output))) break;
        }
        result.push_back(std::move(s));
    }
    return result;
}

std::optional<ScreenInfo> mainScreen(XConnection& x) {
    auto list = screens(x);
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<QByteArray> edidForOutput(const QString& outputName, XConnection& xc) {
    const XConnection::Impl& x = xc.impl();
    if (!x.usable()) return std::nullopt;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            x.c(), xcb_randr_get_screen_resources_current(x.c(), x.root), nullptr));
    if (!resources) return std::nullopt;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
            x.c(), xcb_randr_get_output_info(x.c(), outputs[i], resources->config_timestamp), nullptr));
        if (!info) continue;
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                              xcb_randr_get_output_info_name_length(info.get()));
        if (name == outputName) return outputEdid(x, outputs[i]);
    }
    return std::nullopt;
}

}  // namespace platform
