// The project's loopback backend: the backend protocol of
// docs/backend-protocol.md on 127.0.0.1 and ::1 (one port for both), with
// the /_test/ paths tests seed it and inject faults through. Everything
// lives in memory and ends with the process.
//
// Usage: pilvar-loopback-backend [--port N] [--port-file FILE]
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>
#include <map>
#include <set>

#include "MemoryBackend.h"
#include "account/backend/HttpBackend.h"
#include "account/backend/TreeDatabase.h"
#include "common/JSONCoding.h"

using mnemix::backend::BackendError;
using nlohmann::json;

namespace {

std::string randomToken() {
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string codeName(BackendError::Code code) {
    for (const auto& [c, name] : mnemix::backend::errorCodeNames())
        if (c == code) return name;
    return "refused";
}

struct Response {
    int status = 200;
    QByteArray body = "{}";
    QByteArray contentType = "application/json";
    // Never answered: the client's time-out is what it meets.
    bool stall = false;
    // A body of this many bytes written as the client reads it, with or
    // without its length announced.
    qint64 streamed = 0;
    bool announced = true;
    // Bytes a second the streamed body is written at; 0: as fast as read.
    qint64 rate = 0;
    // How long after its head the streamed body begins.
    int delayMs = 0;
};

Response jsonResponse(const json& body, int status = 200) {
    return {status, QByteArray::fromStdString(body.dump()), "application/json", false};
}

Response errorResponse(const BackendError& error) {
    int status = 400;
    switch (error.code()) {
        case BackendError::Code::wrongCredentials:
        case BackendError::Code::notSignedIn:
            status = 401;
            break;
        case BackendError::Code::notFound:
            status = 404;
            break;
        default:
            break;
    }
    return jsonResponse({{"error", {{"code", codeName(error.code())}, {"message", error.what()}}}}, status);
}

struct Request {
    QByteArray method;
    QString path;  // decoded later, key by key
    QString query;
    std::map<QByteArray, QByteArray> headers;  // names lower-case
    QByteArray body;
    json bodyJSON() const { return mnemix::parseBoundedJSONOrDiscarded(body.toStdString()); }
};

// "/v1/db/users/u%2F1" below "/v1/db/" → "users/u%2F1" with each key
// decoded and the path's slashes kept.
std::string pathBelow(const QString& path, const QString& prefix) {
    const QStringList keys = path.mid(prefix.size()).split('/');
    std::string out;
    for (int i = 0; i < keys.size(); ++i) {
        if (i) out += '/';
        out += QUrl::fromPercentEncoding(keys[i].toUtf8()).toStdString();
    }
    return out;
}

class LoopbackBackend : public QObject {
public:
    bool listen(quint16 port) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (!v4_.listen(QHostAddress::LocalHost, port)) return false;
            if (v6_.listen(QHostAddress::LocalHostIPv6, v4_.serverPort())) break;
            v4_.close();
            if (port) return false;
        }
        if (!v6_.isListening()) return false;
        for (QTcpServer* server : {&v4_, &v6_})
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket* socket = server->nextPendingConnection()) accept(socket);
            });
        connect(&webSockets_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = webSockets_.nextPendingConnection()) observeOn(socket);
        });
        return true;
    }
    quint16 port() const { return v4_.serverPort(); }

