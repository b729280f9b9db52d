// The voice conversion queue. The worker sleeps on a condition variable while both lists are empty,
// so it neither spins nor delays the first conversion.
#include "sources/voice/VoiceQueue.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>

#include "core/Paths.h"

namespace tarsen {
namespace {

constexpr size_t kBackupFileNameLength = 40;  // SHA-1 of domain and path, in hex

bool IsBackupFileName(const std::string& name) {
  return name.size() == kBackupFileNameLength &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c); });
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

CVoiceQueue::CVoiceQueue(std::filesystem::path cacheFolder, VoiceConverter converter)
    : m_cacheFolder(std::move(cacheFolder)), m_converter(std::move(converter)) {}

CVoiceQueue::~CVoiceQueue() {
  {
    std::lock_guard lock(m_lock);
    m_messages.clear();
    m_attachments.clear();
  }
  if (m_worker.joinable()) {
    m_worker.request_stop();
    m_worker.join();
  }
}

std::filesystem::path CVoiceQueue::WavPathFor(const std::string& source) const {
  const auto slash = source.find_last_of("/\\");
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A backup stores every file under the hash of its domain and path, so the name alone is unique.
  // A plain folder keeps WeChat's own names ("12.aud" in every conversation's folder), so the
  // whole path goes into the name there; otherwise one chat's note would stand in for another's.
  if (!IsBackupFileName(name)) {
    char tag[17];
    std::snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(Fnv1a(source)));
    name = std::string(tag) + "_" + name;
  }
  return m_cacheFolder / (name + ".wav");
}

int CVoiceQueue::QueueVoiceMessage(std::string mediaPath, VoiceDone done) {
  return Enqueue(m_messages, std::move(mediaPath), std::move(done));
}

int CVoiceQueue::QueueVoiceAttachment(std::string localPath, VoiceDone done) {
  return Enqueue(m_attachments, std::move(localPath), std::move(done));
}

int CVoiceQueue::Enqueue(std::vector<Job>& list, std::string source, VoiceDone done) {
  std::lock_guard lock(m_lock);
  list.push_back({std::move(source), std::move(done)});
  if (!m_worker.joinable()) {
    m_worker = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  m_wake.notify_one();
  return 1;
}

void CVoiceQueue::ClearVoiceQueue() {
  std::lock_guard lock(m_lock);
  m_messages.clear();
  m_attachments.clear();
  m_stepFinished.notify_all();
}

void CVoiceQueue::Pause() {
  std::lock_guard lock(m_lock);
  m_paused = true;
}

void CVoiceQueue::Resume() {
  std::lock_guard lock(m_lock);
  m_paused = false;
  m_wake.notify_one();
}

void CVoiceQueue::Run(std::stop_token stop) {
  std::unique_lock lock(m_lock);
  while (!stop.stop_requested()) {
    if (!m_wake.wait(lock, stop, [this] {
          return !m_paused && (!m_messages.empty() || !m_attachments.empty());
        })) {
      break;
    }
    for (std::vector<Job>* list : {&m_messages, &m_attachments}) {
      if (list->empty()) continue;
      Job job = std::move(list->back());
      list->pop_back();
      ConvertLocked(job);
    }
    m_stepFinished.notify_all();
  }
}

void CVoiceQueue::ConvertLocked(Job& job) {
  VoiceConversion result;
  result.source = job.source;
  // No exception may leave the worker: a failure costs this one note, never the later ones.
  try {
    const std::filesystem::path wav = WavPathFor(job.source);
    std::error_code error;
    if (std::filesystem::exists(wav, error)) {
      result.wav = wav;
      result.reused = true;
    } else {
      std::filesystem::create_directories(m_cacheFolder, error);
      VoiceDecodeReport report;
      if (m_converter(job.source, wav, &report)) {
        result.wav = wav;
      } else {
        result.error = report.error;
      }
    }
  } catch (const std::exception& e) {
    result.wav.clear();
    result.error = e.what();
  }
  if (!result.wav.empty()) m_converted[job.source] = result.wav;
  ++m_finished;
  if (job.done) {
    try {
      job.done(result);
    } catch (...) {
      // The producer's callback failed; the conversion itself stands.
    }
  }
}

void CVoiceQueue::WaitForDrain(const VoiceDrainProgress& progress) {
  std::unique_lock lock(m_lock);
  if (m_paused) {
    m_paused = false;
    m_wake.notify_one();
  }
  const long long start = m_finished;
  int reported = -1;
  auto report = [&] {
    const int finished = static_cast<int>(m_finished - start);
    const int total = finished + static_cast<int>(m_messages.size() + m_attachments.size());
    if (!progress || finished == reported) return;
    reported = finished;
    // The callback may draw on a terminal or forward to a window; never with the queue locked.
    lock.unlock();
    progress(finished, total);
    lock.lock();
  };
  report();
  while (!m_messages.empty() || !m_attachments.empty()) {
    // The timeout only keeps the progress moving should a notification be missed.
    m_stepFinished.wait_for(lock, std::chrono::milliseconds(100));
    report();
  }
  // The worker may have emptied the lists while the first report was being drawn; the caller
  // still gets the final count.
  report();
}

std::filesystem::path CVoiceQueue::ConvertedWav(const std::string& source) const {
  std::lock_guard lock(m_lock);
  const auto found = m_converted.find(source);
  return found == m_converted.end() ? std::filesystem::path() : found->second;
}

CVoiceQueue& ProgramVoiceQueue() {
  static CVoiceQueue queue(ImageCacheFolder());
  return queue;
}

int QueueVoiceMessage(std::string mediaPath, VoiceDone done) {
  return ProgramVoiceQueue().QueueVoiceMessage(std::move(mediaPath), std::move(done));
}

int QueueVoiceAttachment(std::string localPath, VoiceDone done) {
  return ProgramVoiceQueue().QueueVoiceAttachment(std::move(localPath), std::move(done));
}

void ClearVoiceQueue() { ProgramVoiceQueue().ClearVoiceQueue(); }

}  // namespace tarsen
