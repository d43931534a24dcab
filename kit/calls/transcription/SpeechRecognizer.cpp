#include "calls/transcription/SpeechRecognizer.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

namespace mnemix {

namespace {

struct ModelRow {
    const char* rawValue;
    const char* displayName;
    const char* modelName;
    const char* encoderName;
};

constexpr std::array<ModelRow, 5> modelRows{{
    {"small", "Small", "ggml-small.bin", "ggml-small-encoder.mlmodelc"},
    {"mediumq5", "Medium (Q5)", "ggml-medium-q5_0.bin", "ggml-medium-encoder.mlmodelc"},
    {"mediumq8", "Medium (Q8)", "ggml-medium-q8_0.bin", "ggml-medium-encoder.mlmodelc"},
    {"medium", "Medium (Full)", "ggml-medium.bin", "ggml-medium-encoder.mlmodelc"},
    {"largev5q5", "Large V3 Turbo (Q5)", "ggml-large-v3-turbo-q5_0.bin", "ggml-large-v3-encoder.mlmodelc"},
}};

struct LanguageRow {
    const char* rawValue;
    const char* code;
};

constexpr std::array<LanguageRow, 99> languageRows{{
    {"english", "en"},    {"chinese", "zh"},     {"german", "de"},        {"spanish", "es"},
    {"russian", "ru"},    {"korean", "ko"},      {"french", "fr"},        {"japanese", "ja"},
    {"portuguese", "pt"}, {"turkish", "tr"},     {"polish", "pl"},        {"catalan", "ca"},
    {"dutch", "nl"},      {"arabic", "ar"},      {"swedish", "sv"},       {"italian", "it"},
    {"indonesian", "id"}, {"hindi", "hi"},       {"finnish", "fi"},       {"vietnamese", "vi"},
    {"hebrew", "iw"},     {"ukrainian", "uk"},   {"greek", "el"},         {"malay", "ms"},
    {"czech", "cs"},      {"romanian", "ro"},    {"danish", "da"},        {"hungarian", "hu"},
    {"tamil", "ta"},      {"norwegian", "no"},   {"thai", "th"},          {"urdu", "ur"},
    {"croatian", "hr"},   {"bulgarian", "bg"},   {"lithuanian", "lt"},    {"latin", "la"},
    {"maori", "mi"},      {"malayalam", "ml"},   {"welsh", "cy"},         {"slovak", "sk"},
    {"telugu", "te"},     {"persian", "fa"},     {"latvian", "lv"},       {"bengali", "bn"},
    {"serbian", "sr"},    {"azerbaijani", "az"}, {"slovenian", "sl"},     {"kannada", "kn"},
    {"estonian", "et"},   {"macedonian", "mk"},  {"breton", "br"},        {"basque", "eu"},
    {"icelandic", "is"},  {"armenian", "hy"},    {"nepali", "ne"},        {"mongolian", "mn"},
    {"bosnian", "bs"},    {"kazakh", "kk"},      {"albanian", "sq"},      {"swahili", "sw"},
    {"galician", "gl"},   {"marathi", "mr"},     {"punjabi", "pa"},       {"sinhala", "si"},
    {"khmer", "km"},      {"shona", "sn"},       {"yoruba", "yo"},        {"somali", "so"},
    {"afrikaans", "af"},  {"occitan", "oc"},     {"georgian", "ka"},      {"belarusian", "be"},
    {"tajik", "tg"},      {"sindhi", "sd"},      {"gujarati", "gu"},      {"amharic", "am"},
    {"yiddish", "yi"},    {"lao", "lo"},         {"uzbek", "uz"},         {"faroese", "fo"},
    {"haitian", "ht"},    {"pashto", "ps"},      {"turkmen", "tk"},       {"nynorsk", "nn"},
    {"maltese", "mt"},    {"sanskrit", "sa"},    {"luxembourgish", "lb"}, {"myanmar", "my"},
    {"tibetan", "bo"},    {"tagalog", "tl"},     {"malagasy", "mg"},      {"assamese", "as"},
    {"tatar", "tt"},      {"hawaiian", "haw"},   {"lingala", "ln"},       {"hausa", "ha"},
    {"bashkir", "ba"},    {"javanese", "jw"},    {"sundanese", "su"},
}};

const ModelRow& row(SpeechRecognizer::Model model) {
    return modelRows[static_cast<std::size_t>(model)];
}

const LanguageRow& row(SpeechRecognizer::Language language) {
    return languageRows[static_cast<std::size_t>(language)];
}

std::mutex factoryMutex;
SpeechRecognizer::Factory& recognizerFactory() {
    static SpeechRecognizer::Factory factory;
    return factory;
}
AudioStreamVAD::Factory& vadFactory() {
    static AudioStreamVAD::Factory factory;
    return factory;
}

}  // namespace

void SpeechRecognizer::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex);
    recognizerFactory() = std::move(factory);
}

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::create(const std::string& modelPath, Mode mode,
                                                           std::optional<double> silenceWarningDuration,
                                                           bool debugAudio,
                                                           std::weak_ptr<SpeechRecognizerDelegate> delegate) {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = recognizerFactory();
    }
    if (!factory || modelPath.empty()) throw TranscriberError(TranscriberError::Code::initializationFailed);
    auto recognizer = factory(modelPath, mode, silenceWarningDuration, debugAudio, std::move(delegate));
    if (!recognizer) throw TranscriberError(TranscriberError::Code::initializationFailed);
    return recognizer;
}

