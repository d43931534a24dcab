#include "tags/support/TaggingImages.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <map>
#include <string>
#include <utility>

#include "ui/MarkImages.h"

namespace tavrinox {

namespace {

enum class TaggingGlyph {
    tag,
    like,
    interesting,
    want,
    todo,
    shopping,
    folder,
    folderOpen,
    folderHere,
    folderParent,
    folderAdd,
    pathSeparator
};

// A folder's outline: its tab on the upper left.
void addFolderOutline(QPainterPath& p) {
    p.moveTo(2, 5);
    p.lineTo(2, 16);
    p.lineTo(18, 16);
    p.lineTo(18, 7);
    p.lineTo(9.5, 7);
    p.lineTo(8, 5);
    p.closeSubpath();
}

// The pictogram in a 20 by 20 box, stroked with a pen 1.6 wide.
QPainterPath taggingGlyphPath(TaggingGlyph glyph) {
    QPainterPath p;
    switch (glyph) {
        case TaggingGlyph::tag:  // a luggage label with its eyelet
            p.moveTo(3, 3);
            p.lineTo(11, 3);
            p.lineTo(18, 10);
            p.lineTo(11, 17);
            p.lineTo(3, 11);
            p.closeSubpath();
            p.addEllipse(QPointF(7, 7), 1.5, 1.5);
            break;
        case TaggingGlyph::like:  // a raised thumb
            p.moveTo(3, 9);
            p.lineTo(6, 9);
            p.lineTo(6, 17);
            p.lineTo(3, 17);
            p.closeSubpath();
            p.moveTo(6, 9);
            p.lineTo(10, 3);
            p.quadTo(12, 3, 12, 5);
            p.lineTo(11, 8);
            p.lineTo(16, 8);
            p.quadTo(18, 8, 17, 10.5);
            p.lineTo(15, 16);
            p.quadTo(14.5, 17, 13, 17);
            p.lineTo(6, 17);
            break;
        case TaggingGlyph::interesting: {  // a five-pointed star
            constexpr std::array<QPointF, 10> star{{{10, 2},
                                                    {12.2, 7.4},
                                                    {18, 7.6},
                                                    {13.5, 11.2},
                                                    {15, 17},
                                                    {10, 13.8},
                                                    {5, 17},
                                                    {6.5, 11.2},
                                                    {2, 7.6},
                                                    {7.8, 7.4}}};
            p.moveTo(star[0]);
            for (std::size_t i = 1; i < star.size(); ++i) p.lineTo(star[i]);
            p.closeSubpath();
            break;
        }
        case TaggingGlyph::want:  // a wrapped present
            p.addRect(QRectF(3, 8, 14, 9));
            p.addRect(QRectF(2, 5.5, 16, 2.5));
            p.moveTo(10, 5.5);
            p.lineTo(10, 17);
            p.moveTo(10, 5.5);
            p.cubicTo(7, 1, 4, 4, 10, 5.5);
            p.moveTo(10, 5.5);
            p.cubicTo(13, 1, 16, 4, 10, 5.5);
            break;
        case TaggingGlyph::todo:  // a ticked box
            p.addRoundedRect(QRectF(3, 3, 14, 14), 3, 3);
            p.moveTo(6.5, 10);
            p.lineTo(9, 12.5);
            p.lineTo(14, 7);
            break;
        case TaggingGlyph::shopping:  // a cart
            p.moveTo(1.5, 3);
            p.lineTo(4, 3);
            p.lineTo(6, 13);
            p.lineTo(16, 13);
            p.lineTo(18, 6);
            p.lineTo(5, 6);
            p.addEllipse(QPointF(7.5, 16.5), 1.3, 1.3);
            p.addEllipse(QPointF(14.5, 16.5), 1.3, 1.3);
            break;
        case TaggingGlyph::folder:
            addFolderOutline(p);
            break;
        case TaggingGlyph::folderOpen:  // the back of the folder, its front tilted open
            p.moveTo(2, 16);
            p.lineTo(2, 5);
            p.lineTo(8, 5);
            p.lineTo(9.5, 7);
            p.lineTo(16, 7);
            p.lineTo(16, 9.5);
            p.moveTo(2, 16);
            p.lineTo(5, 9.5);
            p.lineTo(19, 9.5);
            p.lineTo(16, 16);
            p.closeSubpath();
            break;
        case TaggingGlyph::folderHere:  // a folder with a tick
            addFolderOutline(p);
            p.moveTo(7, 11.5);
            p.lineTo(9.2, 13.5);
            p.lineTo(13.5, 9.5);
            break;
        case TaggingGlyph::folderParent:  // an arrow up and back
            p.moveTo(17, 17);
            p.lineTo(17, 11);
            p.quadTo(17, 8, 14, 8);
            p.lineTo(4, 8);
            p.moveTo(8, 4);
            p.lineTo(4, 8);
            p.lineTo(8, 12);
            break;
        case TaggingGlyph::folderAdd:  // a folder with a plus
            addFolderOutline(p);
            p.moveTo(10, 9);
            p.lineTo(10, 14);
            p.moveTo(7.5, 11.5);
            p.lineTo(12.5, 11.5);
            break;
        case TaggingGlyph::pathSeparator:  // a chevron to the right
            p.moveTo(7, 3);
            p.lineTo(14, 10);
            p.lineTo(7, 17);
            break;
    }
    return p;
}

// White on clear: both the popup and the popover are dark. The popup's
// are 24 by 24, the popover's 32 by 32 with the pictogram a fifth larger,
// the folder picker's 18 by 18 and its path separator 12 by 12.
QImage drawTaggingGlyph(const QPainterPath& glyph, int side, double scale) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate((side - 20 * scale) / 2, (side - 20 * scale) / 2);
    painter.scale(scale, scale);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(glyph);
    return image;
}

}  // namespace

