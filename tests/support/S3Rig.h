#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/net/Http.h"
#include "storage/CloudStorageS3.h"

namespace testsupport {

// The rig's `s3` label: s3rver behind the signing proxy, named in the
// environment.
inline std::string s3RigEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The rig's bucket as the destination "S3".
inline std::shared_ptr<mnemix::CloudStorageS3> s3RigBucket() {
    return std::make_shared<mnemix::CloudStorageS3>(
        "S3", s3RigEnv("PILVAR_TEST_S3_ENDPOINT"), s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY"),
        s3RigEnv("PILVAR_TEST_S3_SECRET"), s3RigEnv("PILVAR_TEST_S3_BUCKET"));
}

// A control command to the proxy (tests/s3/proxy.js lists them), answered
// with its state.
inline platform::http::Response s3RigControlAnswer(const std::string& body) {
    platform::http::Request request;
    request.method = "POST";
    request.url = s3RigEnv("PILVAR_TEST_S3_ENDPOINT") + "/__control/";
    request.body = body;
    return platform::http::perform(request);
}

// Tells the proxy what to fail next.
inline void s3RigControl(const std::string& body) {
    ASSERT_EQ(s3RigControlAnswer(body).status, 200);
}

// The requests the proxy passed on that s3rver has not answered yet: after a
// client is killed, what it had sent may still land.
inline int s3RigForwarding() {
    const auto answer = s3RigControlAnswer("{}");
    if (answer.status != 200) return -1;
    return nlohmann::json::parse(answer.body).value("forwarding", -1);
}

}  // namespace testsupport