private:
    struct Object {
        QByteArray bytes;
        QByteArray contentType;
        json customMetadata = json::object();
    };
    struct Fault {
        std::string prefix;
        std::string kind;
        int times = 1;
        qint64 bytes = 0;
        qint64 rate = 0;
        int delayMs = 0;
    };

    void accept(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    }

    void readFrom(QTcpSocket* socket) {
        const QByteArray seen = socket->peek(socket->bytesAvailable());
        const qsizetype end = seen.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request request;
        const QList<QByteArray> lines = seen.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        const QUrl target(QString::fromUtf8(first.value(1)));
        request.path = target.path(QUrl::FullyEncoded);
        request.query = target.query();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
        }
        if (request.headers["upgrade"].toLower() == "websocket") {
            if (requireToken_ && !caller(request)) {
                disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                respond(socket, errorResponse({BackendError::Code::notSignedIn, "no token"}));
                return;
            }
            // The WebSocket server reads the handshake itself.
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            webSockets_.handleConnection(socket);
            return;
        }
        const qsizetype length = request.headers["content-length"].toLongLong();
        if (seen.size() < end + 4 + length) return;
        socket->read(end + 4);
        request.body = socket->read(length);
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        if (takeFault(request, true)) {
            // Handled now, answered at /_test/release.
            held_.emplace_back(QPointer<QTcpSocket>(socket), handle(request));
            return;
        }
        respond(socket, handle(request));
    }

    // The first fault for the request's path, of the holding kind or of the
    // others, counted as used.
    std::optional<Fault> takeFault(const Request& request, bool holding) {
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if ((it->kind == "hold") != holding || request.path.toStdString().rfind(it->prefix, 0) != 0)
                continue;
            Fault taken = *it;
            if (--it->times <= 0) faults_.erase(it);
            return taken;
        }
        return std::nullopt;
    }

    void respond(QTcpSocket* socket, const Response& response) {
        if (response.stall) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        if (response.streamed > 0) {
            if (response.announced)
                out += "Content-Length: " + QByteArray::number(response.streamed) + "\r\n";
            out += "Connection: close\r\n\r\n";
            socket->write(out);
            ++longAnswers_;
            // Sent whole, or its client went.
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++longAnswersEnded_; });
            QTimer::singleShot(response.delayMs, socket, [this, socket, response] {
                if (response.rate > 0)
                    trickle(socket, response.streamed, response.rate);
                else
                    stream(socket, response.streamed);
            });
            return;
        }
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += response.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    // A megabyte at a time, the next once the last is sent: the backend
    // never holds the whole body.
    void stream(QTcpSocket* socket, qint64 bytes) {
        auto left = std::make_shared<qint64>(bytes);
        const auto more = [this, socket, left] {
            if (socket->bytesToWrite() > 0) return;
            if (*left <= 0) {
                socket->disconnectFromHost();
                return;
            }
            const qint64 piece = std::min<qint64>(*left, 1 << 20);
            *left -= piece;
            streamed_ += piece;
            socket->write(QByteArray(piece, ' '));
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    // `rate` bytes a second, in twentieths of a second.
    void trickle(QTcpSocket* socket, qint64 bytes, qint64 rate) {
        auto left = std::make_shared<qint64>(bytes);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, left, rate, timer] {
            if (*left <= 0) {
                timer->stop();
                socket->disconnectFromHost();
                return;
            }
            const qint64 piece = std::min<qint64>(*left, std::max<qint64>(1, rate / 20));
            *left -= piece;
            streamed_ += piece;
            socket->write(QByteArray(piece, ' '));
        });
        timer->start(50);
    }

    std::optional<Response> fault(const Request& request) {
        const auto f = takeFault(request, false);
        if (!f) return std::nullopt;
        Response r;
        if (f->kind == "malformedJSON")
            r.body = "{\"value\": ";
        else if (f->kind == "noDataNoError")
            r.body = "{}";
        else if (f->kind == "stall")
            r.stall = true;
        else if (f->kind == "longBody" || f->kind == "longBodyUnannounced" || f->kind == "slowBody") {
            r.streamed = f->bytes;
            r.announced = f->kind == "longBody";
            r.rate = f->kind == "slowBody" ? f->rate : 0;
            r.delayMs = f->delayMs;
        } else if (f->kind == "forbidden")
            r = jsonResponse({{"error", {{"code", "refused"}, {"message", "forbidden"}}}}, 403);
        else
            r = errorResponse({BackendError::Code::unreachable, "injected failure"});
        return r;
    }

    json signedIn(const testsupport::AccountUser& user) {
        const std::string idToken = randomToken();
        const std::string refreshToken = randomToken();
        idTokens_[idToken] = user;
        refreshTokens_[refreshToken] = user;
        return {
            {"uid", user.uid}, {"email", *user.email}, {"idToken", idToken}, {"refreshToken", refreshToken}};
    }

    Response handle(const Request& request) {
        try {
            if (request.path.startsWith("/_test/")) return control(request);
            if (auto injected = fault(request)) return *injected;
            if (requireToken_ && !caller(request) &&
                (request.path.startsWith("/v1/db/") || request.path.startsWith("/v1/functions/") ||
                 request.path.startsWith("/v1/objects/")))
                throw BackendError(BackendError::Code::notSignedIn, "the request carries no valid token");
            const json body = request.bodyJSON();
            const auto text = [&](const char* key) {
                const auto& v = mnemix::jsonMember(body, key);
                return v.is_string() ? v.get<std::string>() : std::string();
            };
            const QString& p = request.path;
            if (request.method == "POST" && p == "/v1/accounts/signIn")
                return jsonResponse(signedIn(book_.check(text("email"), text("password"))));
            if (request.method == "POST" && p == "/v1/accounts/signUp")
                return jsonResponse(signedIn(book_.create(text("email"), text("password"))));
            if (request.method == "POST" && p == "/v1/accounts/sendPasswordReset") {
                // The same answer whether the address is known or not.
                resets_.push_back(text("email"));
                return jsonResponse(json::object());
            }
            if (request.method == "POST" && p == "/v1/accounts/token") {
                ++renewals_;
                auto found = refreshTokens_.find(text("refreshToken"));
                if (found == refreshTokens_.end())
                    throw BackendError(BackendError::Code::notSignedIn, "The sign-in has ended.");
                const std::string idToken = randomToken();
                idTokens_[idToken] = found->second;
                return jsonResponse({{"uid", found->second.uid},
                                     {"email", *found->second.email},
                                     {"idToken", idToken},
                                     {"refreshToken", found->first}});
            }
            if (request.method == "POST" && p == "/v1/accounts/signOut") {
                refreshTokens_.erase(text("refreshToken"));
                return jsonResponse(json::object());
            }
            if (p.startsWith("/v1/db/")) return database(request, pathBelow(p, "/v1/db/"));
            if (request.method == "POST" && p.startsWith("/v1/functions/")) {
                const std::string name = pathBelow(p, "/v1/functions/");
                calls_.push_back({{"name", name}, {"data", mnemix::jsonMember(body, "data")}});
                auto found = functions_.find(name);
                return jsonResponse(found != functions_.end()
                                        ? found->second
                                        : json{{"error", {{"message", "no function " + name}}}});
            }
            if (p.startsWith("/v1/objects/")) return objects(request, pathBelow(p, "/v1/objects/"));
            if (p.startsWith("/_uploads/")) return uploads(request, pathBelow(p, "/_uploads/"));
            if (request.method == "GET" && p.startsWith("/v1/public/")) {
                auto link = publicLinks_.find(p.mid(11).toStdString());
                auto object = link == publicLinks_.end() ? objects_.end() : objects_.find(link->second);
                if (object == objects_.end())
                    throw BackendError(BackendError::Code::notFound, "no such link");
                return {200, object->second.bytes, object->second.contentType, false};
            }
            throw BackendError(BackendError::Code::notFound, "no such path " + p.toStdString());
        } catch (const BackendError& error) {
            return errorResponse(error);
        }
    }

    // The account whose idToken the request carries; none without one.
    std::optional<testsupport::AccountUser> caller(const Request& request) const {
        auto header = request.headers.find("authorization");
        if (header == request.headers.end() || !header->second.startsWith("Bearer ")) return std::nullopt;
        auto found = idTokens_.find(header->second.mid(7).toStdString());
        if (found == idTokens_.end()) return std::nullopt;
        return found->second;
    }

    // The extension libraries' rules, as the service keeps them: a public
    // entry and its packages are written only by its owner (anyone signed in
    // for a free id), and an entry names its writer as owner; the product's
    // own library is written only by its maintainers.
    void checkLibraryWrite(const Request& request, const std::string& path, const json* value) {
        const auto keys = QString::fromStdString(path).split('/');
        if (keys.value(0) != "extensions") return;
        const auto user = caller(request);
        const auto refused = [](const std::string& why) {
            return BackendError(BackendError::Code::refused,
                                "The extension library refused the write: " + why);
        };
        if (!user) throw refused("nobody is signed in");
        if (keys.value(1) == "pilvar") {
            if (!maintainers_.count(user->uid)) throw refused("only the maintainers publish here");
            return;
        }
        if (keys.value(1) != "public") throw refused("no such library");
        // extensions/public/extensions/<id> or extensions/public/<id>/<version>
        const bool entry = keys.value(2) == "extensions";
        const std::string id = (entry ? keys.value(3) : keys.value(2)).toStdString();
        if (id.empty()) throw refused("no entry named");
        const json existing = db_->value("extensions/public/extensions/" + id).get();
        if (existing.is_object() && existing.value("ownerID", "") != user->uid)
            throw refused("the entry belongs to another account");
        if (entry && value && !value->is_null() &&
            (!value->is_object() || value->value("ownerID", "") != user->uid))
            throw refused("an entry names its publisher as owner");
    }

    Response database(const Request& request, const std::string& path) {
        if (request.method == "GET") return jsonResponse({{"value", db_->value(path).get()}});
        const json body = request.bodyJSON();
        if (request.method != "PUT" || !body.is_object() || !body.contains("value"))
            throw BackendError(BackendError::Code::refused, "a write needs {\"value\": ...}");
        checkLibraryWrite(request, path, &body["value"]);
        // Applied at once; the promise settles once observers were told.
        const auto written = db_->setValue(path, body["value"]);
        if (written.isRejected()) std::rethrow_exception(written.error());
        return jsonResponse(json::object());
    }

    Response objects(const Request& request, const std::string& path) {
        mnemix::backend::checkObjectPath(path);
        if (request.method == "PUT" || request.method == "DELETE") checkLibraryWrite(request, path, nullptr);
        if (request.method == "PUT") {
            Object object;
            object.bytes = request.body;
            auto type = request.headers.find("content-type");
            object.contentType = type == request.headers.end() ? QByteArray() : type->second;
            auto meta = request.headers.find("x-pilvar-metadata");
            if (meta != request.headers.end()) {
                object.customMetadata = mnemix::parseBoundedJSONOrDiscarded(meta->second.toStdString());
                if (!object.customMetadata.is_object()) object.customMetadata = json::object();
            }
            objects_[path] = std::move(object);
            return jsonResponse(json::object());
        }
        auto found = objects_.find(path);
        if (found == objects_.end()) throw BackendError(BackendError::Code::notFound, "no object at " + path);
        if (request.method == "DELETE") {
            objects_.erase(found);
            return jsonResponse(json::object());
        }
        if (request.query == "alt=metadata")
            return jsonResponse({{"contentType", found->second.contentType.toStdString()},
                                 {"size", found->second.bytes.size()},
                                 {"customMetadata", found->second.customMetadata}});
        if (request.query == "alt=downloadURL") {
            const std::string token = randomToken();
            publicLinks_[token] = path;
            const QByteArray host = request.headers.count("host") ? request.headers.at("host") : QByteArray();
            return jsonResponse({{"downloadURL", "http://" + host.toStdString() + "/v1/public/" + token}});
        }
        return {200, found->second.bytes, found->second.contentType, false};
    }

    // The share pages' upload server: a PUT keeps the bytes under the path
    // and is logged with its headers; a GET serves them.
    Response uploads(const Request& request, const std::string& path) {
        mnemix::backend::checkObjectPath(path);
        if (request.method == "PUT") {
            auto type = request.headers.find("content-type");
            Object object{request.body, type == request.headers.end() ? QByteArray() : type->second};
            uploadLog_.push_back({{"method", request.method.toStdString()},
                                  {"path", path},
                                  {"contentType", object.contentType.toStdString()},
                                  {"body", request.body.toBase64().toStdString()}});
            uploaded_[path] = std::move(object);
            return jsonResponse(json::object());
        }
        auto found = uploaded_.find(path);
        if (request.method != "GET" || found == uploaded_.end())
            throw BackendError(BackendError::Code::notFound, "no upload at " + path);
        return {200, found->second.bytes, found->second.contentType, false};
    }

    Response control(const Request& request) {
        const json body = request.bodyJSON();
        const QString& p = request.path;
        if (p == "/_test/reset") {
            book_ = {};
            idTokens_.clear();
            refreshTokens_.clear();
            for (QWebSocket* socket : std::set<QWebSocket*>(observerSockets_)) socket->abort();
            db_ = std::make_unique<mnemix::backend::TreeDatabase>();
            objects_.clear();
            publicLinks_.clear();
            functions_.clear();
            calls_.clear();
            faults_.clear();
            resets_.clear();
            renewals_ = 0;
            streamed_ = 0;
            longAnswers_ = 0;
            longAnswersEnded_ = 0;
            requireToken_ = false;
            maintainers_.clear();
            uploaded_.clear();
            uploadLog_ = json::array();
            return jsonResponse(json::object());
        }
        if (p == "/_test/accounts") {
            // "uid" chooses the account's id, as a service may.
            const auto user =
                book_.create(body.value("email", ""), body.value("password", ""),
                             body.contains("uid") ? std::optional(body.value("uid", "")) : std::nullopt);
            return jsonResponse({{"uid", user.uid}});
        }
        if (p == "/_test/accounts/remove") {
            const std::string email = body.value("email", "");
            book_.remove(email);
            std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second.email == email; });
            return jsonResponse(json::object());
        }
        if (p.startsWith("/_test/functions/")) {
            functions_[pathBelow(p, "/_test/functions/")] = body;
            return jsonResponse(json::object());
        }
        // {"uid"}: an account that may write the product's own library.
        if (p == "/_test/libraryMaintainers") {
            maintainers_.insert(body.value("uid", ""));
            return jsonResponse(json::object());
        }
        if (p == "/_test/fault") {
            faults_.push_back({body.value("prefix", ""), body.value("kind", ""), body.value("times", 1),
                               body.value("bytes", qint64(0)), body.value("rate", qint64(0)),
                               body.value("delay", 0)});
            return jsonResponse(json::object());
        }
        // Sends the answers a "hold" fault kept back.
        if (p == "/_test/release") {
            auto held = std::move(held_);
            held_.clear();
            for (auto& [socket, response] : held)
                if (socket) respond(socket, response);
            return jsonResponse({{"released", held.size()}});
        }
        if (p == "/_test/dropObservers") {
            for (QWebSocket* socket : std::set<QWebSocket*>(observerSockets_)) socket->abort();
            return jsonResponse(json::object());
        }
        if (p == "/_test/resets") return jsonResponse({{"resets", resets_}});
        // The long answers begun since the reset, those of them that ended,
        // and the body bytes they handed to their sockets.
        if (p == "/_test/streamed")
            return jsonResponse(
                {{"answers", longAnswers_}, {"ended", longAnswersEnded_}, {"streamed", streamed_}});
        // {"on"}: requests for records, objects and functions, and the
        // observer connection, are refused without an account's token.
        if (p == "/_test/requireToken") {
            requireToken_ = body.value("on", false);
            return jsonResponse(json::object());
        }
        // The sign-in renewals asked for since the last reset, answered or refused.
        if (p == "/_test/renewals") return jsonResponse({{"renewals", renewals_}});
        // The uploads since the last reset, in order, their bodies in Base64.
        if (p == "/_test/uploads") return jsonResponse({{"uploads", uploadLog_}});
        // The function calls since the last reset, in order, with their data.
        if (p == "/_test/calls") return jsonResponse({{"calls", calls_}});
        throw BackendError(BackendError::Code::notFound, "no such test path");
    }

    void observeOn(QWebSocket* socket) {
        observerSockets_.insert(socket);
        auto handles = std::make_shared<std::map<std::uint64_t, mnemix::backend::ObserverHandle>>();
        connect(socket, &QWebSocket::disconnected, this, [this, socket, handles] {
            for (const auto& [id, handle] : *handles) db_->removeObserver(handle);
            observerSockets_.erase(socket);
            socket->deleteLater();
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, handles](const QString& text) {
            const json message = mnemix::parseBoundedJSONOrDiscarded(text.toStdString());
            const auto id = message.value("id", std::uint64_t(0));
            const std::string op = message.value("op", "");
            if (op == "cancel") {
                if (auto found = handles->find(id); found != handles->end()) {
                    db_->removeObserver(found->second);
                    handles->erase(found);
                }
                return;
            }
            const std::string path = message.value("path", "");
            const auto send = [socket](const json& out) {
                socket->sendTextMessage(QString::fromStdString(out.dump()));
            };
            try {
                if (message.value("event", "") == "childAdded")
                    (*handles)[id] =
                        db_->observeChildAdded(path, [send, id](const std::string& key, const json& value) {
                            send({{"id", id}, {"key", key}, {"value", value}});
                        });
                else
                    (*handles)[id] = db_->observeValue(path, [send, id](const json& value) {
                        send({{"id", id}, {"value", value}});
                    });
            } catch (const BackendError& error) {
                send({{"id", id}, {"error", {{"code", codeName(error.code())}, {"message", error.what()}}}});
            }
        });
    }

    QTcpServer v4_;
    QTcpServer v6_;
    QWebSocketServer webSockets_{QStringLiteral("pilvar-loopback-backend"), QWebSocketServer::NonSecureMode};
    testsupport::AccountBook book_;
    std::map<std::string, testsupport::AccountUser> idTokens_;
    std::map<std::string, testsupport::AccountUser> refreshTokens_;
    std::unique_ptr<mnemix::backend::TreeDatabase> db_ = std::make_unique<mnemix::backend::TreeDatabase>();
    std::map<std::string, Object> objects_;
    std::map<std::string, std::string> publicLinks_;
    std::map<std::string, json> functions_;
    std::map<std::string, Object> uploaded_;
    json uploadLog_ = json::array();
    json calls_ = json::array();
    std::vector<Fault> faults_;
    std::vector<std::pair<QPointer<QTcpSocket>, Response>> held_;
    std::vector<std::string> resets_;
    int renewals_ = 0;
    qint64 streamed_ = 0;
    int longAnswers_ = 0;
    int longAnswersEnded_ = 0;
    bool requireToken_ = false;
    std::set<std::string> maintainers_;
    std::set<QWebSocket*> observerSockets_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint16 port = 0;
    QString portFile;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--port") port = static_cast<quint16>(args[i + 1].toUInt());
        if (args[i] == "--port-file") portFile = args[i + 1];
    }
    LoopbackBackend backend;
    if (!backend.listen(port)) {
        std::fprintf(stderr, "pilvar-loopback-backend: cannot listen on 127.0.0.1 and ::1\n");
        return 1;
    }
    std::printf("pilvar-loopback-backend on http://127.0.0.1:%u and http://[::1]:%u\n", backend.port(),
                backend.port());
    std::fflush(stdout);
    if (!portFile.isEmpty()) {
        // Written whole, then renamed: a reader never sees half a number.
        QFile out(portFile + ".new");
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::number(backend.port()) + "\n") < 0)
            return 1;
        out.close();
        if (!QFile::rename(portFile + ".new", portFile)) return 1;
    }
    return app.exec();
}
