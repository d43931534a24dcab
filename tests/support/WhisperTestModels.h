#pragma once

// Speech and voice models small enough to make at test time, in the model
// file layout whisper.cpp reads. Their weights are chosen, not trained:
// the speech model answers any audio with the one word "hello", the voice
// model gives every window the same speech probability.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

namespace whispermodel {

inline void put(std::ofstream& out, std::int32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); }

// Half precision of a normal float (or zero), rounded toward zero.
inline std::uint16_t half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    if ((bits & 0x7fffffffu) == 0) return static_cast<std::uint16_t>(sign);
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exponent) << 10) | ((bits >> 13) & 0x3ffu));
}

constexpr std::int32_t f32 = 0, f16 = 1;

// One tensor of 32-bit (f32) or 16-bit (f16) floats; missing values are 0.
inline void tensor(std::ofstream& out, const std::string& name, std::vector<std::int32_t> shape,
                   const std::vector<float>& values = {}, std::int32_t type = f32) {
    put(out, static_cast<std::int32_t>(shape.size()));
    put(out, static_cast<std::int32_t>(name.size()));
    put(out, type);
    std::int64_t count = 1;
    for (auto n : shape) {
        put(out, n);
        count *= n;
    }
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    std::vector<float> data = values;
    if (type == f16) {
        std::vector<std::uint16_t> halves(static_cast<std::size_t>(count), 0);
        for (std::size_t i = 0; i < data.size() && i < halves.size(); ++i) halves[i] = half(data[i]);
        out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
        return;
    }
    data.resize(static_cast<std::size_t>(count), 0.0f);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
}

constexpr std::uint32_t fileMagic = 0x67676d6c;

}  // namespace whispermodel

// The id of " hello" in the made speech model.
inline constexpr int madeHelloToken = 26;

// An English-only speech model of one layer each way, 64 wide. Greedy
// decoding of any audio gives a timestamp, " hello", then the end token.
inline bool makeSpeechModel(const std::filesystem::path& path) {
    using namespace whispermodel;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::int32_t vocab = 51864, audioCtx = 1500, state = 64, textCtx = 448, mels = 80;
    put(out, static_cast<std::int32_t>(fileMagic));
    for (std::int32_t v : {vocab, audioCtx, state, 1, 1, textCtx, state, 1, 1, mels, 1}) put(out, v);  // f16 weights
    // Mel filters: zeros.
    put(out, mels);
    put(out, 201);
    const std::vector<float> filters(static_cast<std::size_t>(mels) * 201, 0.0f);
    out.write(reinterpret_cast<const char*>(filters.data()), static_cast<std::streamsize>(filters.size() * 4));
    // Ordinary tokens; the end token and the special ones follow from the
    // vocabulary size.
    const std::int32_t ordinary = 50256;
    put(out, ordinary);
    for (std::int32_t i = 0; i < ordinary; ++i) {
        std::string word;
        if (i < 26)
            word = std::string(1, static_cast<char>('a' + i));
        else if (i == madeHelloToken)
            word = " hello";
        else if (i == 27)
            word = "hello";
        else if (i >= 28 && i <= 30)  // looked up by the decoder's rules
            word = std::vector<std::string>{" ", " -", " '"}[static_cast<std::size_t>(i - 28)];
        else
            word = "\x7f" + std::to_string(i);
        put(out, static_cast<std::int32_t>(word.size()));
        out.write(word.data(), static_cast<std::streamsize>(word.size()));
    }

    const auto block = [&](const std::string& prefix, bool cross) {
        const std::int32_t s = state;
        tensor(out, prefix + "mlp_ln.weight", {s});
        tensor(out, prefix + "mlp_ln.bias", {s});
        tensor(out, prefix + "mlp.0.weight", {s, 4 * s}, {}, f16);
        tensor(out, prefix + "mlp.0.bias", {4 * s});
        tensor(out, prefix + "mlp.2.weight", {4 * s, s}, {}, f16);
        tensor(out, prefix + "mlp.2.bias", {s});
        for (std::string a : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            tensor(out, prefix + a + "_ln.weight", {s});
            tensor(out, prefix + a + "_ln.bias", {s});
            tensor(out, prefix + a + ".query.weight", {s, s}, {}, f16);
            tensor(out, prefix + a + ".query.bias", {s});
            tensor(out, prefix + a + ".key.weight", {s, s}, {}, f16);
            tensor(out, prefix + a + ".value.weight", {s, s}, {}, f16);
            tensor(out, prefix + a + ".value.bias", {s});
            tensor(out, prefix + a + ".out.weight", {s, s}, {}, f16);
            tensor(out, prefix + a + ".out.bias", {s});
        }
    };
    tensor(out, "encoder.positional_embedding", {state, audioCtx});
    tensor(out, "encoder.conv1.weight", {3, mels, state}, {}, f16);
    tensor(out, "encoder.conv1.bias", {1, state});
    tensor(out, "encoder.conv2.weight", {3, state, state}, {}, f16);
    tensor(out, "encoder.conv2.bias", {1, state});
    tensor(out, "encoder.ln_post.weight", {state});
    tensor(out, "encoder.ln_post.bias", {state});
    block("encoder.blocks.0.", false);

    // Every layer adds nothing, so the last norm sees the previous token's
    // embedding alone. After a token without embedding (the prompt, a
    // timestamp) its bias makes " hello" likeliest; after " hello" the end
    // token wins.
    tensor(out, "decoder.positional_embedding", {state, textCtx});
    std::vector<float> embedding(static_cast<std::size_t>(state) * vocab, 0.0f);
    embedding[static_cast<std::size_t>(madeHelloToken) * state + 0] = 10.0f;
    embedding[static_cast<std::size_t>(madeHelloToken) * state + 1] = -10.0f;
    embedding[static_cast<std::size_t>(ordinary) * state + 1] = -100.0f;  // the end token
    tensor(out, "decoder.token_embedding.weight", {state, vocab}, embedding, f16);
    tensor(out, "decoder.ln.weight", {state}, std::vector<float>(static_cast<std::size_t>(state), 1.0f));
    std::vector<float> lnBias(static_cast<std::size_t>(state), 0.0f);
    lnBias[0] = 10.0f;
    tensor(out, "decoder.ln.bias", {state}, lnBias);
    block("decoder.blocks.0.", true);
    return static_cast<bool>(out);
}

