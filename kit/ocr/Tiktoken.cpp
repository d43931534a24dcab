#include "ocr/Tiktoken.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QString>
#include <QtGlobal>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "common/JSONCoding.h"

namespace mnemix {

namespace {

// The published cl100k_base split expression.
constexpr const char* splitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(by, start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) pieces.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

struct Tiktoken::Regex {
    pcre2_code* code = nullptr;
    ~Regex() { pcre2_code_free(code); }
};

Tiktoken& Tiktoken::shared() {
    static Tiktoken instance(vocabularyLocations());
    return instance;
}

std::vector<std::filesystem::path> Tiktoken::vocabularyLocations() {
    std::vector<std::filesystem::path> out;
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = std::filesystem::path(home) / ".cache";
    const std::string relative = "gpt-tokenizer-" PILVAR_TOKENIZER_VERSION "/data/cl100k_base.tiktoken";
    if (!cache.empty()) out.push_back(cache / "pilvar" / relative);
    if (out.empty() || out.front() != PILVAR_TOKENIZER_BUILD_FILE)
        out.emplace_back(PILVAR_TOKENIZER_BUILD_FILE);
    return out;
}

Tiktoken::Tiktoken(std::vector<std::filesystem::path> vocabulary)
    : vocabulary_(std::move(vocabulary)), regex_(std::make_unique<Regex>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    regex_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(splitPattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr);
    // A fixed expression: it compiles, or this build of PCRE2 is unusable.
    if (!regex_->code)
        qFatal("the token split expression does not compile (%d at %zu)", error, size_t(offset));
    // Matching through machine code is several times faster; where this
    // build of PCRE2 has no JIT, the interpreter matches alike.
    pcre2_jit_compile(regex_->code, PCRE2_JIT_COMPLETE);
    const std::pair<const char*, std::int64_t> specials[] = {{"ENDOFTEXT", 100257},
                                                             {"FIM_PREFIX", 100258},
                                                             {"FIM_MIDDLE", 100259},
                                                             {"FIM_SUFFIX", 100260},
                                                             {"ENDOFPROMPT", 100276}};
    for (const auto& [text, id] : specials) {
        specialTokensEncoder_[text] = id;
        specialTokensDecoder_[id] = text;
    }
}

Tiktoken::~Tiktoken() = default;

void Tiktoken::loadVocab() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

bool Tiktoken::didLoadVocab() {
    std::lock_guard lock(mutex_);
    return didLoadVocab_;
}

void Tiktoken::loadLocked() {
    if (didLoadVocab_) return;
    // Set first: a failed attempt is not repeated.
    didLoadVocab_ = true;
    try {
        const std::filesystem::path* found = nullptr;
        for (const auto& path : vocabulary_) {
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) {
                found = &path;
                break;
            }
        }
        if (!found) throw TTError(TTError::Kind::load, missingVocabMessage);
        std::ifstream in(*found, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        if (!in.good() && !in.eof()) throw TTError(TTError::Kind::load, "cannot read " + found->string());
        const std::string text = content.str();
        const auto lines = split(text, '\n');
        encoder_.reserve(lines.size());
        for (const auto line : lines) {
            const auto fields = split(line, ' ');
            if (fields.size() != 2) continue;
            const auto rank = decimal(fields[1]);
            const auto bytes = base64Decoded(fields[0]);
            if (!rank || !bytes) continue;
            encoder_[std::string(bytes->begin(), bytes->end())] = *rank;
        }
        for (const auto& [bytes, rank] : encoder_) decoder_[rank] = bytes;
    } catch (const std::exception& error) {
        loadFailure_ = error.what();
        qWarning("Unable to initialize Tiktoken tokenizer: %s", error.what());
    }
}

void Tiktoken::appendPiece(std::string_view piece, std::vector<std::int64_t>& out) const {
    if (const auto found = encoder_.find(piece); found != encoder_.end()) {
        out.push_back(found->second);
        return;
    }
    // Parts as [start, end) of the piece; the lowest-ranked adjacent pair
    // merges first, the leftmost of equals.
    std::vector<std::size_t> bounds(piece.size() + 1);
    for (std::size_t i = 0; i <= piece.size(); ++i) bounds[i] = i;
    const auto rankOf = [&](std::size_t i) -> std::int64_t {
        if (i + 2 >= bounds.size()) return std::numeric_limits<std::int64_t>::max();
        const auto found = encoder_.find(piece.substr(bounds[i], bounds[i + 2] - bounds[i]));
        return found == encoder_.end() ? std::numeric_limits<std::int64_t>::max() : found->second;
    };
    while (bounds.size() > 2) {
        std::size_t best = 0;
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i + 2 < bounds.size(); ++i) {
            const auto r = rankOf(i);
            if (r < bestRank) {
                bestRank = r;
                best = i;
            }
        }
        if (bestRank == std::numeric_limits<std::int64_t>::max()) break;
        bounds.erase(bounds.begin() + std::ptrdiff_t(best) + 1);
    }
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto found = encoder_.find(piece.substr(bounds[i], bounds[i + 1] - bounds[i]));
        if (found == encoder_.end())
            throw TTError(TTError::Kind::load, "the vocabulary has no rank for a part of the text");
        out.push_back(found->second);
    }
}

