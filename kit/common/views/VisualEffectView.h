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

    // Made with the state active.
    VisualEffectView(Material material, BlendingMode blendingMode, QWidget* parent = nullptr);

    Material material() const { return material_; }
    void setMaterial(Material material);
    BlendingMode blendingMode() const { return blendingMode_; }
    void setBlendingMode(BlendingMode blendingMode);
    State state() const { return state_; }
    void setState(State state);

    // 0 until set. Setting it rounds all four corners, whatever
    // roundCorners() holds.
    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

    // All four until set. Setting it rounds only these corners by the
    // current radius.
    Corners roundCorners() const { return roundCorners_; }
    void setRoundCorners(Corners corners);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyMask();

    Material material_;
    BlendingMode blendingMode_;
    State state_ = State::active;
    qreal cornerRadius_ = 0;
    Corners roundCorners_ = Corners::all;
    bool masked_ = false;
    Corners maskCorners_ = Corners::all;  // what the current mask rounds
};

}  // namespace mnemix