// A voice model in the silero layout whose every window has speech
// probability `probability` (all weights zero, the output bias its logit).
inline bool makeVoiceModel(const std::filesystem::path& path, float probability) {
    using namespace whispermodel;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    put(out, static_cast<std::int32_t>(fileMagic));
    const std::string type = "silero-16k";
    put(out, static_cast<std::int32_t>(type.size()));
    out.write(type.data(), static_cast<std::streamsize>(type.size()));
    for (std::int32_t v : {5, 1, 2}) put(out, v);  // version
    put(out, 512);                                 // window
    put(out, 64);                                  // context
    put(out, 4);                                   // encoder layers
    const std::int32_t in[] = {129, 128, 64, 64}, outCh[] = {128, 64, 64, 128};
    for (int i = 0; i < 4; ++i) {
        put(out, in[i]);
        put(out, outCh[i]);
        put(out, 3);
    }
    for (std::int32_t v : {128, 128, 128, 1}) put(out, v);  // LSTM in/hidden, final conv in/out

    tensor(out, "_model.stft.forward_basis_buffer", {256, 1, 258}, {}, f16);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
        tensor(out, name + "weight", {3, in[i], outCh[i]}, {}, f16);
        tensor(out, name + "bias", {outCh[i]});
    }
    tensor(out, "_model.decoder.rnn.weight_ih", {128, 512});
    tensor(out, "_model.decoder.rnn.bias_ih", {512});
    tensor(out, "_model.decoder.rnn.weight_hh", {128, 512});
    tensor(out, "_model.decoder.rnn.bias_hh", {512});
    tensor(out, "_model.decoder.decoder.2.weight", {128, 1}, {}, f16);
    tensor(out, "_model.decoder.decoder.2.bias", {1}, {std::log(probability / (1.0f - probability))});
    return static_cast<bool>(out);
}

}  // namespace testsupport
