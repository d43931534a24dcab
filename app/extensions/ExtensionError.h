#pragma once

#include <stdexcept>
#include <string>

namespace tavrinox::extensions {

// The error of the extension platform. description() is what the app's own
// alerts show; textualForm() is what an extension reads in an error answer
// (the case name, and the text in quotes for a case that carries one).
class ExtensionError : public std::runtime_error {
public:
    enum class Kind { other, publish, importErr, notFound, unsupported, malformedMessage, notPermitted };

    ExtensionError(Kind kind, std::string text = {});
    static ExtensionError other(std::string text) { return {Kind::other, std::move(text)}; }
    static ExtensionError notFound(std::string text) { return {Kind::notFound, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string description() const;
    std::string textualForm() const;

private:
    Kind kind_;
    std::string text_;
};

}  // namespace tavrinox::extensions
