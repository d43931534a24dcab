#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace mnemix {

// Reads the first audio stream of a file as mono float samples at a fixed
// rate, from any exact place. One thread at a time.
class AudioFileDecoder {
public:
    // Throws std::runtime_error when the file holds no decodable audio.
    explicit AudioFileDecoder(const std::filesystem::path& file, int sampleRate = 16000);
    ~AudioFileDecoder();
    AudioFileDecoder(const AudioFileDecoder&) = delete;
    AudioFileDecoder& operator=(const AudioFileDecoder&) = delete;

    // Seconds of audio, from the file's packets (a file still being written
    // counts what it holds now).
    double duration() const { return duration_; }
    // The next read starts at the sample of `seconds` (clamped to the file).
    void seek(double seconds);
    // Up to `frames` samples from the current place; fewer only at the end.
    std::size_t read(float* out, std::size_t frames);

private:
    bool decodeMore();

    struct Handles;
    std::unique_ptr<Handles> handles_;
    int sampleRate_;
    double duration_ = 0;
    // Decoded samples not read yet, and the output sample index of the
    // first of them.
    std::vector<float> pending_;
    std::size_t pendingOffset_ = 0;
    std::int64_t pendingStart_ = 0;
    // Samples before this index are dropped (the rest of an exact seek).
    std::int64_t skipUntil_ = 0;
    bool ended_ = false;
};

}  // namespace mnemix
