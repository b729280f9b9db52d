// The program on input a user brings: the real iOS 17.3 note store staged in a backup, as met
// through `tarsen show` (its titled notes with their text, the locked ones as locked, the recently
// deleted one as deleted, the backup left as it was), and a folder whose manifest is no backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliRun.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Digests(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out[entry.path().string()] = entry.is_regular_file()
                                     ? fixtures::Sha1Hex(fixtures::ReadFileBytes(entry.path()))
                                     : std::string("-");
  }
  return out;
}

// The output line that holds `text`, or empty.
std::string LineWith(const std::string& out, const std::string& text) {
  const size_t at = out.find(text);
  if (at == std::string::npos) return std::string();
  const size_t start = out.rfind('\n', at);
  const size_t end = out.find('\n', at);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(UserInputCli, ShowListsTheRealIos17StoreOfABackup) {
  const fs::path sample =
      fixtures::SharedFixture("real-samples/ileapp-ios17.3-notestore/NoteStore.sqlite");
  if (sample.empty() || !fs::exists(sample)) GTEST_SKIP() << "no shared samples";
  fixtures::TempDir work;
  const std::string domain = "AppDomainGroup-group.com.apple.notes";
  std::vector<fixtures::BackupFile> files(2);
  files[0].domain = domain;
  files[0].relativePath = "NoteStore.sqlite";
  files[0].source = sample;
  files[1].domain = domain;
  files[1].relativePath = "NoteStore.sqlite-wal";
  files[1].source = sample.string() + "-wal";
  const fs::path backup = fixtures::BuildManifestDbBackup(work.path() / "backup", files);
  const auto before = Digests(backup);

  const CliRunResult shown =
      RunProgram(work.path(), {"show", backup.string(), "--category", "notes", "--lang", "en"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  struct Expected {
    const char* title;
    const char* text;  // part of the line the note is shown on
    bool deleted;
  };
  const Expected kExpected[] = {
      {"My iOS 17 Note", "Test note 1", false},
      {"iOS 15 Note", "iOS 15 Note", false},
      {"My First Note", "My First Note", false},
      {"iOS 17 Locked Note", "[Locked note]", false},
      {"My Super Secret Note", "[Locked note]", false},
      {"New Note", "New Note", true},
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.title);
    const std::string line = LineWith(shown.out, e.title);
    ASSERT_FALSE(line.empty()) << shown.out;
    EXPECT_NE(line.find(e.text), std::string::npos) << line;
    EXPECT_EQ(line.find("[deleted]") != std::string::npos, e.deleted) << line;
  }
  // The note in "Recently Deleted" says where it was found.
  const CliRunResult json =
      RunProgram(work.path(), {"show", backup.string(), "--category", "notes", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"found\":\"Recently Deleted folder\""), std::string::npos) << json.out;
  EXPECT_EQ(Digests(backup), before) << "the backup is evidence and stays as it was";
}

TEST(UserInputCli, AManifestThatIsNoDatabaseIsRefusedSayingWhy) {
  fixtures::TempDir work;
  const fs::path backup = work.path() / "backup";
  fs::create_directories(backup);
  fixtures::WriteFileBytes(backup / "Manifest.db", std::string(8192, 'x'));
  const CliRunResult scanned = RunProgram(work.path(), {"scan", backup.string()});
  EXPECT_EQ(scanned.status, 1);
  EXPECT_NE(scanned.err.find("is not a readable backup: Manifest.db"), std::string::npos)
      << scanned.err;
  EXPECT_NE(scanned.err.find("file is not a database"), std::string::npos) << scanned.err;
}

}  // namespace
}  // namespace tarsen
