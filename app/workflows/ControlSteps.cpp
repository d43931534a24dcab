#include <charconv>
#include <limits>

#include "common/JSONCoding.h"
#include "common/TextHelpers.h"
#include "workflows/PlaygroundModel.h"
#include "workflows/Steps.h"

namespace tavrinox::playground {

void SetVariableStep::run(const StepContext& context, StepDone done) {
    const std::string& input = context.input;
    const StepList& steps = context.steps;
    std::string expanded = PlaygroundModel::replaceTags(value_, input, steps, context.services);
    const std::size_t self = indexIn(steps);
    for (std::size_t i = 0; i < self; ++i) {
        auto* earlier = dynamic_cast<SetVariableStep*>(steps[i].get());
        if (earlier && earlier->name() == name_) {
            earlier->setOutput(expanded);
            break;
        }
    }
    done(std::move(expanded), nullptr);
}

void IfStartStep::run(const StepContext& context, StepDone done) {
    const std::string& input = context.input;
    const StepList& steps = context.steps;
    const std::string expanded = PlaygroundModel::replaceTags(condition_, input, steps, context.services);
    const bool holds = expanded == "1" || expanded == "true";
    done(holds != invert_ ? "1" : "0", nullptr);
}

void RepeatStep::parseInput(const std::string& input, const StepList& steps) {
    std::int64_t position = 0;
    if (condition_ != "{INPUT}") {
        const std::string digits = mnemix::keepingCharacters(condition_, "0123456789");
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            throw ModelError::generic("Unable to parse output position from input: \"" + condition_ + "\"");
    }
    if (position < 0 || std::uint64_t(position) >= steps.size() + 1)
        throw ModelError::generic("Invalid output: " + std::to_string(position));
    const std::string& text = position == 0 ? input : steps[std::size_t(position - 1)]->output();
    const nlohmann::json parsed = mnemix::parseBoundedJSONOrDiscarded(text);
    if (!parsed.is_array())
        throw ModelError::generic(
            "Unable to extract an array from input data. Make sure the output of the requested step is an "
            "array in JSON format.");
    inputArray_.assign(parsed.begin(), parsed.end());
    didParseInput_ = true;
}

void RepeatStep::run(const StepContext& context, StepDone done) {
    const std::string& input = context.input;
    const StepList& steps = context.steps;
    try {
        if (!didParseInput_) parseInput(input, steps);
        if (repeatIndex_ < std::int64_t(inputArray_.size())) {
            std::string text;
            try {
                text = compactJSON(inputArray_[std::size_t(repeatIndex_)]);
            } catch (const nlohmann::json::exception&) {
                throw ModelError::generic("Unsupported value at array index " + std::to_string(repeatIndex_) +
                                          ".");
            }
            ++repeatIndex_;
            done(std::move(text), nullptr);
            return;
        }
        ++repeatIndex_;
        done({}, nullptr);
    } catch (const ModelError&) {
        done({}, std::current_exception());
    }
}

std::size_t RepeatStep::nextStepIndex(std::size_t current, const StepList& steps) const {
    if (repeatIndex_ <= std::int64_t(inputArray_.size())) return current + 1;
    for (std::size_t i = current; i < steps.size(); ++i)
        if (steps[i]->type() == StepType::repeatEnd) return i + 1;
    return steps.size();
}

void RepeatStep::reset() {
    Step::reset();
    repeatIndex_ = 0;
    inputArray_.clear();
    didParseInput_ = false;
}

std::size_t RepeatEndStep::nextStepIndex(std::size_t current, const StepList& steps) const {
    for (std::size_t i = std::min(current, steps.size()); i-- > 0;) {
        if (steps[i]->type() != StepType::repeatStart) continue;
        // An extra end after a finished loop passes on: going back would
        // send the run past the first end again, for ever.
        const auto* loop = dynamic_cast<const RepeatStep*>(steps[i].get());
        return loop && loop->finished() ? current + 1 : i;
    }
    return current + 1;
}

}  // namespace tavrinox::playground
