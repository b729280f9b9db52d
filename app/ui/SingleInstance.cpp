#include "app/ui/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

namespace tarsen::ui {
namespace {

constexpr char kGuidName[] = "TARSEN-FB59BE36-5C30-4866-BB89-5E74D3D23378";
constexpr char kAcknowledgement[] = "OK";

}  // namespace

QString DefaultInstanceName() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return QString::fromLatin1(kGuidName);
  return QDir(folder).filePath(QString::fromLatin1(kGuidName));
}

CSingleInstance::CSingleInstance(QString name, QObject* parent)
    : QObject(parent), m_name(std::move(name)) {
  connect(&m_server, &QLocalServer::newConnection, this, &CSingleInstance::Accept);
}

CSingleInstance::~CSingleInstance() { m_server.close(); }

bool CSingleInstance::Listen() {
  {
    // A copy that answers is running; a socket file nobody answers on is a crashed copy's.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500)) {
      probe.disconnectFromServer();
      return false;
    }
  }
  QLocalServer::removeServer(m_name);
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  return m_server.listen(m_name);
}

bool CSingleInstance::SendToRunning(const QString& commandLine, int timeoutMs) const {
  QLocalSocket socket;
  socket.connectToServer(m_name);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray bytes = commandLine.toUtf8().left(kMaxMessageBytes);
  // An empty text would look like the probe of a starting copy.
  if (bytes.isEmpty()) bytes = " ";
  socket.write(bytes);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  socket.waitForReadyRead(timeoutMs);
  return socket.readAll().startsWith(kAcknowledgement);
}

void CSingleInstance::Accept() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      const bool first = buffer->isEmpty();
      buffer->append(socket->readAll());
      if (buffer->size() > kMaxMessageBytes) buffer->truncate(kMaxMessageBytes);
      if (first && !buffer->isEmpty()) {
        socket->write(kAcknowledgement);
        socket->flush();
        emit received(QString::fromUtf8(*buffer));
      }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  }
}

}  // namespace tarsen::ui
