#pragma once

#include <nlohmann/json.hpp>

#include "LoopbackBackendControl.h"
#include "S3Rig.h"

namespace testsupport {

// The account's bucket is the rig's, its key the rig's keys.
inline void seedManagedFunctions(const nlohmann::json& buckets = nlohmann::json::array()) {
    backendControl("functions/listStorage", {{"result", buckets}});
    backendControl("functions/createStorage", {{"result",
                                                {{"endpoint", s3RigEnv("PILVAR_TEST_S3_ENDPOINT")},
                                                 {"bucket", s3RigEnv("PILVAR_TEST_S3_BUCKET")}}}});
    backendControl("functions/generateKey", {{"result",
                                              {{"AccessKeyId", s3RigEnv("PILVAR_TEST_S3_ACCESS_KEY")},
                                               {"UserName", "pilvar"},
                                               {"Status", "Active"},
                                               {"SecretAccessKey", s3RigEnv("PILVAR_TEST_S3_SECRET")}}}});
}

}  // namespace testsupport
