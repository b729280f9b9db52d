// The voice conversion queue: WeChat voice messages and voice attachments wait here while one
// background worker converts them to WAV files in the image cache. Each list is served newest first
// (the note the user looked at last is likely the one they want to hear), one message and one
// attachment per turn, and the queue's lock is held while a conversion runs, so a producer waits
// for at most one conversion.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sources/voice/VoiceConvert.h"

namespace tarsen {

// The outcome of one queued conversion.
struct VoiceConversion {
  std::string source;         // the voice file's path as queued
  std::filesystem::path wav;  // the WAV made or found; empty when the conversion failed
  bool reused = false;        // a WAV of that name already existed and nothing was decoded
  std::string error;          // why it failed, empty on success
};

// Called on the worker thread, with the queue locked, once the job's conversion is over (also on
// failure). It may update the record the path came from; it must not call the queue.
using VoiceDone = std::function<void(const VoiceConversion&)>;
// Called on the waiting thread: conversions finished since the wait began, and that number plus
// those still queued.
using VoiceDrainProgress = std::function<void(int finished, int total)>;
// The conversion itself; ConvertVoiceToWav unless a test gives another.
using VoiceConverter =
    std::function<int(const std::filesystem::path& input, const std::filesystem::path& output,
                      VoiceDecodeReport* report)>;

class CVoiceQueue {
 public:
  explicit CVoiceQueue(std::filesystem::path cacheFolder,
                       VoiceConverter converter = ConvertVoiceToWav);
  CVoiceQueue(const CVoiceQueue&) = delete;
  CVoiceQueue& operator=(const CVoiceQueue&) = delete;
  // Drops what still waits, lets a conversion in progress finish and stops the worker.
  ~CVoiceQueue();

  // Adds a voice file to its list and starts the worker when it does not run yet. Returns 1.
  int QueueVoiceMessage(std::string mediaPath, VoiceDone done = {});
  int QueueVoiceAttachment(std::string localPath, VoiceDone done = {});
  // Empties both lists (their callbacks are never called); a conversion in progress finishes.
  // Called when the analysis turns to another backup.
  void ClearVoiceQueue();
  // While paused the worker takes no new job (a conversion in progress finishes). A producer that
  // queues a whole conversation pauses around it, so that its newest note, not its oldest, is
  // converted first. WaitForDrain resumes a paused queue, or it would wait for ever.
  void Pause();
  void Resume();
  // Blocks until both lists are empty and no conversion runs. `progress` is called at the start,
  // after each conversion and at the end, from the calling thread.
  void WaitForDrain(const VoiceDrainProgress& progress = {});

  // The WAV this queue made or found for `source`, or an empty path when it has none (not
  // converted yet, or the conversion failed).
  std::filesystem::path ConvertedWav(const std::string& source) const;
  // Where the WAV of `source` goes: the cache folder, the voice file's lower-cased name, ".wav".
  std::filesystem::path WavPathFor(const std::string& source) const;

 private:
  struct Job {
    std::string source;
    VoiceDone done;
  };

  int Enqueue(std::vector<Job>& list, std::string source, VoiceDone done);
  void Run(std::stop_token stop);
  void ConvertLocked(Job& job);

  const std::filesystem::path m_cacheFolder;
  const VoiceConverter m_converter;
  mutable std::mutex m_lock;
  std::condition_variable_any m_wake;      // work arrived, for the worker
  std::condition_variable m_stepFinished;  // a turn of the worker ended, for WaitForDrain
  std::vector<Job> m_messages;
  std::vector<Job> m_attachments;
  std::map<std::string, std::filesystem::path> m_converted;
  bool m_paused = false;
  long long m_finished = 0;  // conversions done over the queue's life
  std::jthread m_worker;     // last, so it stops before the members it uses go away
};

// The program's queue, writing into ImageCacheFolder(); created on first use.
CVoiceQueue& ProgramVoiceQueue();
// Shorthands for the program's queue.
int QueueVoiceMessage(std::string mediaPath, VoiceDone done = {});
int QueueVoiceAttachment(std::string localPath, VoiceDone done = {});
void ClearVoiceQueue();

}  // namespace tarsen
