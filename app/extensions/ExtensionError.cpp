#include "extensions/ExtensionError.h"

namespace tavrinox::extensions {

namespace {

const char* caseName(ExtensionError::Kind kind) {
    switch (kind) {
        case ExtensionError::Kind::other:
            return "other";
        case ExtensionError::Kind::publish:
            return "publish";
        case ExtensionError::Kind::importErr:
            return "importErr";
        case ExtensionError::Kind::notFound:
            return "notFound";
        case ExtensionError::Kind::unsupported:
            return "unsupported";
        case ExtensionError::Kind::malformedMessage:
            return "malformedMessage";
        case ExtensionError::Kind::notPermitted:
            return "notPermitted";
    }
    return "other";
}

bool carriesText(ExtensionError::Kind kind) {
    return kind == ExtensionError::Kind::other || kind == ExtensionError::Kind::publish ||
           kind == ExtensionError::Kind::importErr || kind == ExtensionError::Kind::notFound;
}

std::string describe(ExtensionError::Kind kind, const std::string& text) {
    switch (kind) {
        case ExtensionError::Kind::unsupported:
            return "Unsupported";
        case ExtensionError::Kind::malformedMessage:
            return "Malformed message";
        case ExtensionError::Kind::notPermitted:
            return "Not permitted";
        default:
            return text;
    }
}

}  // namespace

ExtensionError::ExtensionError(Kind kind, std::string text)
    : std::runtime_error(describe(kind, text)), kind_(kind), text_(std::move(text)) {}

std::string ExtensionError::description() const {
    return describe(kind_, text_);
}

std::string ExtensionError::textualForm() const {
    if (!carriesText(kind_)) return caseName(kind_);
    // The text as a quoted literal, so an extension can tell where it ends.
    std::string quoted;
    for (const char c : text_) {
        if (c == '"' || c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return std::string(caseName(kind_)) + "(\"" + quoted + "\")";
}

}  // namespace tavrinox::extensions
