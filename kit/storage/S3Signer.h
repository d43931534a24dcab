#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mnemix {

// AWS Signature Version 4 of one request, in the header form. Written here
// rather than left to libcurl because every request must carry and sign the
// payload hash, and each step must be checkable against the published
// examples.
struct S3SignInput {
    std::string method;
    // The path as sent, already percent-encoded ("/bucket/a%20b").
    std::string path;
    // Decoded names and values; a name without a value has an empty one.
    std::vector<std::pair<std::string, std::string>> query;
    // Every header to sign ("host" and "x-amz-date" included), any case.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadHash;  // lower-case hex SHA-256 of the body
    std::string amzDate;      // 20130524T000000Z
    std::string region;
    std::string service = "s3";
    std::string accessKeyId;
    std::string secretAccessKey;
};

struct S3Signature {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;
    std::string authorization;  // the "Authorization" header's value
};

S3Signature signS3Request(const S3SignInput& input);

// Percent-encoding of everything but A-Z a-z 0-9 - _ . ~ (and "/" when
// `keepSlash`), upper-case hex.
std::string s3UriEncode(std::string_view text, bool keepSlash);
// Lower-case hex SHA-256.
std::string sha256Hex(std::string_view bytes);
// The same of a file's content, read a piece at a time. Throws
// std::system_error naming the file.
std::string sha256HexOfFile(const std::string& path);
// "?a=1&b" as the canonical query orders and encodes it (no "?").
std::string s3CanonicalQuery(std::vector<std::pair<std::string, std::string>> query);

}  // namespace mnemix