QImage taggingImage(std::string_view name) {
    struct NamedTaggingImage {
        const char* name;
        TaggingGlyph glyph;
        int side;
        double scale;
    };
    static const std::array<NamedTaggingImage, 17> names{{
        {"tagging_tag", TaggingGlyph::tag, 24, 1.0},
        {"tagging_like", TaggingGlyph::like, 24, 1.0},
        {"tagging_interesting", TaggingGlyph::interesting, 24, 1.0},
        {"tagging_want", TaggingGlyph::want, 24, 1.0},
        {"tagging_todo", TaggingGlyph::todo, 24, 1.0},
        {"tagging_tag1", TaggingGlyph::tag, 32, 1.2},
        {"tagging_like1", TaggingGlyph::like, 32, 1.2},
        {"tagging_interesting1", TaggingGlyph::interesting, 32, 1.2},
        {"tagging_want1", TaggingGlyph::want, 32, 1.2},
        {"tagging_todo1", TaggingGlyph::todo, 32, 1.2},
        {"tagging_shopping1", TaggingGlyph::shopping, 32, 1.2},
        {"tagging_folder", TaggingGlyph::folder, 18, 0.9},
        {"tagging_folder_open", TaggingGlyph::folderOpen, 18, 0.9},
        {"tagging_folder_here", TaggingGlyph::folderHere, 18, 0.9},
        {"tagging_folder_parent", TaggingGlyph::folderParent, 18, 0.9},
        {"tagging_folder_add", TaggingGlyph::folderAdd, 18, 0.9},
        {"tagging_path_separator", TaggingGlyph::pathSeparator, 12, 0.6},
    }};
    // Main thread only, as every view that shows them.
    static std::map<std::string, QImage, std::less<>> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    for (const NamedTaggingImage& n : names) {
        if (name != n.name) continue;
        return made.emplace(n.name, drawTaggingGlyph(taggingGlyphPath(n.glyph), n.side, n.scale))
            .first->second;
    }
    // The other kinds look as their marks on the timeline do.
    using Style = SliderMark::Style;
    static const std::array<std::pair<const char*, Style>, 5> markKinds{{
        {"tagging_screenshot", Style::capture},
        {"tagging_install", Style::install},
        {"tagging_update", Style::update},
        {"tagging_video1", Style::call},
        {"tagging_audio1", Style::audio},
    }};
    for (const auto& [markName, style] : markKinds)
        if (name == markName)
            return made.emplace(markName, drawTaggingGlyph(markGlyph(style), 32, 1.2)).first->second;
    return {};
}

QImage tintedTemplate(const QImage& image, const QColor& color) {
    if (image.isNull()) return {};
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    return tinted;
}

}  // namespace tavrinox
