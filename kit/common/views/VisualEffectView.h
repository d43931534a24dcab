#pragma once

#include <QWidget>

#include "common/ShapeHelpers.h"

namespace mnemix {

// A background panel. X11 has no behind-window blur, so the material is drawn
// as a flat translucent fill; the mask rounds its corners.
class VisualEffectView : public QWidget {
public:
    // Raw values as the stored and configured ones.
    enum class Material : int {
        appearanceBased = 0,
        light = 1,
        dark = 2,
        titlebar = 3,
        selection = 4,
        menu = 5,
        popover = 6,
        sidebar = 7,
        headerView = 10,
        sheet = 11,
        windowBackground = 12,
        hudWindow = 13,
        fullScreenUI = 15,
        toolTip = 17,
        contentBackground = 18,
        underWindowBackground = 21,
        underPageBackground = 22,
    };
    enum class BlendingMode : int { behindWindow = 0, withinWindow = 1 };
    enum class State : int { followsWindowActiveState = 0, active = 1, inactive = 2 };

    // Made with the state active; the material and the blending stay.
    VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent = nullptr);

    Material material() const { return material_; }
    BlendingMode blendingMode() const { return blendingMode_; }
    State state() const { return state_; }
    void setState(State state);

    // 0 until set. Setting it rounds all four corners.
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyMask();

    const Material material_;
    const BlendingMode blendingMode_;
    State state_ = State::active;
    qreal cornerRadius_ = 0;
    bool masked_ = false;
};

}  // namespace mnemix
