// Who may drive the recorder: the real service under the simulated recorder,
// asked by clients that name foreign origins, foreign hosts or no token.

#include "net/webapi/securityheaders.h"
#include "support/serviceundersimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>
#include <functional>
#include <gtest/gtest.h>

#include "serviceclient.h"

namespace {

const QByteArray token = "9f2c-recorder-ward-3";
const QByteArray listedOrigin = "http://app.example:9000";

// One raw request on its own connection; everything the service sends
// until it closes.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 8000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(2000);
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        received += socket.readAll();
        // A WebSocket that was let in stays open: its answer head is enough.
        if (received.startsWith("HTTP/1.1 101") && received.contains("\r\n\r\n"))
            break;
    }
    return received + socket.readAll();
}

QByteArray statusLine(const QByteArray& response)
{
    return response.left(response.indexOf("\r\n"));
}

QByteArray headerBlock(const QByteArray& response)
{
    return response.left(response.indexOf("\r\n\r\n") + 4);
}

QByteArray bodyOf(const QByteArray& response)
{
    const int split = response.indexOf("\r\n\r\n");
    return split < 0 ? QByteArray() : response.mid(split + 4);
}

QByteArray commandRequest(const QByteArray& body, const QByteArray& headers)
{
    return "POST /cmd HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
         + body;
}

QByteArray handshake(const QByteArray& target, const QByteArray& headers)
{
    return "GET " + target + " HTTP/1.1\r\n" + headers
         + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

class AccessFixture : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (service.running())
            EXPECT_EQ(service.stop(), 0) << "the service did not end cleanly:\n" << service.sim().output();
    }

    void start(const QJsonObject& settings, const QByteArray& readyHeaders)
    {
        service.setExtraSettings(settings);
        ServiceUnderSimulator::Launcher::Options options;
        options.deviceType = 22;
        DASTEL_START_SERVICE_OR_SKIP(service, options);
        m_readyHeaders = readyHeaders;
        ASSERT_TRUE(waitFor([this] {
            return bodyOf(command(R"({"cmd":"GetPower","uid":1})", m_readyHeaders)).contains("\"status\":\"ok\"");
        }, 15000)) << service.sim().output();
    }

    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        return ServiceTesting::waitFor(condition, timeoutMs);
    }

    QByteArray command(const QByteArray& body, const QByteArray& headers)
    {
        return exchange(service.httpPort(), commandRequest(body, headers));
    }

    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(service.httpPort()) + "\r\n"; }
    QByteArray ownOrigin() const { return "http://127.0.0.1:" + QByteArray::number(service.httpPort()); }

    qint64 requestsSeen()
    {
        return service.sim().requestJson("state").value("model").toObject().value("requestsSeen").toVariant().toLongLong();
    }

    QList<quint16> webSocketPorts() const { return {service.adcPort(), service.eventPort(), service.terminalPort()}; }

    ServiceUnderSimulator service;
    QByteArray m_readyHeaders;
};

class OriginAndHostChecks : public AccessFixture
{
protected:
    void SetUp() override
    {
        start(QJsonObject{{"allowedOrigins", QJsonArray{QString(listedOrigin)}}}, "Host: 127.0.0.1\r\n");
    }
};