void Tiktoken::encodeOrdinary(const std::string& given, std::vector<std::int64_t>& out) const {
    if (given.empty()) return;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(regex_->code, nullptr);
    std::string replaced;
    const std::string* segment = &given;
    PCRE2_SIZE at = 0;
    // The text is checked for UTF-8 once, not at every match.
    std::uint32_t options = 0;
    while (at < segment->size()) {
        // The segment alone is the subject: look-ahead ends at its end.
        const auto* subject = reinterpret_cast<PCRE2_SPTR>(segment->data());
        int found = pcre2_match(regex_->code, subject, segment->size(), at, options, match, nullptr);
        // The machine code's stack is small; the interpreter has none to run out of.
        if (found == PCRE2_ERROR_JIT_STACKLIMIT)
            found = pcre2_match(regex_->code, subject, segment->size(), at, options | PCRE2_NO_JIT, match,
                                nullptr);
        if (found <= PCRE2_ERROR_UTF8_ERR1 && found >= PCRE2_ERROR_UTF8_ERR21 && segment == &given) {
            // Bytes that are no UTF-8 count as U+FFFD, as a text would hold them.
            replaced = QString::fromUtf8(given.data(), qsizetype(given.size())).toStdString();
            segment = &replaced;
            at = 0;
            continue;
        }
        if (found < 0) break;
        options = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* range = pcre2_get_ovector_pointer(match);
        if (range[1] == range[0]) {
            ++at;
            continue;
        }
        appendPiece(std::string_view(*segment).substr(range[0], range[1] - range[0]), out);
        at = range[1];
    }
    pcre2_match_data_free(match);
}

std::vector<std::int64_t> Tiktoken::encode(const std::string& text,
                                           const std::set<std::string>& allowedSpecial) {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (encoder_.empty())
        throw TTError(TTError::Kind::load, loadFailure_.empty() ? missingVocabMessage : loadFailure_);
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    for (;;) {
        // The earliest allowed special text from here; disallowed ones are
        // ordinary text.
        std::size_t next = std::string::npos;
        std::string special;
        for (const auto& allowed : allowedSpecial) {
            if (!specialTokensEncoder_.count(allowed)) continue;
            const std::size_t found = text.find(allowed, start);
            if (found < next) {
                next = found;
                special = allowed;
            }
        }
        encodeOrdinary(text.substr(start, next == std::string::npos ? std::string::npos : next - start), out);
        if (next == std::string::npos) return out;
        out.push_back(specialTokensEncoder_.at(special));
        start = next + special.size();
    }
}

std::size_t Tiktoken::tokens(const std::string& text) {
    return encode(text, {}).size();
}

}  // namespace mnemix
