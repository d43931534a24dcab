#include "ocr/TextRecognizer.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QByteArray>
#include <algorithm>
#include <cctype>

#include "ocr/TesseractUse.h"
#include "platform/UserDefaults.h"

namespace mnemix {

namespace {

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

struct RecognizedTextDeleter {
    void operator()(char* text) const { delete[] text; }
};

}  // namespace

void limitOpenMPToThisThread() {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
}

std::string TesseractRecognizer::defaultLanguage() {
    auto language = platform::UserDefaults::standard().stringValue("OCRLanguage");
    if (!language || language->empty()) return "eng";
    return *language;
}

struct TesseractRecognizer::Impl {
    tesseract::TessBaseAPI api;
};

TesseractRecognizer::TesseractRecognizer(const std::string& language) : impl_(std::make_unique<Impl>()) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use) throw OCRError::recognizer("the process is ending");
    if (impl_->api.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
        throw OCRError::recognizer("could not load the recognition data of \"" + language + "\"");
    TesseractUse::loaded();
    impl_->api.SetPageSegMode(tesseract::PSM_AUTO);
    // Tesseract's chatter ("Invalid resolution", "Estimating resolution")
    // would go to stderr on every frame.
    impl_->api.SetVariable("debug_file", "/dev/null");
}

TesseractRecognizer::~TesseractRecognizer() {
    endTesseract(impl_);
}

std::vector<DetectedText> TesseractRecognizer::detectText(const QImage& image) {
    limitOpenMPToThisThread();
    const TesseractUse use;
    if (!use || image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    auto& api = impl_->api;
    api.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
    // Screens have no physical resolution; this is Tesseract's own fallback,
    // said once so that it does not guess per image.
    api.SetSourceResolution(70);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw OCRError::recognizer("text recognition failed");
    }
    std::vector<DetectedText> lines;
    const double w = rgb.width();
    const double h = rgb.height();
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            std::unique_ptr<char[], RecognizedTextDeleter> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            std::string text = trimmed(raw.get());
            if (text.empty()) continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            // Tesseract counts from the top-left; the boxes are kept with the
            // origin at the lower-left, as fractions of the image.
            lines.push_back({std::move(text),
                             QRectF(left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h),
                             it->Confidence(tesseract::RIL_TEXTLINE)});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

LazyRecognizer::LazyRecognizer(Factory factory) : factory_(std::move(factory)) {}

std::vector<DetectedText> LazyRecognizer::detectText(const QImage& image) {
    if (!recognizer_) recognizer_ = factory_();
    return recognizer_->detectText(image);
}

}  // namespace mnemix
