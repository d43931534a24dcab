#pragma once

#include <QImage>
#include <QString>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "common/Date.h"
#include "common/Promise.h"

namespace platform {
class DesktopFileIndex;
}

namespace tavrinox {

// One topic of a call's summary.
struct EdgeArticle {
    std::string title;
    std::string summary;
    mnemix::Date start;
    mnemix::Date end;
};

struct EdgeSummaryResult {
    std::vector<EdgeArticle> articles;
    std::optional<mnemix::Date> summaryCreatedAt;
};

// The template of the page exists nowhere; carries its file name.
class ShareTemplateMissing : public std::runtime_error {
public:
    explicit ShareTemplateMissing(const std::string& name) : std::runtime_error(name) {}
};

// Runs an EdgeQL query with its variables on the local EdgeDB; gives the
// rows, or is rejected with the failure.
using EdgeQuery =
    std::function<mnemix::Promise<nlohmann::json>(const std::string& query, const nlohmann::json& variables)>;

// The call's topic summary from EdgeDB: a stored text that is a wrapper
// object or a bare list; anything unreadable gives no topics. Rejected only
// with the query's own error.
mnemix::Promise<EdgeSummaryResult> fetchEdgeSummary(const mnemix::Call& call, const EdgeQuery& query);
// The summary of a query's rows.
EdgeSummaryResult edgeSummaryFromRows(const nlohmann::json& rows);

// & " ' < > as entities, the ampersand first.
QString shareEscaped(const QString& text);
QString transcriptRowHTML(const mnemix::TranscriptionSegment& segment, const mnemix::Call& call);
QString topicHTML(const EdgeArticle& article, const mnemix::Call& call);
QString topicsHTML(const std::vector<EdgeArticle>& articles, const mnemix::Call& call);
// "N min", whole minutes.
QString shareDurationText(double seconds);

// What the page needs besides the call.
struct SharePageInput {
    std::optional<EdgeSummaryResult> summary;
    mnemix::Date sharedAt;
    bool hasAudio = false;
    std::vector<mnemix::TranscriptionSegment> segments;
    // Where "call.html" is looked for, at the root and then in
    // "Templates". Default: the installed resources.
    std::optional<std::filesystem::path> resources;
    // The meeting applications' icons. Default: the XDG applications.
    const platform::DesktopFileIndex* applications = nullptr;
};

// The template text; throws ShareTemplateMissing("call.html") when it is
// in neither place, std::runtime_error when it cannot be read.
QString loadShareTemplate(const std::filesystem::path& resources);
// The meeting application's icon as bare Base64 PNG: Zoom's or Slack's
// when installed, else the app's own picture.
QString shareIconBase64(const mnemix::Call& call, const platform::DesktopFileIndex& applications);
// The app's own picture for shared pages.
QImage shareFallbackIcon();

// The self-contained page of a shared call: every placeholder of the
// template filled in one pass, so no value is read for placeholders.
QString buildSharePage(const mnemix::Call& call, const SharePageInput& input);

}  // namespace tavrinox
