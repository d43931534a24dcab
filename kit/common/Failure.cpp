#include "common/Failure.h"

#include <QtDebug>

namespace mnemix {

void breakPoint(const std::string& message, const char* file, int line) {
    const std::string text = message + " in '" + file + ":" + std::to_string(line) + "'";
    qCritical("breakpoint: %s", text.c_str());
}

void breakPoint(const std::exception* error, const char* file, int line) {
    breakPoint(error ? std::string(error->what()) : std::string("nil"), file, line);
}

void logShouldNeverHappen(const std::string& message, const char* file, int line) {
    breakPoint("!!! shouldNeverHappen " + message + " ", file, line);
}

}  // namespace mnemix
