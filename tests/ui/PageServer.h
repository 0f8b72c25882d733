#pragma once

#include <map>
#include <string>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

// A small web server on 127.0.0.1 for pages the notice view must render: it
// answers GET with text/html (a browser would download anything else) or 404.
// It runs on the user-interface thread, so it serves while the test waits
// with WaitUntil.
class PageServer {
 public:
  PageServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
      }
    });
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
  }

  bool listening() const { return listening_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(server_.serverPort()); }
  void add(const std::string& path, const std::string& html) { pages_[path] = html; }
  int requests() const { return requests_; }

 private:
  void answer(QTcpSocket* socket) {
    QByteArray& pending = buffers_[socket];
    pending += socket->readAll();
    const int end = pending.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QList<QByteArray> request = pending.left(pending.indexOf("\r\n")).split(' ');
    pending.remove(0, end + 4);
    ++requests_;
    const std::string path = request.size() >= 2 ? request[1].toStdString() : std::string();
    const auto page = pages_.find(path);
    const QByteArray body = page != pages_.end() ? QByteArray::fromStdString(page->second) : QByteArray("not found");
    QByteArray reply = page != pages_.end() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
    socket->write(reply);
    socket->disconnectFromHost();
    buffers_.erase(socket);
  }

  QTcpServer server_;
  bool listening_ = false;
  int requests_ = 0;
  std::map<std::string, std::string> pages_;
  std::map<QTcpSocket*, QByteArray> buffers_;
};
