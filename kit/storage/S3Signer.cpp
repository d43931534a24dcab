#include "storage/S3Signer.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include "common/ProcessHelpers.h"

namespace mnemix {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest hmac(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    Digest out;
    crypto_auth_hmacsha256_final(&state, out.data());
    return out;
}

std::string_view asText(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    return out;
}

std::string lowered(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Leading and trailing blanks go, inner runs of blanks become one.
std::string canonicalValue(std::string_view value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex(digest, sizeof digest);
}

std::string sha256HexOfFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        if (got == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex(digest, sizeof digest);
}

std::string s3UriEncode(std::string_view text, bool keepSlash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0xf];
        }
    }
    return out;
}

std::string s3CanonicalQuery(std::vector<std::pair<std::string, std::string>> query) {
    for (auto& [name, value] : query) {
        name = s3UriEncode(name, false);
        value = s3UriEncode(value, false);
    }
    std::sort(query.begin(), query.end());
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) out += '&';
        out += name + "=" + value;
    }
    return out;
}

S3Signature signS3Request(const S3SignInput& input) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : input.headers)
        headers.emplace_back(lowered(name), canonicalValue(value));
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string canonicalHeaders;
    std::string signedHeaders;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Repeated names are signed once, their values joined by commas.
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            canonicalHeaders.insert(canonicalHeaders.size() - 1, "," + headers[i].second);
            continue;
        }
        canonicalHeaders += headers[i].first + ":" + headers[i].second + "\n";
        if (!signedHeaders.empty()) signedHeaders += ';';
        signedHeaders += headers[i].first;
    }

    S3Signature out;
    out.canonicalRequest = input.method + "\n" + (input.path.empty() ? "/" : input.path) + "\n" +
                           s3CanonicalQuery(input.query) + "\n" + canonicalHeaders + "\n" + signedHeaders +
                           "\n" + input.payloadHash;
    const std::string day = input.amzDate.substr(0, 8);
    const std::string scope = day + "/" + input.region + "/" + input.service + "/aws4_request";
    out.stringToSign =
        "AWS4-HMAC-SHA256\n" + input.amzDate + "\n" + scope + "\n" + sha256Hex(out.canonicalRequest);
    Digest key = hmac("AWS4" + input.secretAccessKey, day);
    key = hmac(asText(key), input.region);
    key = hmac(asText(key), input.service);
    key = hmac(asText(key), "aws4_request");
    const Digest signature = hmac(asText(key), out.stringToSign);
    sodium_memzero(key.data(), key.size());
    out.signature = hex(signature.data(), signature.size());
    out.authorization = "AWS4-HMAC-SHA256 Credential=" + input.accessKeyId + "/" + scope +
                        ", SignedHeaders=" + signedHeaders + ", Signature=" + out.signature;
    return out;
}

}  // namespace mnemix
