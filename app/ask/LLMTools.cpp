#include "ask/LLMTools.h"

#include <arpa/inet.h>

#include <QDateTime>
#include <QString>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "browser/DatabaseValueEncoding.h"
#include "calls/ExtrasData.h"
#include "common/JSONCoding.h"
#include "common/TextHelpers.h"
#include "monitor/SystemMonitor.h"
#include "platform/net/Http.h"
#include "sql/Database.h"
#include "sql/DatabaseError.h"
#include "sql/DatabasePool.h"
#include "sql/DateCodec.h"
#include "sql/ReadOnlyGuard.h"
#include "ui/RawValues.h"

namespace tavrinox {

// The four tools that run scripts or compute (ScriptTools.cpp).
std::string runArithmeticTool(const nlohmann::json& arguments);
std::string runShellTool(const nlohmann::json& arguments, const ToolContext& context);
std::string runPythonTool(const nlohmann::json& arguments, const ToolContext& context);
std::string runAppleScriptTool(const nlohmann::json& arguments);

namespace {

using json = nlohmann::json;
using Kind = LLMToolError::Kind;

json function(const char* name, const char* description, json properties, bool strict) {
    json required = json::array();
    for (const auto& [key, value] : properties.items()) required.push_back(key);
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", description},
              {"parameters",
               {{"type", "object"},
                {"properties", properties},
                {"required", required},
                {"additionalProperties", false}}},
              {"strict", strict}}}};
}

json property(json type, const char* description) {
    return {{"type", std::move(type)}, {"description", description}};
}

// --- SQL ---

// A column value's compact JSON text, its storage class and date reading
// shared with every query-result encoder; dates as ISO 8601 in UTC with
// milliseconds, a non-finite real as null.
class SQLToolValueText : public mnemix::SingleValueEncoder {
public:
    std::string text = "null";

    void encodeNull() override { text = "null"; }
    void encode(std::int64_t v) override { text = std::to_string(v); }
    void encode(double v) override { text = std::isfinite(v) ? json(v).dump() : "null"; }
    void encode(const std::string& v) override {
        text = json(v).dump(-1, ' ', false, json::error_handler_t::replace);
    }
    void encode(mnemix::Date v) override {
        const auto ms = std::llround(v.timeIntervalSince1970() * 1000.0);
        text = json(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString())
                   .dump();
    }
    void encode(const mnemix::Data& v) override { text = json(mnemix::base64Encoded(v)).dump(); }
};

std::string jsonText(const mnemix::sql::DatabaseValue& value) {
    SQLToolValueText encoder;
    mnemix::encode(value, encoder);
    return encoder.text;
}

std::string runSQLTool(const json& arguments, const ToolContext& context) {
    const std::string db = arguments.at("db").get<std::string>();
    if (db != "history" && db != "calls")
        throw LLMToolError(Kind::decodeError,
                           "There is no database \"" + db + "\"; use \"history\" or \"calls\".");
    const std::string sql = arguments.at("sql").get<std::string>();
    auto pool = db == "history"
                    ? (context.historyDb ? context.historyDb() : mnemix::SystemMonitor::shared().db())
                    : (context.callsDb ? context.callsDb() : mnemix::ExtrasData::shared().db());
    if (!pool) throw LLMToolError(Kind::executeError, "The " + db + " database is not open.");
    return pool->read([&](mnemix::sql::Database& database) {
        mnemix::sql::ReadOnlyGuard guard(database.sqliteConnection(), context.sqlTimeout);
        try {
            auto statement = database.makeStatement(sql);
            const auto names = statement.columnNames();
            std::string out = "[";
            std::size_t rows = 0;
            while (statement.step()) {
                if (++rows > context.sqlRowLimit)
                    throw LLMToolError(Kind::executeError, "The result has more than " +
                                                               std::to_string(context.sqlRowLimit) +
                                                               " rows; narrow the query or add a LIMIT.");
                std::vector<std::pair<std::string, std::string>> entries;
                for (int i = 0; i < int(names.size()); ++i) {
                    std::string text = jsonText(statement.columnValue(i));
                    auto same = std::find_if(entries.begin(), entries.end(),
                                             [&](auto& e) { return e.first == names[i]; });
                    if (same != entries.end())
                        same->second = std::move(text);
                    else
                        entries.emplace_back(names[i], std::move(text));
                }
                // One JSON object per row, the columns in their order.
                if (rows > 1) out += ",";
                out += "{";
                for (std::size_t e = 0; e < entries.size(); ++e) {
                    if (e) out += ",";
                    out += json(entries[e].first).dump(-1, ' ', false, json::error_handler_t::replace) + ":" +
                           entries[e].second;
                }
                out += "}";
                if (out.size() > context.sqlResultBytes)
                    throw LLMToolError(Kind::executeError, "The result is larger than " +
                                                               std::to_string(context.sqlResultBytes / 1024) +
                                                               " KiB; select fewer rows or columns.");
            }
            return out + "]";
        } catch (const mnemix::sql::DatabaseError& error) {
            if (guard.timedOut())
                throw LLMToolError(Kind::executeError, "The statement ran longer than " +
                                                           std::to_string(context.sqlTimeout.count() / 1000) +
                                                           " s and was stopped.");
            throw;
        }
    });
}

