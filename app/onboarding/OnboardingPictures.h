#pragma once

#include <QPainter>
#include <QRectF>
#include <QString>

namespace tavrinox {

// The onboarding pages' pictures, painted in the app's colours: the logo
// ("q1_logo_color"), capture and reading ("onboarding_capture"), the two
// permission pages ("onboarding_accessibility", "onboarding_screenrecord")
// and the signed-in mark ("onboarding_logged_in"), each fitted into `box`.
// False for a name it does not paint.
bool paintOnboardingPicture(QPainter& p, const QString& name, const QRectF& box);

}  // namespace tavrinox
