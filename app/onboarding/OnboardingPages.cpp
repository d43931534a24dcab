#include "OnboardingPages.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>
#include <map>

#include "OnboardingControls.h"
#include "OnboardingPictures.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

void centreAt(QWidget* widget, int centreX, int top, int width = -1) {
    const QSize hint = widget->sizeHint();
    const int w = width < 0 ? hint.width() : width;
    const int h = width < 0                       ? hint.height()
                  : widget->heightForWidth(w) > 0 ? widget->heightForWidth(w)
                                                  : hint.height();
    widget->setGeometry(centreX - w / 2, top, w, h);
}

}  // namespace

QFont poppins(double points, bool bold) {
    static const bool installed = [] {
        for (const QString& family : QFontDatabase::families())
            if (family.startsWith("Poppins")) return true;
        return false;
    }();
    QFont font = installed ? QFont("Poppins") : systemFont(points);
    font.setPointSizeF(points);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QLabel* onboardingLabel(const QString& text, const QFont& font, QWidget* parent, double letterSpacing) {
    auto* label = new QLabel(text, parent);
    QFont f = font;
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing / 2);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, onboardingTextColor());
    label->setPalette(palette);
    return label;
}

void applyTitleFontRule(QWidget* page) {
    if (!page) return;
    const auto children = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (children.isEmpty()) return;
    auto* first = qobject_cast<QLabel*>(children.front());
    if (first && !first->font().family().startsWith("Poppins") && first->font().pointSizeF() < 22)
        first->setFont(poppins(22, true));
}

QString productSiteAddress(const QString& path) {
    const QByteArray host = qgetenv("PILVAR_SITE_URL");
    return QString::fromUtf8(host.isEmpty() ? QByteArray("https://pilvar.app") : host) + path;
}

// --- OnboardingImage ---

OnboardingImage::OnboardingImage(const QString& name, QSize box, QWidget* parent)
    : QWidget(parent), name_(name), pixmap_(":/onboarding/" + name + ".png") {
    setObjectName(name);
    resize(box);
    setFixedSize(box);
}

void OnboardingImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (pixmap_.isNull()) {
        // No bundled picture: the page's own painted one.
        paintOnboardingPicture(p, name_, QRectF(rect()));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize scaled = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                 pixmap_);
}

// --- Welcome and intro ---

OnboardingWelcomeStep::OnboardingWelcomeStep(QWidget* parent) : QWidget(parent) {
    setObjectName("OnboardingWelcomeStep");
    logoImage = new OnboardingImage("q1_logo_color", QSize(410, 132), this);
    titleLbl = onboardingLabel("Welcome to Pilvar", poppins(28, true), this);
    subtitleLbl = onboardingLabel("Ask Hard Questions Get Simple Answers", poppins(18, false), this);
}

void OnboardingWelcomeStep::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    logoImage->move(cx - logoImage->width() / 2, 107);
    centreAt(titleLbl, cx, logoImage->geometry().bottom() + 1 + 50);
    centreAt(subtitleLbl, cx, titleLbl->geometry().bottom() + 1 + 4);
}

OnboardingIntroStep::OnboardingIntroStep(QWidget* parent) : QWidget(parent) {
    captureImage = new OnboardingImage("onboarding_capture", QSize(420, 220), this);
    titleLbl = onboardingLabel("Pilvar – Building Your Digital Life", poppins(22, true), this);
    subtitleLbl = onboardingLabel(
        "Pilvar allows you to capture, structure and interact with your digital life. Remember anything "
        "you’ve seen or heard. Query your own life, gain insights and drive new results. The possibilities "
        "are "
        "endless.",
        systemFont(14), this);
    subtitleLbl->setWordWrap(true);
}

void OnboardingIntroStep::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    captureImage->move(cx - captureImage->width() / 2, 70);
    const int subtitleHeight = subtitleLbl->heightForWidth(520);
    // The title's bottom sits 80 above the page's bottom; the subtitle
    // hangs below it.
    const QSize title = titleLbl->sizeHint();
    titleLbl->setGeometry(cx - title.width() / 2, height() - 80 - title.height(), title.width(),
                          title.height());
    subtitleLbl->setGeometry(cx - 260, titleLbl->geometry().bottom() + 1 + 10, 520, subtitleHeight);
}

// --- Text pages ---

OnboardingTextPage::OnboardingTextPage(const QString& title, const QStringList& lines, QWidget* parent)
    : QWidget(parent) {
    titleLbl = onboardingLabel(title, poppins(22, true), this);
    for (const QString& line : lines) {
        auto* label = onboardingLabel(line, systemFont(15), this);
        label->setWordWrap(true);
        lines_.push_back(label);
    }
}

