// One copy of the desktop program per user: the first copy listens on a local socket named after
// the program's fixed GUID; a second copy finds it there, hands over its command line and ends.
// The first copy then brings its window to the front (the text itself is not interpreted).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace tarsen::ui {

// "TARSEN-FB59BE36-5C30-4866-BB89-5E74D3D23378" in the user's runtime folder, so that two users of
// one machine each get their own copy.
QString DefaultInstanceName();

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  // The most a hand-over carries; longer command lines are cut.
  static constexpr int kMaxMessageBytes = 2048;

  explicit CSingleInstance(QString name = DefaultInstanceName(), QObject* parent = nullptr);
  ~CSingleInstance() override;

  // Becomes the first copy: false when another copy already answers on the name. A socket left
  // behind by a copy that crashed is removed and taken over.
  bool Listen();
  // Sends `commandLine` to the running copy and waits for its acknowledgement; false when no copy
  // answers.
  bool SendToRunning(const QString& commandLine, int timeoutMs = 3000) const;
  const QString& Name() const { return m_name; }

 signals:
  // A second copy handed over its command line (UI thread).
  void received(const QString& commandLine);

 private:
  void Accept();

  QString m_name;
  QLocalServer m_server;
};

}  // namespace tarsen::ui
