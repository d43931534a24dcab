#pragma once

// The real recorder over a fresh recordings folder, and the tagged moments
// it stored in app.db, for tests that store tags.
#include <QBuffer>
#include <QImage>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "../../../tests/RealRecorderRun.h"
#include "HangGuard.h"
#include "cloud/MobileScreenshot.h"
#include "common/MainThread.h"
#include "common/MediaTime.h"
#include "db/DBStorage.h"
#include "framekit/FrameReader.h"
#include "frames/AVImageGenerator.h"
#include "frames/FrameProvider.h"
#include "frames/SharedFrameReader.h"
#include "monitor/ActivityQueries.h"
#include "tags/CropData.h"
#include "tags/capture/TagMaker.h"
#include "tags/folders/FolderManager.h"

namespace testsupport {

class RecorderTagsFixture : public fakerecorder::RealRecorderFixture {
protected:
    // The stored moments of that type, oldest first.
    std::vector<mnemix::ActivityQueries::TaggedMoment> moments(const char* type) const {
        auto pool = mnemix::DBStorage::open(root / "app.db", true);
        if (!pool) return {};
        std::vector<mnemix::ActivityQueries::TaggedMoment> out;
        for (auto& m : mnemix::ActivityQueries(pool).getTaggedMoments())
            if (m.type == type) out.push_back(m);
        return out;
    }

    // A frame reader of the recordings, up to date with the recorder once
    // it wrote out at least `count` frames; none (the test failed) when it
    // did not.
    std::unique_ptr<mnemix::FrameReader> recordedFrames(std::size_t count) {
        using namespace std::chrono_literals;
        recorder.waitForFrames(count);
        if (::testing::Test::HasFatalFailure()) return nullptr;
        const auto link = recorder.link;
        auto reader = std::make_unique<mnemix::FrameReader>(
            root.string(), std::make_shared<tavrinox::RecorderLinkFrameSource>([link] { return link; }),
            true);
        bool updated = false;
        reader->updateFromRecorder(true, false, [&] { updated = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return updated; }, testsupport::hangGuard));
        if (reader->currentResult().frames.size() < count) {
            ADD_FAILURE() << reader->currentResult().frames.size() << " frames";
            return nullptr;
        }
        return reader;
    }

    static mnemix::Date dateOfFrame(std::int64_t frame) {
        return mnemix::Date::fromTimeIntervalSince1970(static_cast<double>(frame) / 600.0);
    }

    // A crop of `rect` on the screens as they are, at a recorded frame.
    static tavrinox::CropData cropAt(std::int64_t frame, const QRectF& rect, std::string title) {
        tavrinox::CropData crop;
        crop.date = dateOfFrame(frame);
        crop.setScreens(tavrinox::currentScreenFrames());
        crop.setRect(rect);
        crop.setTitle(std::move(title));
        return crop;
    }

    // A 390x844 phone screenshot of one colour written into `folder` (made
    // when missing; it holds no other) and read back as the sync keeps it,
    // its date in whole seconds.
    static std::shared_ptr<mnemix::cloud::MobileScreenshot> writtenScreenshot(
        const std::filesystem::path& folder, const QColor& color, mnemix::Date date) {
        using mnemix::cloud::MobileScreenshot;
        QImage phone(390, 844, QImage::Format_RGB32);
        phone.fill(color);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        phone.save(&buffer, "PNG");
        std::filesystem::create_directories(folder);
        MobileScreenshot(date, "iPhone", MobileScreenshot::DeviceType::iPhone,
                         MobileScreenshot::ImageFileFormat::png, png)
            .write(folder);
        std::shared_ptr<MobileScreenshot> shot;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            shot = MobileScreenshot::fromFolder(entry.path());
        return shot;
    }

    // The picture of the recorded frame at a date, decoded on its own; a
    // null image when there is none.
    static QImage decodedFrame(mnemix::FrameReader& reader, mnemix::Date date) {
        tavrinox::FrameProvider provider(reader);
        auto data = provider.imageDataProvider(mnemix::cmTime(date));
        if (!data) return {};
        std::optional<QImage> picture;
        data->data([&picture](tavrinox::AVFileImageDataProvider::Result result) {
            QImage image;
            if (auto* bytes = std::get_if<QByteArray>(&result)) image.loadFromData(*bytes, "PNG");
            mnemix::runOnMain([&picture, image] { picture = image; });
        });
        if (!testsupport::spinUntil([&] { return picture.has_value(); }, testsupport::hangGuard)) return {};
        return *picture;
    }
    // The shared folder manager reads this recorder's app.db and stores
    // through `link`; the folders of an earlier test are gone once it
    // returns.
    void shareFolders() {
        link = recorder.link;
        tavrinox::FolderManagerServices services;
        services.recorder = [this] { return link; };
        services.db = [this] { return mnemix::DBStorage::open(root / "app.db", true); };
        auto& folders = tavrinox::FolderManager::shared();
        folders.setServices(services);
        bool loaded = false;
        folders.reload([&] { loaded = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return loaded; }, testsupport::hangGuard));
    }

    // A folder made through the shared folder manager and stored.
    mnemix::Folder madeFolder(const char* name, const std::optional<mnemix::Folder>& parent) {
        std::optional<mnemix::Folder> folder;
        bool done = false;
        tavrinox::FolderManager::shared().createFolder(name, parent, [&](auto made, auto) {
            folder = made;
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, testsupport::hangGuard))
            << fakerecorder::readAll(output);
        EXPECT_TRUE(folder) << name;
        return folder.value_or(mnemix::Folder(name, std::nullopt));
    }

    // The recorder link as shareFolders() hands it out; reset, the app acts
    // as without a recorder.
    std::shared_ptr<tavrinox::RecorderCommunicator> link;
};

}  // namespace testsupport
