#include "cli/Interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TempFolders.h"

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

std::mutex& CleanupLock() {
  static std::mutex lock;
  return lock;
}

std::vector<void (*)()>& Cleanups() {
  static std::vector<void (*)()> cleanups;
  return cleanups;
}

}  // namespace

void StartInterruptWatch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) == 0) {
      g_interrupted = true;
      std::unique_lock<std::mutex> hold(ActionLock());
      if (!Action()) {
        hold.unlock();
        ExitInterrupted();
      }
      Action()();
    }
  }).detach();
}

bool Interrupted() { return g_interrupted; }

void SetInterruptAction(std::function<void()> action) {
  std::lock_guard<std::mutex> hold(ActionLock());
  Action() = std::move(action);
}

void AddInterruptCleanup(void (*cleanup)()) {
  std::lock_guard<std::mutex> hold(CleanupLock());
  Cleanups().push_back(cleanup);
}

void ExitInterrupted() {
  {
    std::lock_guard<std::mutex> hold(CleanupLock());
    for (void (*cleanup)() : Cleanups()) cleanup();
  }
  RemoveRegisteredTempFolders();
  std::fputs("tarsen: stopped\n", stderr);
  std::fflush(stdout);
  std::_Exit(kExitInterrupted);
}

}  // namespace tarsen::cli
