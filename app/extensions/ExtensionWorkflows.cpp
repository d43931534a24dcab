#include "extensions/ExtensionWorkflows.h"

#include <utility>

namespace tavrinox::extensions {

namespace {

ExtensionWorkflows& handedInWorkflows() {
    static ExtensionWorkflows workflows;
    return workflows;
}

}  // namespace

void setExtensionWorkflows(ExtensionWorkflows workflows) {
    handedInWorkflows() = std::move(workflows);
}

const ExtensionWorkflows& extensionWorkflows() {
    return handedInWorkflows();
}

}  // namespace tavrinox::extensions
