#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <string>

#include "calls/transcription/SpeechRecognizer.h"

using namespace mnemix;
using Model = SpeechRecognizer::Model;

TEST(SpeechModels, TheFiveModelsWithTheirStoredNamesAndFiles) {
    struct Case {
        Model model;
        const char* raw;
        const char* display;
        const char* weights;
        const char* encoder;
    } cases[] = {
        {Model::small, "small", "Small", "ggml-small.bin", "ggml-small-encoder.mlmodelc"},
        {Model::mediumq5, "mediumq5", "Medium (Q5)", "ggml-medium-q5_0.bin", "ggml-medium-encoder.mlmodelc"},
        {Model::mediumq8, "mediumq8", "Medium (Q8)", "ggml-medium-q8_0.bin", "ggml-medium-encoder.mlmodelc"},
        {Model::medium, "medium", "Medium (Full)", "ggml-medium.bin", "ggml-medium-encoder.mlmodelc"},
        {Model::largev5q5, "largev5q5", "Large V3 Turbo (Q5)", "ggml-large-v3-turbo-q5_0.bin",
         "ggml-large-v3-encoder.mlmodelc"},
    };
    ASSERT_EQ(allModels().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allModels()[i], c.model);
        EXPECT_EQ(modelRawValue(c.model), c.raw);
        EXPECT_EQ(modelFromRawValue(c.raw), c.model);
        EXPECT_EQ(modelDisplayName(c.model), c.display);
        EXPECT_EQ(modelName(c.model), c.weights);
        EXPECT_EQ(modelEncoderName(c.model), c.encoder);
    }
    for (const char* unknown : {"large", "Small", "", "medium "})
        EXPECT_EQ(modelFromRawValue(unknown), std::nullopt) << unknown;
}

TEST(SpeechModels, LanguagesAreExactLowerCaseNamesWithWhisperCodesAsGiven) {
    ASSERT_EQ(allLanguages().size(), 99u);
    EXPECT_EQ(allLanguages().front(), englishLanguage);
    EXPECT_EQ(languageRawValue(allLanguages().back()), "sundanese");
    struct Case {
        const char* raw;
        const char* code;
    } cases[] = {{"english", "en"},  {"hebrew", "iw"},  {"hawaiian", "haw"},
                 {"javanese", "jw"}, {"nynorsk", "nn"}, {"chinese", "zh"}};
    for (const auto& c : cases) {
        const auto language = languageFromRawValue(c.raw);
        ASSERT_TRUE(language) << c.raw;
        EXPECT_EQ(languageRawValue(*language), c.raw);
        EXPECT_EQ(whisperCode(*language), c.code);
    }
    for (const char* unknown : {"English", "en", "ENGLISH", ""})
        EXPECT_EQ(languageFromRawValue(unknown), std::nullopt) << unknown;
}

TEST(SpeechModels, TheDefaultModelIsTheBundledSmallFileLookedUpEachTime) {
    QTemporaryDir resources;
    ::setenv("PILVAR_RESOURCES", resources.path().toUtf8().constData(), 1);
    EXPECT_EQ(defaultModelPath(), std::nullopt);
    const std::string file = resources.path().toStdString() + "/ggml-small.bin";
    std::ofstream(file) << "weights";
    EXPECT_EQ(defaultModelPath(), file);
    ::unsetenv("PILVAR_RESOURCES");
}

TEST(SpeechModels, WithoutAnInstalledRecognizerCreationFailsAsForAMissingModel) {
    EXPECT_THROW(SpeechRecognizer::create("/models/ggml-small.bin", SpeechRecognizer::Mode::standard(),
                                          std::nullopt, false, {}),
                 SpeechRecognizer::TranscriberError);
    EXPECT_EQ(AudioStreamVAD::create(), nullptr);
}