TEST_F(OriginAndHostChecks, ForeignPagesAreRefusedAndTheRecorderHearsNothing)
{
    struct Case
    {
        const char* what;
        QByteArray body;
        QByteArray headers;
    };
    const QList<Case> cases{
        {"simple text/plain POST", R"({"cmd":"Restart","uid":5})",
         host() + "Origin: http://evil.example\r\nContent-Type: text/plain\r\n"},
        {"JSON POST", R"({"cmd":"SetTime","uid":6,"data":{"date":"2031-01-01","time":"00:00:00"}})",
         host() + "Origin: http://evil.example\r\nContent-Type: application/json\r\n"},
        {"raw bytes", R"({"cmd":"CustomByteCommand","uid":7,"data":[126,0,1,1,189]})",
         host() + "Origin: https://evil.example\r\nContent-Type: text/plain\r\n"},
        {"foreign page on the service's port", R"({"cmd":"Restart","uid":8})",
         host() + "Origin: http://evil.example:" + QByteArray::number(service.httpPort()) + "\r\n"},
        {"sandboxed page", R"({"cmd":"Restart","uid":9})", host() + "Origin: null\r\n"},
        {"rebinding host", R"({"cmd":"Restart","uid":10})",
         "Host: attacker-rebound.example:" + QByteArray::number(service.httpPort()) + "\r\nOrigin: http://attacker-rebound.example:"
             + QByteArray::number(service.httpPort()) + "\r\n"},
        {"rebinding host, no origin", R"({"cmd":"Restart","uid":11})", "Host: attacker-rebound.example\r\n"},
    };
    const qint64 before = requestsSeen();
    for (const Case& c : cases) {
        const QByteArray answer = command(c.body, c.headers);
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 403 Forbidden") << c.what;
        EXPECT_TRUE(bodyOf(answer).isEmpty()) << c.what;
    }
    EXPECT_EQ(statusLine(exchange(service.httpPort(),
                                  "GET /flash/latest HTTP/1.1\r\n" + host() + "Origin: http://evil.example\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusLine(exchange(service.httpPort(), "GET / HTTP/1.1\r\nHost: attacker-rebound.example\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
    QThread::msleep(300);
    EXPECT_EQ(requestsSeen(), before);
    // The same command without the foreign origin does reach the recorder.
    EXPECT_TRUE(bodyOf(command(R"({"cmd":"GetPower","uid":12})", host())).contains("\"status\":\"ok\""));
    EXPECT_GT(requestsSeen(), before);
}

TEST_F(OriginAndHostChecks, PagesOfTheServiceAndListedAppsAreServed)
{
    const QByteArray port = QByteArray::number(service.httpPort());
    struct Case
    {
        const char* what;
        QByteArray headers;
        QByteArray allowOrigin;
    };
    const QList<Case> cases{
        {"same origin", host() + "Origin: " + ownOrigin() + "\r\n", "*"},
        {"loopback origin on the service's port", host() + "Origin: http://localhost:" + port + "\r\n", "*"},
        {"reached by the name localhost", "Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", "*"},
        {"listed app", host() + "Origin: " + listedOrigin + "\r\n", listedOrigin},
    };
    for (const Case& c : cases) {
        const QByteArray answer = command(R"({"cmd":"GetPower","uid":1})", c.headers + "Content-Type: application/json\r\n");
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << c.what;
        EXPECT_TRUE(bodyOf(answer).contains("\"status\":\"ok\"")) << c.what << answer.toStdString();
        EXPECT_TRUE(headerBlock(answer).contains("\r\nAccess-Control-Allow-Origin: " + c.allowOrigin + "\r\n"))
            << c.what << answer.toStdString();
    }
    // A listed app's preflight names it too; a foreign one is refused.
    const QByteArray preflight = "OPTIONS /cmd HTTP/1.1\r\n" + host() + "Origin: " + listedOrigin
                               + "\r\nAccess-Control-Request-Method: POST\r\n\r\n";
    const QByteArray allowed = exchange(service.httpPort(), preflight);
    EXPECT_EQ(statusLine(allowed), "HTTP/1.1 200 OK");
    EXPECT_TRUE(allowed.contains("Access-Control-Allow-Origin: " + listedOrigin + "\r\n"));
    EXPECT_TRUE(allowed.contains("Access-Control-Allow-Headers: Content-Type, Authorization\r\n"));
    QByteArray foreign = preflight;
    foreign.replace(listedOrigin, "http://evil.example");
    EXPECT_EQ(statusLine(exchange(service.httpPort(), foreign)), "HTTP/1.1 403 Forbidden");
    // The UI itself stays readable from anywhere.
    EXPECT_EQ(statusLine(exchange(service.httpPort(), "GET / HTTP/1.1\r\n" + host() + "Origin: http://evil.example\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

TEST_F(OriginAndHostChecks, RequestsWithoutOriginKeepTheirAnswerBytes)
{
    const QByteArray answer = command(R"({"cmd":"GetPower","uid":1})", "Content-Type: text/plain\r\n");
    EXPECT_EQ(headerBlock(answer), "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\n"
                                   "Access-Control-Allow-Headers: Content-Type\r\n"
                                       + Tavrix::Net::WebApi::SecurityHeaders::lines() + "Content-Type: application/json\r\n\r\n");
    const QByteArray preflight = exchange(service.httpPort(), "OPTIONS /cmd HTTP/1.1\r\n\r\n");
    EXPECT_EQ(preflight, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
                             + Tavrix::Net::WebApi::SecurityHeaders::lines() + "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Max-Age: 86400\r\n\r\n");
}

TEST_F(OriginAndHostChecks, WebSocketPortsRefuseForeignPagesAndHosts)
{
    const QByteArray port = QByteArray::number(service.httpPort());
    for (const quint16 wsPort : webSocketPorts()) {
        const QByteArray ownHost = "Host: 127.0.0.1:" + QByteArray::number(wsPort) + "\r\n";
        const QByteArray refused = exchange(wsPort, handshake("/", ownHost + "Origin: http://evil.example\r\n"));
        EXPECT_EQ(statusLine(refused), "HTTP/1.1 403 Forbidden") << wsPort;
        // A refusal on a stream port is an HTTP answer like any other.
        EXPECT_TRUE(refused.contains("\r\nX-Frame-Options: SAMEORIGIN\r\n")) << refused.constData();
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", "Host: attacker-rebound.example:" + QByteArray::number(wsPort)
                                                                + "\r\nOrigin: http://attacker-rebound.example:" + port + "\r\n"))),
                  "HTTP/1.1 403 Forbidden") << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", ownHost + "Origin: " + ownOrigin() + "\r\n"))),
                  "HTTP/1.1 101 Switching Protocols") << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", ownHost + "Origin: " + listedOrigin + "\r\n"))),
                  "HTTP/1.1 101 Switching Protocols") << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", ownHost))), "HTTP/1.1 101 Switching Protocols") << wsPort;
    }
    // A foreign page cannot stop the service through the terminal.
    QWebSocket foreign(QStringLiteral("http://evil.example"));
    foreign.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.terminalPort())));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2000 && foreign.state() != QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    foreign.sendTextMessage(QStringLiteral("exit"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_NE(foreign.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(service.running());
    EXPECT_TRUE(bodyOf(command(R"({"cmd":"GetPower","uid":1})", host())).contains("\"status\":\"ok\""));
}

class TokenChecks : public AccessFixture
{
protected:
    void SetUp() override
    {
        start(QJsonObject{{"accessToken", QString(token)}}, "Authorization: Bearer " + token + "\r\n");
    }
};

TEST_F(TokenChecks, CommandsNeedTheTokenAndTheUiDoesNot)
{
    struct Case
    {
        const char* what;
        QByteArray headers;
        QByteArray status;
    };
    const QList<Case> cases{
        {"no token", "", "HTTP/1.1 401 Unauthorized"},
        {"wrong token", "Authorization: Bearer 9f2c-recorder-ward-4\r\n", "HTTP/1.1 401 Unauthorized"},
        {"token as prefix", "Authorization: Bearer " + token.left(token.size() - 1) + "\r\n", "HTTP/1.1 401 Unauthorized"},
        {"token with more", "Authorization: Bearer " + token + "0\r\n", "HTTP/1.1 401 Unauthorized"},
        {"not a bearer token", "Authorization: Basic " + token + "\r\n", "HTTP/1.1 401 Unauthorized"},
        {"token in the query", "", "HTTP/1.1 401 Unauthorized"},
    };
    const qint64 before = requestsSeen();
    for (const Case& c : cases) {
        const QByteArray body = R"({"cmd":"Restart","uid":3})";
        QByteArray request = commandRequest(body, c.headers);
        if (QByteArray(c.what) == "token in the query")
            request.replace("POST /cmd ", "POST /cmd?token=" + token + " ");
        const QByteArray answer = exchange(service.httpPort(), request);
        EXPECT_EQ(statusLine(answer), c.status) << c.what;
        EXPECT_TRUE(answer.contains("\r\nWWW-Authenticate: Bearer\r\n")) << c.what;
    }
    EXPECT_EQ(statusLine(exchange(service.httpPort(), "GET /flash/latest HTTP/1.1\r\n\r\n")), "HTTP/1.1 401 Unauthorized");
    QThread::msleep(300);
    EXPECT_EQ(requestsSeen(), before);

    const QByteArray served = command(R"({"cmd":"GetPower","uid":4})", "authorization: bearer " + token + "\r\n");
    EXPECT_EQ(statusLine(served), "HTTP/1.1 200 OK");
    EXPECT_TRUE(bodyOf(served).contains("\"status\":\"ok\""));
    EXPECT_EQ(statusLine(exchange(service.httpPort(), "GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(exchange(service.httpPort(), "GET /app.js HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(TokenChecks, EveryWebSocketPortNeedsTheToken)
{
    for (const quint16 wsPort : webSocketPorts()) {
        const QByteArray ownHost = "Host: 127.0.0.1:" + QByteArray::number(wsPort) + "\r\n";
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", ownHost))), "HTTP/1.1 401 Unauthorized") << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/?token=wrong", ownHost))), "HTTP/1.1 401 Unauthorized") << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/?token=" + token, ownHost))), "HTTP/1.1 101 Switching Protocols")
            << wsPort;
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/", ownHost + "Authorization: Bearer " + token + "\r\n"))),
                  "HTTP/1.1 101 Switching Protocols") << wsPort;
        // The token does not let a foreign page in.
        EXPECT_EQ(statusLine(exchange(wsPort, handshake("/?token=" + token, ownHost + "Origin: http://evil.example\r\n"))),
                  "HTTP/1.1 403 Forbidden") << wsPort;
    }
}

TEST_F(TokenChecks, EventsReachOnlyClientsWithTheToken)
{
    QWebSocket withToken;
    QWebSocket without;
    QList<QByteArray> received;
    QList<QByteArray> leaked;
    QObject::connect(&withToken, &QWebSocket::binaryMessageReceived, [&](const QByteArray& m) { received.append(m); });
    QObject::connect(&without, &QWebSocket::binaryMessageReceived, [&](const QByteArray& m) { leaked.append(m); });
    withToken.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(service.eventPort()).arg(QString(token))));
    without.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(service.eventPort())));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && withToken.state() != QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(withToken.state(), QAbstractSocket::ConnectedState);
    // Unplugging is announced on the event stream ("deviceDisconnect").
    service.sim().requestJson("unplug");
    timer.restart();
    while (timer.elapsed() < 5000 && received.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(received.isEmpty());
    EXPECT_TRUE(leaked.isEmpty());
    EXPECT_NE(without.state(), QAbstractSocket::ConnectedState);
}

} // namespace
