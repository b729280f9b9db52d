// The analysis worker's events as Qt signals. The worker calls the IEventSink methods on its own
// thread; the sink lives on the UI thread, so connections made with Qt::QueuedConnection deliver
// every event there, in the order the worker sent them.
#pragma once

#include <QObject>
#include <QString>

#include "core/Events.h"

namespace tarsen::ui {

class CGuiEventSink : public QObject, public IEventSink {
  Q_OBJECT
 public:
  using QObject::QObject;
  void Progress(int percent) override { emit progress(percent); }
  void Result(int panel) override { emit result(panel); }
  void UserMessage(const std::string& langKey) override {
    emit userMessage(QString::fromStdString(langKey));
  }

 signals:
  void progress(int percent);
  void result(int panel);
  void userMessage(const QString& langKey);
};

}  // namespace tarsen::ui
