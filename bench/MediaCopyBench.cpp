// Copies 2 GiB of message attachments (large videos and photos) out of a generated backup the way
// `tarsen export` does, and `cp -r` of the same stored files, and prints the ratio of the two and
// the peak memory of the export (streamed copies: flat whatever the file sizes). Everything is
// generated below the temporary folder and removed afterwards.
//
//   build/bench/bench_mediacopybench [total MiB, default 2048]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/FileListDB.h"
#include "core/CategorySource.h"
#include "pipeline/ExportDriver.h"
#include "sources/media/MediaCategories.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1u << 20;

// Incompressible-looking bytes, so that no layer below can shortcut the copy.
void WriteMedia(const fs::path& path, uint64_t bytes, uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint32_t> block(kMiB / 4);
  uint32_t x = seed * 2654435761u + 1;
  for (uint64_t done = 0; done < bytes; done += kMiB) {
    for (uint32_t& word : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      word = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(kMiB, bytes - done)));
  }
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t totalMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const fs::path root =
      fs::temp_directory_path() / ("tarsen-media-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "media");
  // Three quarters in videos of 96 MiB, the rest in photos of 4 MiB.
  std::vector<tarsen::fixtures::BackupFile> files;
  uint64_t planned = 0;
  uint32_t seed = 1;
  const auto add = [&](const std::string& name, uint64_t mib) {
    const fs::path source = root / "media" / name;
    WriteMedia(source, mib * kMiB, seed++);
    tarsen::fixtures::BackupFile file;
    file.domain = "MediaDomain";
    file.relativePath = "Library/SMS/Attachments/" + std::to_string(seed % 16) + "/" + name;
    file.source = source;
    files.push_back(file);
    planned += mib;
  };
  for (int i = 0; planned + 96 <= totalMiB * 3 / 4; ++i)
    add("VID_" + std::to_string(i) + ".MOV", 96);
  for (int i = 0; planned + 4 <= totalMiB; ++i) add("IMG_" + std::to_string(i) + ".JPG", 4);
  const fs::path backup = tarsen::fixtures::BuildManifestDbBackup(root / "backup", files);
  fs::remove_all(root / "media");

  // cp -r of the stored files, before and after ours, so that neither gets a colder cache.
  const auto timeCp = [&](const char* name) {
    const fs::path target = root / name;
    const std::string command = "cp -r '" + backup.string() + "' '" + target.string() + "'";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(start);
    fs::remove_all(target);
    return status == 0 ? seconds : -1.0;
  };
  const double cpBefore = timeCp("cp1");

  tarsen::CFileListDB index;
  if (!index.Open(backup.string(), 0)) {
    std::fprintf(stderr, "cannot open the generated backup\n");
    fs::remove_all(root);
    return 1;
  }
  tarsen::CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_code = 15;
  holder.m_folderText = backup.string();
  tarsen::LoadMessageAttachmentsCategory(holder);
  tarsen::ItemList selection;
  for (tarsen::BaseItem* day : holder.m_data->Results()) {
    day->m_selected = 1;
    selection.push_back(day);
    for (tarsen::BaseItem* file : static_cast<tarsen::FriendItem*>(day)->m_children) {
      file->m_selected = 1;
    }
  }
  const long peakBefore = PeakKiB();
  tarsen::RecordExportRequest request;
  request.code = 15;
  request.holder = &holder;
  request.selection = selection;
  request.folder = root / "export";
  request.deviceName = "Bench";
  const auto start = Clock::now();
  const tarsen::ExportResult result = tarsen::RunRecordExport(request);
  const double ours = Seconds(start);
  const long peakAfter = PeakKiB();
  fs::remove_all(root / "export");
  const double cpAfter = timeCp("cp2");
  const double cp = std::min(cpBefore, cpAfter);

  std::printf("files: %zu, %llu MiB\n", files.size(), static_cast<unsigned long long>(planned));
  std::printf("export: %.2f s (%s)\n", ours, result.ok ? "ok" : result.error.c_str());
  std::printf("cp -r: %.2f s (runs %.2f s, %.2f s)\n", cp, cpBefore, cpAfter);
  std::printf("ratio export / cp -r: %.2f (target 1.2 or less)\n", cp > 0 ? ours / cp : 0.0);
  std::printf("peak memory: %ld KiB before the export, %ld KiB after (+%ld KiB)\n", peakBefore,
              peakAfter, peakAfter - peakBefore);
  fs::remove_all(root);
  return result.ok ? 0 : 1;
}
