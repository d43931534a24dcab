#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "extensions/ExtensionWorkflows.h"
#include "workflows/PlaygroundModel.h"

namespace tavrinox {

// A workflow file that cannot be read; its text says why.
class WorkflowFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One extension's "scripts.json": a JSON array of workflows, written
// compact with sorted keys. A file that fails to read is copied aside to
// "scripts.json.bak" (or .bak.1, .bak.2 ... when that exists) before
// anything may replace it, unless a copy holds its content already, and the failure is handed to the caller
// to show. Main thread.
class WorkflowFile {
public:
    static constexpr const char* fileName = "scripts.json";

    struct Loaded {
        Workflows scripts;
        // What to tell the user when the file could not be read: the
        // reason and where its content was kept.
        std::optional<std::string> error;
    };

    // A missing file reads as no workflows and no error.
    static Loaded load(const std::filesystem::path& file, LLMRegistry& registry,
                       std::shared_ptr<const WorkflowServices> services = {});
    // Replaces the file through a temporary; false with `error` set when
    // it fails, and always when an unreadable file there was not kept aside.
    static bool save(const std::filesystem::path& file, const Workflows& scripts,
                     std::string* error = nullptr);

    // The file's text and back; decode throws WorkflowFileError.
    static std::string encode(const Workflows& scripts);
    static Workflows decode(const std::string& text, LLMRegistry& registry,
                            std::shared_ptr<const WorkflowServices> services = {});
};

}  // namespace tavrinox