void AudioStreamVAD::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex);
    vadFactory() = std::move(factory);
}

std::shared_ptr<AudioStreamVAD> AudioStreamVAD::create() {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = vadFactory();
    }
    return factory ? factory() : nullptr;
}

std::string_view modelRawValue(SpeechRecognizer::Model model) {
    return row(model).rawValue;
}

std::optional<SpeechRecognizer::Model> modelFromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < modelRows.size(); ++i)
        if (rawValue == modelRows[i].rawValue) return static_cast<SpeechRecognizer::Model>(i);
    return std::nullopt;
}

std::string_view modelDisplayName(SpeechRecognizer::Model model) {
    return row(model).displayName;
}

std::string_view modelName(SpeechRecognizer::Model model) {
    return row(model).modelName;
}

std::string_view modelEncoderName(SpeechRecognizer::Model model) {
    return row(model).encoderName;
}

const std::vector<SpeechRecognizer::Model>& allModels() {
    static const std::vector<SpeechRecognizer::Model> models = [] {
        std::vector<SpeechRecognizer::Model> all;
        for (std::size_t i = 0; i < modelRows.size(); ++i)
            all.push_back(static_cast<SpeechRecognizer::Model>(i));
        return all;
    }();
    return models;
}

std::optional<std::string> defaultModelPath() {
    const auto path = std::filesystem::path(resourcesFolder()) / "ggml-small.bin";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path.string();
}

const std::vector<SpeechRecognizer::Language>& allLanguages() {
    static const std::vector<SpeechRecognizer::Language> languages = [] {
        std::vector<SpeechRecognizer::Language> all;
        for (std::size_t i = 0; i < languageRows.size(); ++i)
            all.push_back(static_cast<SpeechRecognizer::Language>(i));
        return all;
    }();
    return languages;
}

std::string_view languageRawValue(SpeechRecognizer::Language language) {
    return row(language).rawValue;
}

std::optional<SpeechRecognizer::Language> languageFromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < languageRows.size(); ++i)
        if (rawValue == languageRows[i].rawValue) return static_cast<SpeechRecognizer::Language>(i);
    return std::nullopt;
}

std::string_view whisperCode(SpeechRecognizer::Language language) {
    return row(language).code;
}

std::string resourcesFolder() {
    if (const char* override = std::getenv("PILVAR_RESOURCES"); override && *override) return override;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path().parent_path() / "share" / "pilvar").string();
}

}  // namespace mnemix
