#include "calls/DictationController.h"

#include <unistd.h>

#include <QDir>
#include <QLoggingCategory>
#include <chrono>
#include <cstdio>

#include "calls/core/CallDatabase.h"
#include "calls/core/CallRecordings.h"
#include "calls/monitor/AudioConverter.h"
#include "calls/monitor/CallIds.h"
#include "calls/monitor/EchoCanceller.h"
#include "calls/transcription/AudioWriter.h"
#include "common/MainThread.h"
#include "monitor/AXUtils.h"
#include "monitor/SystemMonitor.h"
#include "platform/atspi/AXObserver.h"
#include "platform/session/DesktopServices.h"
#include "platform/sound/SystemSound.h"
#include "platform/x11/TextTyping.h"
#include "platform/x11/WindowList.h"
#include "sql/DatabasePool.h"

namespace mnemix {

namespace {

namespace attr = platform::ax::attr;
using monitor::AXUtils;
using platform::ax::AXTextRange;
using platform::ax::AXUIElement;

const QLoggingCategory& dictationLog() {
    static const QLoggingCategory category("Dictation.Dictation");
    return category;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

qsizetype codePoints(const QString& text) {
    return text.toUcs4().size();
}

}  // namespace

DictationController::DictationController(DictationServices services) : services_(std::move(services)) {
    if (!services_.microphonePermission)
        services_.microphonePermission = [] { return platform::desktop::hasCaptureSource(2000); };
    if (!services_.frontmostPid) services_.frontmostPid = [] { return platform::activeWindowPid(); };
    if (!services_.applicationElement)
        services_.applicationElement = [](std::int32_t pid) {
            return platform::ax::Accessibility::shared().createApplication(pid);
        };
    if (!services_.extrasDb) services_.extrasDb = [] { return SystemMonitor::shared().extrasDb(); };
    if (!services_.playSound)
        services_.playSound = [](const std::string& name) { platform::playSystemSound(name); };
    if (!services_.openMicrophone) services_.openMicrophone = CallAudioEnvironment::system().openMicrophone;
    if (!services_.typeText) services_.typeText = platform::typeText;
    if (!services_.timers) services_.timers = makeQtMainTimer;
    if (!services_.print) {
        services_.print = [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };
    }
}

DictationController::~DictationController() = default;

DictationController& DictationController::shared() {
    static const std::shared_ptr<DictationController> controller = std::make_shared<DictationController>();
    return *controller;
}

void DictationController::setRecorderHooks(
    std::function<std::optional<std::filesystem::path>(std::int64_t)> folder,
    std::function<void(std::int64_t, std::int64_t)> notifyApp) {
    services_.recorderFolder = std::move(folder);
    services_.notifyApp = std::move(notifyApp);
}

void DictationController::toggle() {
    if (starting_) {
        qCInfo(dictationLog(), "Dictation is starting; toggle ignored");
        return;
    }
    if (isRunning_)
        stopDictation();
    else
        startDictation();
}

// MARK: start

void DictationController::startDictation(std::function<void()> done) {
    if (isRunning_ || starting_) {
        if (done) done();
        return;
    }
    if (!services_.microphonePermission()) {
        qCCritical(dictationLog(), "Microphone permission not granted");
        services_.playSound("Tink");
        if (done) done();
        return;
    }
    starting_ = true;
    std::weak_ptr<DictationController> weak = weak_from_this();
    focusedTextElement([weak, done](std::optional<AXUIElement> field) {
        if (auto self = weak.lock()) self->continueWithField(std::move(field), done);
    });
}

void DictationController::continueWithField(std::optional<AXUIElement> field, std::function<void()> done) {
    if (!field || !isEditableTextField(*field)) {
        qCCritical(dictationLog(), "Text box not found; aborting dictation");
        services_.playSound("Tink");
        starting_ = false;
        if (done) done();
        return;
    }
    // The text around the selection; a field whose text cannot be read
    // would lose its whole content to the first segment.
    const auto value = AXUtils::axValue<QString>(*field, attr::value);
    if (!value) {
        qCCritical(dictationLog(), "Text box value cannot be read; aborting dictation");
        services_.playSound("Tink");
        starting_ = false;
        if (done) done();
        return;
    }
    activeTextBox_ = field;
    const auto range = AXUtils::axValue<AXTextRange>(*field, attr::selectedTextRange);
    if (!range) {
        textBeforeCursor_ = *value;
        textAfterCursor_.clear();
    } else {
        const qsizetype location =
            std::min<qsizetype>(std::max<std::int64_t>(range->location, 0), value->size());
        const qsizetype end = std::min<qsizetype>(
            std::max<std::int64_t>(range->location + range->length, location), value->size());
        textBeforeCursor_ = value->left(location);
        textAfterCursor_ = value->mid(end);
    }
    insertedAt_ = textBeforeCursor_.size();
    inserted_.clear();
    if (range && range->length > 0)
        inserted_ = value->mid(insertedAt_, value->size() - textAfterCursor_.size() - insertedAt_);

    db_ = services_.extrasDb();
    if (!db_) {
        qCCritical(dictationLog(), "Database connection not available");
        services_.playSound("Tink");
        starting_ = false;
        if (done) done();
        return;
    }
    const Date start = Date::now();
    auto db = db_;
    auto hooks = services_.recorderFolder;
    const std::int64_t id = newCallId(start, [db, hooks](std::int64_t candidate) {
        if (hooks)
            if (auto folder = hooks(candidate); folder && std::filesystem::exists(*folder)) return true;
        try {
            return db->read([&](sql::Database& d) {
                return Call::fetchOne(d, "select * from Call where id = ?", {candidate}).has_value();
            });
        } catch (const std::exception&) {
            return false;
        }
    });
    std::filesystem::path folder;
    if (auto own = services_.recorderFolder ? services_.recorderFolder(id) : std::nullopt)
        folder = *own;
    else
        folder = std::filesystem::path(QDir::tempPath().toStdString()) / "dictation";
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
    audioWriter_ = std::make_shared<AudioWriter>(folder / "audio.m4a");
    try {
        db_->write([&](sql::Database& d) { Call(id, "Dictation", start).insertOrUpdate(d); });
    } catch (const std::exception& error) {
        qCCritical(dictationLog(), "Dictation entry not written: %s", error.what());
    }
    currentCallID_ = id;

    const auto t0 = std::chrono::steady_clock::now();
    try {
        std::weak_ptr<DictationController> weak = weak_from_this();
        auto converter = std::make_shared<std::shared_ptr<AudioConverter>>();
        microphone_ = services_.openMicrophone([weak, converter](std::shared_ptr<const PcmBuffer> buffer) {
            // The sound server's thread.
            auto convert = std::atomic_load(converter.get());
            if (!convert) return;
            const std::size_t capacity =
                EchoCanceller::convertedCapacity(buffer->frameLength(), buffer->format().sampleRate);
            if (capacity == 0) return;
            auto output = std::make_shared<PcmBuffer>(workingAudioFormat, capacity);
            if (!convert->convert(*buffer, *output)) {
                qCCritical(dictationLog(), "Audio conversion error: conversion failed");
                return;
            }
            runOnMain([weak, output] {
                if (auto self = weak.lock()) self->handleTappedBuffer(output);
            });
        });
        const AudioFormat input = microphone_->format();
        qCInfo(dictationLog(), "Input format: %fHz, %u channels", input.sampleRate, input.channelCount);
        qCInfo(dictationLog(), "Target format: %fHz, %u channels", workingAudioFormat.sampleRate,
               workingAudioFormat.channelCount);
        try {
            converter_ = std::make_shared<AudioConverter>(input, workingAudioFormat);
        } catch (const std::exception&) {
            qCCritical(dictationLog(),
                       "Unable to create AVAudioConverter from inputFormat (%.0f Hz, %u ch) to bufferFormat",
                       input.sampleRate, input.channelCount);
            throw std::runtime_error("DictationController.DictationError.audioEngineError");
        }
        qCInfo(dictationLog(), "S1: %f", seconds(t0));
        const auto t1 = std::chrono::steady_clock::now();
        speechRecognizer_ =
            SpeechRecognizer::create(defaultModelPath().value_or(""), SpeechRecognizer::Mode::stream(300),
                                     std::nullopt, false, weak_from_this());
        qCInfo(dictationLog(), "S2: %f", seconds(t1));
        const auto t2 = std::chrono::steady_clock::now();
        std::atomic_store(converter.get(), converter_);
        qCInfo(dictationLog(), "S3: %f", seconds(t2));
        qCInfo(dictationLog(), "Start time: %f", seconds(t0));
    } catch (const std::exception& error) {
        failStart(error.what(), std::move(done));
        return;
    }
    if (services_.notifyApp) services_.notifyApp(2, id);
    qCInfo(dictationLog(), "Starting dictation");
    services_.playSound("pause");
    isRunning_ = true;
    starting_ = false;
    if (done) done();
}

// A failed start leaves nothing behind: no entry for audio that was never
// recorded, no writer, recognizer or microphone.
void DictationController::failStart(const std::string& error, std::function<void()> done) {
    qCCritical(dictationLog(), "Error starting microphone recording: %s", error.c_str());
    services_.playSound("Tink");
    tearDown();
    if (db_ && currentCallID_) {
        try {
            db_->write([&](sql::Database& d) { Call(*currentCallID_, "Dictation", Date::now()).remove(d); });
        } catch (const std::exception&) {
        }
    }
    currentCallID_.reset();
    starting_ = false;
    if (done) done();
}

void DictationController::tearDown() {
    microphone_.reset();
    converter_.reset();
    speechRecognizer_.reset();
    audioWriter_.reset();
}

void DictationController::handleTappedBuffer(std::shared_ptr<const PcmBuffer> buffer) {
    // The recognizer first, then the writer.
    if (speechRecognizer_) speechRecognizer_->addAudio(buffer, Date::now());
    if (audioWriter_) audioWriter_->write(buffer);
}

// MARK: stop

void DictationController::stopDictation() {
    qCInfo(dictationLog(), "Stopping dictation");
    services_.playSound("pause");
    microphone_.reset();
    if (services_.notifyApp) services_.notifyApp(3, currentCallID_.value_or(-1));
    // The entry ends now; left open, the next recorder start would end it
    // at its last heartbeat, possibly hours later.
    if (db_ && currentCallID_ && isRunning_) {
        try {
            db_->write([&](sql::Database& d) {
                auto call = Call::fetchOne(d, "select * from Call where id = ?", {*currentCallID_});
                if (call && !call->endDate) {
                    call->endDate = Date::now();
                    call->insertOrUpdate(d);
                }
            });
        } catch (const std::exception& error) {
            qCCritical(dictationLog(), "Dictation entry not ended: %s", error.what());
        }
    }
    tearDown();
    isRunning_ = false;
    allSegments_.clear();
}

// MARK: the focused field

void DictationController::focusedTextElement(std::function<void(std::optional<AXUIElement>)> found) {
    const auto pid = services_.frontmostPid();
    if (!pid) {
        services_.print("Focused app unknown");
        found(std::nullopt);
        return;
    }
    // Our own windows (the debug window) would answer our own calls on the
    // thread that waits for them.
    if (*pid == static_cast<std::int32_t>(::getpid())) {
        found(std::nullopt);
        return;
    }
    const AXUIElement app = services_.applicationElement(*pid);
    if (auto element = AXUtils::axValue<AXUIElement>(app, attr::focusedUIElement)) {
        found(*element);
        return;
    }
    for (const auto& [name, line] :
         {std::pair{attr::manualAccessibility, "Setting AXManualAccessibility to true"},
          std::pair{attr::enhancedUserInterface, "Setting AXEnhancedUserInterface to true"}}) {
        if (AXUtils::axValue<bool>(app, name) == std::optional<bool>(false)) {
            services_.print(line);
            AXUtils::setAXValue(app, name, true);
        }
    }
    retryFocus(std::make_shared<int>(0), app, std::move(found));
}

void DictationController::retryFocus(std::shared_ptr<int> attempts, AXUIElement app,
                                     std::function<void(std::optional<AXUIElement>)> found) {
    if (*attempts >= 20) {
        found(std::nullopt);
        return;
    }
    ++*attempts;
    std::weak_ptr<DictationController> weak = weak_from_this();
    auto timer = services_.timers([weak, attempts, app, found] {
        auto self = weak.lock();
        if (!self) return;
        if (auto element = AXUtils::axValue<AXUIElement>(app, attr::focusedUIElement)) return found(*element);
        self->retryFocus(attempts, app, found);
    });
    timer->start(0.25);
    focusTimers_.push_back(std::move(timer));
    // At most 20 a start; older ones have fired.
    if (focusTimers_.size() > 40) focusTimers_.erase(focusTimers_.begin(), focusTimers_.begin() + 20);
}

bool DictationController::isEditableTextField(const AXUIElement& element) {
    const auto role = AXUtils::role(element);
    if (!role) {
        qCCritical(dictationLog(), "Error getting AXElement role");
        return false;
    }
    qCInfo(dictationLog(), "AXElement has role: %s", qPrintable(*role));
    // Spoken secrets stay out of password fields (and out of the audio).
    if (AXUtils::subrole(element) == QStringLiteral("AXSecureTextField")) {
        qCCritical(dictationLog(), "AXElement is a secure text field");
        return false;
    }
    if (*role == QLatin1String("AXTextField") || *role == QLatin1String("AXTextArea") ||
        *role == QLatin1String("AXComboBox"))
        return true;
    if (*role == QLatin1String("AXStaticText")) {
        if (auto editable = AXUtils::axValue<bool>(element, attr::isEditable)) {
            qCInfo(dictationLog(), "AXElement is editable");
            return *editable;
        }
    } else if (*role == QLatin1String("AXGroup") || *role == QLatin1String("AXUnknown")) {
        platform::ax::AXValue ignored;
        if (element.copyAttributeValue(attr::insertionPointLineNumber, ignored) == AXErrorCode::success) {
            qCInfo(dictationLog(), "AXElement supports text insertion");
            return true;
        }
        if (element.copyAttributeValue(attr::selectedText, ignored) == AXErrorCode::success) {
            qCInfo(dictationLog(), "AXElement supports text selection");
            return true;
        }
    }
    qCCritical(dictationLog(), "AXElement is not an editable text field");
    return false;
}

// MARK: segments

void DictationController::speechRecognizerDidProcessSegments(
    const std::vector<SpeechRecognizer::CompletedSegment>& segments) {
    if (segments.empty()) return;
    std::weak_ptr<DictationController> weak = weak_from_this();
    runOnMain([weak, segment = segments.front()] {
        if (auto self = weak.lock()) self->applySegment(segment);
    });
}

void DictationController::applySegment(const SpeechRecognizer::CompletedSegment& segment) {
    // Late segments of a stopped run are dropped: the run's text stays.
    if (!activeTextBox_ || !isRunning_) return;
    if (allSegments_.empty() || allSegments_.back().isFinal)
        allSegments_.push_back(segment);
    else
        allSegments_.back() = segment;
    QString text;
    for (const auto& s : allSegments_) {
        if (!text.isEmpty()) text += u' ';
        text += QString::fromStdString(s.text);
    }
    const AXUIElement& field = *activeTextBox_;
    // Our text may have moved with the user's typing before it.
    if (auto value = AXUtils::axValue<QString>(field, attr::value);
        value && !inserted_.isEmpty() && value->mid(insertedAt_, inserted_.size()) != inserted_) {
        const qsizetype moved = value->indexOf(inserted_);
        if (moved >= 0) {
            insertedAt_ = moved;
        } else {
            const auto caret = AXUtils::axValue<AXTextRange>(field, attr::selectedTextRange);
            insertedAt_ = caret ? caret->location : value->size();
            inserted_.clear();
        }
    }
    const AXErrorCode rc = field.replaceText(AXTextRange{insertedAt_, inserted_.size()}, text);
    bool written = rc == AXErrorCode::success;
    if (rc == AXErrorCode::attributeUnsupported) {
        // No editable text interface: typed as keys, changing only what
        // differs from the text already typed.
        qsizetype common = 0;
        while (common < inserted_.size() && common < text.size() && inserted_[common] == text[common])
            ++common;
        if (common > 0 && inserted_[common - 1].isHighSurrogate()) --common;
        written = services_.typeText(text.mid(common), static_cast<int>(codePoints(inserted_.mid(common))));
    }
    if (!written) {
        qCCritical(dictationLog(), "Text replacement failed");
        return;
    }
    inserted_ = text;
    AXUtils::setAXValue(field, attr::selectedTextRange, AXTextRange{insertedAt_ + text.size(), 0});
}

}  // namespace mnemix