void OnboardingTextPage::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    centreAt(titleLbl, cx, 90);
    int top = titleLbl->geometry().bottom() + 1 + 36;
    for (QLabel* line : lines_) {
        centreAt(line, cx, top, 560);
        top = line->geometry().bottom() + 1 + 18;
    }
}

OnboardingReviewsStep::OnboardingReviewsStep(QWidget* parent)
    : OnboardingTextPage("What people remember with Pilvar",
                         {"“I found the slide I saw in a call three weeks ago in seconds.”",
                          "“It is like having a search box for my own day.”",
                          "“Finally I can answer ‘where did I read that?’.”"},
                         parent) {}

OnboardingPrivacyStep::OnboardingPrivacyStep(std::function<void(const QString&)> open, QWidget* parent)
    : OnboardingTextPage("Your data stays yours",
                         {"Everything Pilvar records is kept on this computer, in your own folder.",
                          "You choose what is recorded, and you can pause at any time."},
                         parent),
      open_(std::move(open)) {
    linkButton = new QPushButton("Read our privacy policy", this);
    linkButton->setObjectName("onboard-privacy-link");
    linkButton->setFlat(true);
    linkButton->setCursor(Qt::PointingHandCursor);
    QFont font = systemFont(15);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    linkButton->setFont(font);
    QPalette palette = linkButton->palette();
    palette.setColor(QPalette::ButtonText, onboardingLinkBlue());
    linkButton->setPalette(palette);
    connect(linkButton, &QPushButton::clicked, this, [this] { privacyLink(); });
}

void OnboardingPrivacyStep::privacyLink() {
    if (open_) open_(productSiteAddress("/privacy"));
}

void OnboardingPrivacyStep::resizeEvent(QResizeEvent* event) {
    OnboardingTextPage::resizeEvent(event);
    const int top = lines_.empty() ? 200 : lines_.back()->geometry().bottom() + 1 + 24;
    centreAt(linkButton, width() / 2, top);
}

OnboardingPermissionsStep::OnboardingPermissionsStep(QWidget* parent)
    : OnboardingTextPage("A few permissions are needed",
                         {"Accessibility lets Pilvar read the names of your applications and windows.",
                          "Screen recording lets Pilvar capture and read what your screens show.",
                          "Both stay on this computer."},
                         parent) {}

// --- Permission pages ---

OnboardingPermissionPage::OnboardingPermissionPage(const QString& title, const QString& imageName,
                                                   const QStringList& steps, bool disableDemos,
                                                   QWidget* parent)
    : QWidget(parent) {
    titleLbl = onboardingLabel(title, poppins(22, true), this);
    permissionImage = new OnboardingImage(imageName, QSize(220, 220), this);
    permissionImage->setObjectName("permissionImage");
    auto* demo = new QWidget(this);
    demo->setObjectName("demoView");
    demo->setStyleSheet("#demoView { background: white; border-radius: 10px; }");
    int top = 18;
    for (const QString& step : steps) {
        auto* line = onboardingLabel(step, systemFont(14), demo, 0);
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        line->setWordWrap(true);
        line->setGeometry(18, top, 284, 40);
        top += 48;
    }
    demo->resize(320, top + 6);
    demoView = demo;
    if (disableDemos) delete demo;
}

void OnboardingPermissionPage::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    centreAt(titleLbl, cx, 60);
    const int top = titleLbl->geometry().bottom() + 1 + 40;
    if (demoView) {
        permissionImage->move(cx - 24 - permissionImage->width(), top);
        demoView->move(cx + 24, top);
    } else {
        permissionImage->move(cx - permissionImage->width() / 2, top);
    }
}

OnboardingAccessibilityStep::OnboardingAccessibilityStep(bool disableDemos, QWidget* parent)
    : OnboardingPermissionPage("Allow accessibility", "onboarding_accessibility",
                               {"1. Click “Turn On Accessibility”.",
                                "2. Or turn on the desktop's assistive technologies yourself.",
                                "3. Come back here: Pilvar notices it by itself."},
                               disableDemos, parent) {}

OnboardingScreenrecordStep::OnboardingScreenrecordStep(bool disableDemos, QWidget* parent)
    : OnboardingPermissionPage(
          "Allow screen recording", "onboarding_screenrecord",
          {"1. Click “Check Screen Recording”.", "2. Pilvar records an X11 session only.",
           "3. Come back here: Pilvar notices it by itself."},
          disableDemos, parent) {}

// --- Closing page ---

