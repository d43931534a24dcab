#include "ocr/TesseractEngine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "ocr/TesseractUse.h"
#include "ocr/TextRecognizer.h"

namespace mnemix {

struct TesseractEngine::Impl {
    std::string language;
    std::optional<bool> loaded;
    tesseract::TessBaseAPI api;
    QImage image;  // the pixels Tesseract points into
    QRect rect;
    const std::function<void(int)>* progress = nullptr;

    bool ready() {
        if (!loaded) {
            limitOpenMPToThisThread();
            loaded = api.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) == 0;
            if (*loaded) {
                TesseractUse::loaded();
                api.SetVariable("debug_file", "/dev/null");
            }
        }
        return *loaded;
    }
};

TesseractEngine::TesseractEngine(std::string language) : impl_(std::make_unique<Impl>()) {
    impl_->language = std::move(language);
}

TesseractEngine::~TesseractEngine() {
    if (impl_->loaded.value_or(false)) endTesseract(impl_);
}

void TesseractEngine::setImage(const QImage& image) {
    const TesseractUse use;
    if (!use || !impl_->ready()) return;
    if (image.isNull()) {
        impl_->image = QImage();
        impl_->api.Clear();
        return;
    }
    impl_->image = image.convertToFormat(QImage::Format_RGB888);
    const QImage& rgb = impl_->image;
    impl_->api.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    // Screens have no physical resolution; said once so it does not guess.
    impl_->api.SetSourceResolution(70);
    impl_->rect = rgb.rect();
}

bool TesseractEngine::hasImage() const {
    return !impl_->image.isNull();
}

void TesseractEngine::setRectangle(const QRect& rect) {
    const TesseractUse use;
    if (!use || !hasImage()) return;
    impl_->rect = rect.intersected(impl_->image.rect());
    impl_->api.SetRectangle(impl_->rect.x(), impl_->rect.y(), impl_->rect.width(), impl_->rect.height());
}

void TesseractEngine::setPageSegMode(int mode) {
    const TesseractUse use;
    if (!use || !impl_->ready()) return;
    impl_->api.SetPageSegMode(static_cast<tesseract::PageSegMode>(mode));
}

namespace {
bool reportProgress(tesseract::ETEXT_DESC* monitor, int, int, int, int) {
    auto* report = static_cast<const std::function<void(int)>*>(monitor->cancel_this);
    if (report && *report) (*report)(monitor->progress);
    return false;
}
}  // namespace

std::optional<std::string> TesseractEngine::recognize(const std::function<void(int)>& progress) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use || !impl_->ready() || !hasImage() || impl_->rect.isEmpty()) return std::nullopt;
    tesseract::ETEXT_DESC monitor;
    // cancel_this is Tesseract's opaque pointer for the caller.
    monitor.cancel_this = const_cast<std::function<void(int)>*>(&progress);
    monitor.progress_callback2 = &reportProgress;
    if (impl_->api.Recognize(&monitor) != 0) return std::nullopt;
    std::unique_ptr<char[]> text(impl_->api.GetUTF8Text());
    if (!text) return std::nullopt;
    return std::string(text.get());
}

std::vector<TesseractEngine::Word> TesseractEngine::recognizedWords() {
    const TesseractUse use;
    std::vector<Word> words;
    if (!use || !impl_->ready() || !hasImage()) return words;
    std::unique_ptr<tesseract::ResultIterator> it(impl_->api.GetIterator());
    if (!it) return words;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
        words.push_back({QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), std::string(text.get())});
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

std::optional<std::vector<QRect>> TesseractEngine::componentBoxes(int level) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use || !impl_->ready() || !hasImage()) return std::nullopt;
    Boxa* boxes = impl_->api.GetComponentImages(static_cast<tesseract::PageIteratorLevel>(level), true,
                                                nullptr, nullptr);
    if (!boxes) return std::nullopt;
    std::vector<QRect> result;
    const int n = boxaGetCount(boxes);
    result.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0) result.emplace_back(x, y, w, h);
    }
    boxaDestroy(&boxes);
    return result;
}

}  // namespace mnemix
