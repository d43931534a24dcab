#include "ocr/TesseractUse.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace mnemix {
namespace {

// Never destroyed: the uses of other static objects' destructors still
// find it.
std::shared_mutex& gate() {
    static auto* mutex = new std::shared_mutex;
    return *mutex;
}

// Read and written under the gate only.
bool ending = false;

void closeGate() {
    std::unique_lock lock(gate());
    ending = true;
}

}  // namespace

TesseractUse::TesseractUse() {
    gate().lock_shared();
    held_ = !ending;
    if (!held_) gate().unlock_shared();
}

TesseractUse::~TesseractUse() {
    if (held_) gate().unlock_shared();
}

void TesseractUse::loaded() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(closeGate); });
}

}  // namespace mnemix
