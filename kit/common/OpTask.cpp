#include "common/OpTask.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace mnemix {

std::string errorText(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string unqualifiedTypeName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    const std::string full = status == 0 && demangled ? demangled.get() : type.name();
    // Drop the qualification of the outermost name only; template arguments
    // keep theirs.
    size_t cut = 0;
    int depth = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') cut = i + 2;
    }
    return full.substr(cut);
}

std::string OpTaskBase::info() const {
    return info_.get();
}

void OpTaskBase::setInfo(std::string text) {
    info_.set(std::move(text));
}

std::string OpTaskBase::progress() const {
    return progress_.get();
}

void OpTaskBase::setProgress(std::string text) {
    progress_.set(std::move(text));
}

void OpTaskBase::updateProgress(std::string text) {
    objectWillChange().send();
    setProgress(std::move(text));
}

void OpTaskBase::updateInfo(std::string text) {
    objectWillChange().send();
    setInfo(std::move(text));
}

OpLogger OpTaskBase::currentLogger() {
    if (auto* queue = dynamic_cast<ObservableOperationQueue*>(OperationQueue::current()))
        return queue->logger();
    return nullptr;
}

void OpTaskBase::report(const OpLogger& logger, double start, double end,
                        const std::exception_ptr& error) const {
    if (!logger) return;
    if (error)
        logger(start, end, "ERROR " + typeName() + " " + errorText(error));
    else
        logger(start, end, typeName() + " " + info());
}

std::string OpTaskBase::describeTexts(const std::string& input) const {
    return typeName() + ": " + input + " " + info() + " " + progress();
}

}  // namespace mnemix
