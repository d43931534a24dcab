#pragma once

#include <memory>

namespace mnemix {

// Tesseract keeps its dictionaries in a cache of static storage, which the
// end of the process destroys while a worker may still be loading or
// reading with it (a quit during the timeline's first text boxes read freed
// memory). Each use of the library holds a TesseractUse: the end of the
// process waits for the uses under way, and later ones are refused.
class TesseractUse {
public:
    TesseractUse();
    ~TesseractUse();
    TesseractUse(const TesseractUse&) = delete;
    TesseractUse& operator=(const TesseractUse&) = delete;

    // False once the process is ending: the library must not be touched.
    explicit operator bool() const { return held_; }

    // After a load: the cache exists now, so the wait is set to run before
    // it goes (exit handlers run in the reverse order of their setting).
    static void loaded();

private:
    bool held_ = false;
};

// Ends the Tesseract engine `impl->api` and frees `impl`, under a use. At
// the end of the process both are left as they are: the cache they would
// give back to may be gone.
template <class Impl>
void endTesseract(std::unique_ptr<Impl>& impl) {
    const TesseractUse use;
    if (!use) {
        (void)impl.release();
        return;
    }
    impl->api.End();
    impl.reset();
}

}  // namespace mnemix
