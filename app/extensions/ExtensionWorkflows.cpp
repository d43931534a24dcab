#include "extensions/ExtensionWorkflows.h"

#include <utility>

namespace tavrinox::extensions {

namespace {

ExtensionWorkflows& handedIn() {
    static ExtensionWorkflows workflows;
    return workflows;
}

}  // namespace

void setExtensionWorkflows(ExtensionWorkflows workflows) {
    handedIn() = std::move(workflows);
}

const ExtensionWorkflows& extensionWorkflows() {
    return handedIn();
}

}  // namespace tavrinox::extensions