OnboardingKeyAnimation::OnboardingKeyAnimation(const QString& name, const QString& keyText, QWidget* parent)
    : QWidget(parent), keyText_(keyText) {
    setObjectName(name + "Animation");
    // Screen readers say the key the cap paints.
    setAccessibleName(keyText_);
    if (keyText_.isEmpty()) return;
    auto* loop = new QVariantAnimation(this);
    loop->setStartValue(0.0);
    loop->setEndValue(1.0);
    // Three quarters of the normal speed of a one-second press.
    loop->setDuration(static_cast<int>(1000 / 0.75));
    loop->setLoopCount(-1);
    connect(loop, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        phase_ = value.toDouble();
        update();
    });
    loop->start();
}

void OnboardingKeyAnimation::paintEvent(QPaintEvent*) {
    if (!hasAnimation()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The key goes down in the middle of each loop.
    const double press = phase_ > 0.4 && phase_ < 0.7 ? 6 : 0;
    const QRectF cap = QRectF(rect()).adjusted(30, 40 + press, -30, -40 + press);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(cap.translated(0, 8 - press), 18, 18);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0xd0, 0xd4, 0xdc), 2));
    p.drawRoundedRect(cap, 18, 18);
    p.setPen(onboardingTextColor());
    // A long name ("Ctrl+Shift") gets smaller type to stay on its cap.
    QFont font = poppins(26, true);
    while (font.pointSizeF() > 10 && QFontMetricsF(font).horizontalAdvance(keyText_) > cap.width() - 16)
        font.setPointSizeF(font.pointSizeF() - 1);
    p.setFont(font);
    p.drawText(cap, Qt::AlignCenter, keyText_);
}

AllSetUpView::AllSetUpView(const std::optional<GlobalKeybindPreferences>& combination, QWidget* parent)
    : QWidget(parent) {
    setObjectName("AllSetUpView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, onboardingBackground());
    setPalette(palette);
    firstTitle = onboardingLabel("✨ Hooray! Ready for Pilvar? ✨", poppins(28, true), this);
    secondTitle = onboardingLabel("Your Pilvar adventure awaits and remembering\none thing unlocks it all",
                                  systemFont(16), this);
    actionTitle = onboardingLabel("Press the magic combo:", systemFont(14, QFont::Bold), this);
    plusTitle = onboardingLabel("+", systemFont(44), this, 0);
    // The caps name the keys as the settings do: "Super" + "Tab".
    QStringList keys = QString::fromStdString(shortcutName(combination)).split(QLatin1Char('+'));
    const QString key = keys.size() > 1 ? keys.takeLast() : QString();
    controlAnimation = new OnboardingKeyAnimation("control", keys.join(QLatin1Char('+')), this);
    tabAnimation = new OnboardingKeyAnimation("tab", key, this);
    plusTitle->setVisible(!key.isEmpty());
}

void AllSetUpView::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    centreAt(firstTitle, cx, 67 + 40);
    centreAt(secondTitle, cx, firstTitle->geometry().bottom() + 1 + 8);
    centreAt(actionTitle, cx, secondTitle->geometry().bottom() + 1 + 48);
    const int top = actionTitle->geometry().bottom() + 1 - 8;
    const QSize plus = plusTitle->sizeHint();
    const int plusLeft = cx + 36 - plus.width() / 2;
    controlAnimation->setGeometry(plusLeft - 20 - 200, top, 200, 200);
    tabAnimation->setGeometry(plusLeft + plus.width() - 18, top, 200, 200);
    plusTitle->setGeometry(plusLeft, top + 100 - 10 - plus.height() / 2, plus.width(), plus.height());
}

// --- Logged in ---

LoginSuccessfullStep::LoginSuccessfullStep(QWidget* parent) : QWidget(parent) {
    setObjectName("LoginSuccessfullStep");
    allSetUpImage = new OnboardingImage("onboarding_logged_in", QSize(118, 122), this);
    titleLbl = onboardingLabel("You’re logged in", systemFont(28, QFont::Bold), this, 0);
    subtitleLbl = onboardingLabel("A few permissions are needed!", systemFont(16), this, 0);
}

void LoginSuccessfullStep::resizeEvent(QResizeEvent*) {
    const int cx = width() / 2;
    allSetUpImage->move(cx - allSetUpImage->width() / 2, 120);
    const QSize title = titleLbl->sizeHint();
    titleLbl->setGeometry(cx - title.width() / 2, allSetUpImage->geometry().bottom() + 1 + 55, title.width(),
                          42);
    const QSize subtitle = subtitleLbl->sizeHint();
    subtitleLbl->setGeometry(cx - subtitle.width() / 2, titleLbl->geometry().bottom() + 1 + 8,
                             subtitle.width(), 24);
}

}  // namespace tavrinox
