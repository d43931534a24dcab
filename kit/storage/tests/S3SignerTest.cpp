#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "StorageTestHelpers.h"
#include "storage/S3Signer.h"

namespace mnemix {
namespace {

// The published examples: the S3 reference's requests with its example
// credentials, and cases of the general Signature Version 4 test suite. The
// rig's signature-checking proxy checks itself against the same file.
TEST(S3Signer, MatchesThePublishedExamples) {
    const auto vectors = nlohmann::json::parse(textOf(fixtureBytes("sigv4-vectors.json")));
    ASSERT_GE(vectors.size(), 7u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v["name"].get<std::string>());
        S3SignInput input;
        input.method = v["method"];
        input.path = v["path"];
        for (const auto& q : v["query"]) input.query.emplace_back(q[0], q[1]);
        for (const auto& h : v["headers"]) input.headers.emplace_back(h[0], h[1]);
        input.payloadHash = v["payloadHash"];
        input.amzDate = v["amzDate"];
        input.region = v["region"];
        input.service = v["service"];
        input.accessKeyId = v["accessKeyId"];
        input.secretAccessKey = v["secretAccessKey"];
        const S3Signature signature = signS3Request(input);
        EXPECT_EQ(signature.canonicalRequest, v["canonicalRequest"].get<std::string>());
        EXPECT_EQ(signature.stringToSign, v["stringToSign"].get<std::string>());
        EXPECT_EQ(signature.signature, v["signature"].get<std::string>());
        EXPECT_NE(signature.authorization.find("Credential=" + v["accessKeyId"].get<std::string>() + "/" +
                                               input.amzDate.substr(0, 8) + "/us-east-1/"),
                  std::string::npos);
    }
}

TEST(S3Signer, EncodesKeysAndQueriesCanonically) {
    EXPECT_EQ(sha256Hex("Welcome to Amazon S3."),
              "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    EXPECT_EQ(s3UriEncode("fileData/a b+c~d_e.f-$", true), "fileData/a%20b%2Bc~d_e.f-%24");
    EXPECT_EQ(s3UriEncode("a/b", false), "a%2Fb");
    EXPECT_EQ(s3UriEncode("\xc3\xa4", false), "%C3%A4");
    // Sorted by encoded name; a name without a value keeps its "=".
    EXPECT_EQ(s3CanonicalQuery({{"prefix", "fileHeader/"}, {"list-type", "2"}, {"uploads", ""}}),
              "list-type=2&prefix=fileHeader%2F&uploads=");
    EXPECT_EQ(s3CanonicalQuery({{"continuation-token", "1/a=+"}}), "continuation-token=1%2Fa%3D%2B");
}

}  // namespace
}  // namespace mnemix