// --- HTTP ---

[[noreturn]] void requestFailed(const std::string& why) {
    throw LLMToolError(Kind::executeError, "Error executing request: " + why);
}

std::string runHTTPTool(const std::string& argumentText, const ToolContext& context) {
    const json arguments = mnemix::parseBoundedJSON(argumentText);
    if (!arguments.is_object()) throw LLMToolError(Kind::decodeError, "Unable to decode arguments");
    const auto method = arguments.find("method");
    if (method == arguments.end() || !method->is_string())
        throw LLMToolError(Kind::decodeError, "Missing method");
    const auto urlText = arguments.find("url");
    QUrl url;
    if (urlText != arguments.end() && urlText->is_string())
        url = QUrl(QString::fromStdString(urlText->get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw LLMToolError(Kind::decodeError, "Missing or invalid URL");

    platform::http::Request request;
    request.method = method->get<std::string>();
    if (const auto headers = arguments.find("headers"); headers != arguments.end() && headers->is_object()) {
        bool allText = true;
        for (const auto& [name, value] : headers->items()) allText = allText && value.is_string();
        if (allText)
            for (const auto& [name, value] : headers->items())
                request.headers.push_back({name, value.get<std::string>()});
    }
    if (const auto body = arguments.find("body"); body != arguments.end() && body->is_object())
        request.body = body->dump();
    request.idleTimeout = std::chrono::seconds(60);

    const auto allow = context.allowHttpTarget
                           ? context.allowHttpTarget
                           : std::function<bool(const std::string&)>(
                                 [](const std::string& a) { return !isPrivateAddress(a); });
    bool asked = false;
    // Redirects are followed by hand, each new address checked like the first.
    for (int hop = 0;; ++hop) {
        const QString scheme = url.scheme().toLower();
        if (scheme != "http" && scheme != "https") requestFailed("unsupported URL");
        const std::string host = url.host(QUrl::FullyDecoded).toStdString();
        if (host.empty()) requestFailed("unsupported URL");
        const int port = url.port(scheme == "https" ? 443 : 80);
        const auto addresses = platform::http::resolveHost(host);
        if (addresses.empty()) requestFailed("A server with the specified hostname could not be found.");
        for (const auto& address : addresses)
            if (!allow(address))
                requestFailed(host + " is a local or private address (" + address +
                              "); the http tool reaches only public servers.");
        if (!asked) {
            if (!context.approve ||
                !context.approve({"http", request.method + " " + url.toString().toStdString()}))
                requestFailed("the user did not allow this request.");
            asked = true;
        }
        std::string pinned = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                             std::to_string(port) + ":";
        for (std::size_t i = 0; i < addresses.size(); ++i)
            pinned += (i ? "," : "") +
                      (addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i]);
        request.resolve = {pinned};
        request.url = url.toString(QUrl::FullyEncoded).toStdString();
        platform::http::Response response;
        try {
            response = platform::http::perform(request);
        } catch (const platform::http::TransportError& error) {
            requestFailed(error.what());
        }
        const auto location = response.header("Location");
        if (response.status >= 300 && response.status < 400 && location && response.status != 304 &&
            hop < 10) {
            url = url.resolved(QUrl(QString::fromStdString(*location)));
            if (response.status == 303 ||
                ((response.status == 301 || response.status == 302) && request.method == "POST")) {
                request.method = "GET";
                request.body.reset();
            }
            continue;
        }
        if (response.status < 200 || response.status > 299)
            requestFailed("HTTP status code " + std::to_string(response.status));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(QByteArrayView(response.body.data(), qsizetype(response.body.size())));
        if (decoder.hasError()) requestFailed("Failed to decode response data as UTF-8");
        return text.isEmpty() ? "(success)" : text.toStdString();
    }
}

}  // namespace

