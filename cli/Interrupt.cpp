#include "cli/Interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tarsen::cli {
namespace {

std::atomic<bool> g_interrupted{false};

std::mutex& ActionLock() {
  static std::mutex lock;
  return lock;
}

std::function<void()>& Action() {
  static std::function<void()> action;
  return action;
}

}  // namespace

void StartInterruptWatch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) == 0) {
      g_interrupted = true;
      std::lock_guard<std::mutex> hold(ActionLock());
      if (Action()) Action()();
    }
  }).detach();
}

bool Interrupted() { return g_interrupted; }

void SetInterruptAction(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(ActionLock());
  Action() = std::move(action);
}

}  // namespace tarsen::cli
