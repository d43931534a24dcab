// test-labels: display
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "db/DBStorage.h"
#include "db/FrameOCR.h"
#include "ocr/OCRWindowMemory.h"
#include "ocr/TextRecognizer.h"
#include "platform/x11/ScreenCapture.h"
#include "recorder/OCREngine.h"
#include "sql/DatabasePool.h"

using namespace mnemix;

namespace {

bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > testsupport::hangGuardMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(10000);
    }
    return true;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

int darkPixels(const QImage& image, QRect rect) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) n += qGray(image.pixel(x, y)) < 100;
    return n;
}

class RenderedTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pool = DBStorage::open(dir.filePath("app.db").toStdString(), false);
        ASSERT_TRUE(pool);
        label.setStyleSheet("QLabel { background: white; color: black; padding: 8px; }");
        QFont font = label.font();
        font.setPixelSize(40);
        font.setBold(true);
        label.setFont(font);
        label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label.setGeometry(QRect(60, 60, 760, 170));
        label.setWindowFlag(Qt::FramelessWindowHint);
    }

    // Shows the lines and grabs the screen once they are painted.
    QImage show(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
        label.setText(QString::fromStdString(text));
        label.show();
        QImage shot;
        EXPECT_TRUE(waitUntil([&] {
            auto image = capturer.grab();
            if (!image) return false;
            const QRect at = capturer.imageRect(QRectF(label.geometry())).intersected(image->rect());
            if (at.isEmpty() || qGray(image->pixel(at.topLeft() + QPoint(2, 2))) < 250) return false;
            const int dark = darkPixels(*image, at);
            if (dark == 0 || dark == lastDark) return false;
            lastDark = dark;
            shot = *image;
            return true;
        })) << "text never painted";
        return shot;
    }

    OCREngine::Services services() {
        OCREngine::Services s;
        s.database = [p = pool] { return p; };
        s.application = [](std::int64_t) { return std::nullopt; };
        s.activeTabURL = [](std::uint32_t) { return std::nullopt; };
        s.imageRect = [this](const QRectF& r) { return QRectF(capturer.imageRect(r)); };
        s.delegate = [] { return std::shared_ptr<OCRCaptureDelegate>(); };
        return s;
    }

    std::vector<FrameOCR> frames() {
        return pool->read(
            [](sql::Database& db) { return FrameOCR::fetchAll(db, "SELECT * FROM FrameOCR ORDER BY id"); });
    }

    QTemporaryDir dir;
    std::shared_ptr<sql::DatabasePool> pool;
    platform::ScreenCapturer capturer;
    QLabel label;
    int lastDark = -1;
};

}  // namespace

TEST_F(RenderedTextTest, WindowTextIsStoredWithOneBoxPerLineFromTheBottomLeft) {
    const std::vector<std::string> first = {"Quarterly planning meeting", "Budget review for marketing",
                                            "Action items and owners"};
    OCREngine engine(services());
    const OCRWindow window{21, 1, static_cast<std::uint32_t>(label.winId()), "Planning",
                           QRectF(label.geometry())};

    Frame frame;
    frame.cgImage = show(first);
    frame.absoluteTime = CMTime::withSeconds(1700000000);
    engine.recognize(frame, window);
    engine.sync([] {});

    auto stored = frames();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(lower(stored[0].text), lower(first[0] + "\n" + first[1] + "\n" + first[2]));
    const auto lines = pool->read([&](sql::Database& db) {
        return OCRText::fetchAll(db, "SELECT * FROM OCRText WHERE frameID = ? ORDER BY id", {*stored[0].id});
    });
    ASSERT_EQ(lines.size(), first.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QRectF& b = lines[i].bounds;
        EXPECT_EQ(lower(lines[i].text), lower(first[i]));
        EXPECT_GT(b.x(), 0.0);
        EXPECT_GT(b.y(), 0.0);
        EXPECT_LT(b.right(), 1.0);
        EXPECT_LT(b.bottom(), 1.0);
        EXPECT_GT(b.width(), 0.2);
        // The first line is the top one: the highest from the bottom.
        if (i > 0) {
            EXPECT_LT(b.y(), lines[i - 1].bounds.y());
        }
    }

    // 9 s later with most of the text replaced: read and stored again.
    const QImage before = frame.cgImage;
    frame.cgImage =
        show({"Quarterly planning meeting", "Hiring plan for engineering", "Office move in spring"});
    frame.absoluteTime = CMTime::withSeconds(1700000009);
    engine.recognize(frame, window);
    engine.sync([] {});
    const QRect at = capturer.imageRect(QRectF(label.geometry()));
    const double changed = imageDifference(frame.cgImage.copy(at), before.copy(at));
    stored = frames();
    ASSERT_EQ(stored.size(), 2u) << "changed fraction " << changed;
    EXPECT_NE(lower(stored[1].text).find("hiring plan"), std::string::npos) << stored[1].text;
}