bool isPrivateAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    auto privateV4 = [](std::uint32_t a) {
        const auto in = [a](std::uint32_t net, int bits) {
            return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
        };
        return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
               in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0A80000, 16) ||
               in(0xC6120000, 15) || in(0xE0000000, 4) || in(0xF0000000, 4);
    };
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return privateV4(ntohl(v4.s_addr));
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return true;  // not an address: refused
    const unsigned char* b = v6.s6_addr;
    static const unsigned char zeros[16] = {};
    if (std::memcmp(b, zeros, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    const bool mapped = std::memcmp(b, zeros, 10) == 0 && b[10] == 0xff && b[11] == 0xff;
    const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b;
    if (mapped || nat64)
        return privateV4((std::uint32_t(b[12]) << 24) | (std::uint32_t(b[13]) << 16) |
                         (std::uint32_t(b[14]) << 8) | b[15]);
    return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || b[0] == 0xff;
}

json llmToolDefinitions() {
    json arithmeticProps = json::object();
    arithmeticProps["a"] = property("number", "The first operand");
    arithmeticProps["b"] =
        property(json::array({"number", "null"}), "The second operand. Optional for logarithmic operations.");
    arithmeticProps["operation"] = property("string", "The arithmetic operation to perform");
    arithmeticProps["operation"]["enum"] = json::array();
    for (const auto operation : allCases<ArithmeticTool::Operation>())
        arithmeticProps["operation"]["enum"].push_back(std::string(rawValue(operation)));
    json http = json::object();
    http["method"] = property("string", "The HTTP method to use (GET, POST, PUT, etc.)");
    http["url"] = property("string", "The URL to fetch");
    http["headers"] =
        property(json::array({"object", "null"}), "The HTTP headers to include in the request (optional)");
    http["headers"]["additionalProperties"] = true;
    http["body"] = property(json::array({"object", "null"}),
                            "The request body (optional). Must be a JSON object, not a string or array.");
    http["body"]["additionalProperties"] = true;
    json sql = json::object();
    sql["db"] = property("string", "The database to perform the query on.");
    sql["db"]["enum"] = {"history", "calls"};
    sql["sql"] = property("string", "The SQL statement to execute. Must be read-only.");
    // The "required" lists keep the properties' order of the definitions.
    auto ordered = [](json definition, std::initializer_list<const char*> order) {
        definition["function"]["parameters"]["required"] = json::array();
        for (const char* name : order) definition["function"]["parameters"]["required"].push_back(name);
        return definition;
    };
    return json::array({
        ordered(
            function(
                "arithmetic",
                "Perform basic arithmetic operations (add, subtract, multiply, divide, power, log10, natural "
                "log) on two numbers",
                arithmeticProps, true),
            {"a", "b", "operation"}),
        function("shell",
                 "Executes an arbitrary zsh shell script on the local machine and returns the output. If the "
                 "output "
                 "is empty, the string '(success)' will be returned.",
                 {{"script", property("string", "The script to execute. Sudo commands should not be used.")}},
                 true),
        function(
            "pythonScript",
            "Executes an arbitrary Python script on the local machine and returns the stdout output. "
            "Important: "
            "writing values to stdout in the script must be done using print(). If the output is empty, the "
            "string '(success)' will be returned.",
            {{"script", property("string", "The script to execute.")}}, true),
        ordered(
            function(
                "http",
                "Executes an arbitrary HTTP request to a URL, with optional parameters. May be used to fetch "
                "web pages, access APIs, or interact with other resources.",
                http, false),
            {"method", "url", "headers", "body"}),
        ordered(
            function(
                "sql",
                "Executes an SQL statement on one of the user's local Pilvar databases. Use the 'history' db "
                "to query the user's computer usage history, and the 'calls' db to query their recorded call "
                "history. All SQL statements must be read-only fetches.",
                sql, false),
            {"db", "sql"}),
    });
}

namespace {

// The decoder's text without its "[json.exception.type_error.302] " tag.
std::string untagged(const char* what) {
    std::string text = what;
    if (text.rfind("[json.exception.", 0) == 0)
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    return text;
}

// What the model reads of arguments it got wrong: a sentence, not the
// decoder's message.
LLMToolError argumentError(const std::string& tool, const json::exception& error) {
    const std::string text = untagged(error.what());
    if (dynamic_cast<const json::parse_error*>(&error))
        return {Kind::decodeError,
                "The arguments of the " + tool + " tool are not valid JSON (" + text + ")."};
    if (error.id == 403) {
        const auto open = text.find('\'');
        const auto close = open == std::string::npos ? open : text.find('\'', open + 1);
        if (close != std::string::npos)
            return {Kind::decodeError, "The " + tool + " tool needs the argument \"" +
                                           text.substr(open + 1, close - open - 1) + "\"."};
    }
    if (dynamic_cast<const json::type_error*>(&error))
        return {Kind::decodeError, "An argument of the " + tool + " tool has the wrong type (" + text + ")."};
    return {Kind::decodeError, "The arguments of the " + tool + " tool were not understood (" + text + ")."};
}

std::string runTool(const std::string& name, const std::string& arguments, const ToolContext& context);

}  // namespace

std::string callLLMTool(const std::string& name, const std::string& arguments, const ToolContext& context) {
    try {
        return runTool(name, arguments, context);
    } catch (const json::exception& error) {
        throw argumentError(name, error);
    }
}

namespace {

std::string runTool(const std::string& name, const std::string& arguments, const ToolContext& context) {
    if (name == "arithmetic") return runArithmeticTool(mnemix::parseBoundedJSON(arguments));
    if (name == "shell") return runShellTool(mnemix::parseBoundedJSON(arguments), context);
    if (name == "appleScript") return runAppleScriptTool(mnemix::parseBoundedJSON(arguments));
    if (name == "pythonScript") return runPythonTool(mnemix::parseBoundedJSON(arguments), context);
    if (name == "http") return runHTTPTool(arguments, context);
    if (name == "sql") return runSQLTool(mnemix::parseBoundedJSON(arguments), context);
    throw LLMToolError::toolNotFound();
}

}  // namespace

}  // namespace tavrinox
