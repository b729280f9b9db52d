// The demo backup is assembled from the same fixture builders the source tests use, so that what
// the demo shows is what the tests check. Database paths are those of a real phone's HomeDomain.
#include "tools/make-demo-backup/DemoBackup.h"

#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/PhoneFixtureCommon.h"
#include "tools/fixtures/SmsFixture.h"

namespace tarsen::demo {
namespace {

namespace fs = std::filesystem;
using namespace tarsen::fixtures;

constexpr const char* kHomeDomain = "HomeDomain";
constexpr const char* kSmsPath = "Library/SMS/sms.db";
constexpr const char* kAddressBookPath = "Library/AddressBook/AddressBook.sqlitedb";
constexpr const char* kCallHistoryPath = "Library/CallHistoryDB/CallHistory.storedata";

BackupFile StoredFile(const std::string& relativePath, const fs::path& source) {
  BackupFile file;
  file.domain = kHomeDomain;
  file.relativePath = relativePath;
  file.source = source;
  return file;
}

BackupFile FolderRow(const std::string& relativePath) {
  BackupFile folder;
  folder.domain = kHomeDomain;
  folder.relativePath = relativePath;
  folder.flags = 2;
  return folder;
}

DemoCategory Messages(const fs::path& staging, std::vector<BackupFile>& files) {
  SmsFixtureOptions options;
  options.schema = SmsSchema::kIos12;
  const SmsFixture sms = BuildSmsDb(staging, options);
  DemoCategory category{"sms", 5};
  for (const SmsFixtureMessage& message : sms.messages) {
    ++(message.deleted ? category.deleted : category.live);
  }
  category.recoverable = static_cast<int>(sms.RecoverableDeleted().size());
  files.push_back(StoredFile(kSmsPath, sms.path));
  return category;
}

DemoCategory Contacts(const fs::path& staging, std::vector<BackupFile>& files) {
  const AddressBookFixture book = BuildAddressBookDb(staging, AddressBookSchema::kIos15);
  DemoCategory category{"contacts", 4};
  for (const AddressBookFixturePerson& person : book.people) {
    ++(person.deleted ? category.deleted : category.live);
    if (person.deleted && FileContains(book.path, person.displayName)) ++category.recoverable;
  }
  files.push_back(StoredFile(kAddressBookPath, book.path));
  return category;
}

DemoCategory Calls(const fs::path& staging, std::vector<BackupFile>& files) {
  // The iOS 11 generation of the call store.
  const CallHistoryFixture history = BuildCallHistoryDb(staging, CallHistorySchema::kIos11);
  DemoCategory category{"calls", 3};
  for (const CallHistoryFixtureCall& call : history.calls) {
    ++(call.deleted ? category.deleted : category.live);
    if (call.deleted && FileContains(history.path, call.uniqueId)) ++category.recoverable;
  }
  files.push_back(StoredFile(kCallHistoryPath, history.path));
  return category;
}

bool IsEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec;
}

}  // namespace

DemoBackup BuildDemoBackup(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec)) && !IsEmptyFolder(folder)) {
    throw std::runtime_error("'" + folder.string() + "' already exists and is not empty");
  }
  const fs::path target = fs::absolute(folder, ec);
  if (ec) throw std::runtime_error("'" + folder.string() + "': " + ec.message());
  const fs::path parent = target.parent_path();
  fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error("cannot create '" + parent.string() + "': " + ec.message());

  DemoBackup demo;
  demo.folder = folder;
  BackupDevice device;
  device.deviceName = "Demo iPhone";
  device.productType = "iPhone12,1";
  device.productVersion = "15.3.1";
  device.lastBackup = 1718000000;
  demo.deviceName = device.deviceName;

  TempDir staging("tarsen-demo-dbs");
  std::vector<BackupFile> files = {FolderRow("Library"), FolderRow("Library/SMS"),
                                   FolderRow("Library/AddressBook"),
                                   FolderRow("Library/CallHistoryDB")};
  demo.categories.push_back(Messages(staging.path(), files));
  demo.categories.push_back(Contacts(staging.path(), files));
  demo.categories.push_back(Calls(staging.path(), files));

  // Assembled beside the target, on the same file system, then renamed into place.
  const fs::path partial =
      parent / (target.filename().string() + ".partial-" + std::to_string(::getpid()));
  fs::remove_all(partial, ec);
  try {
    BuildManifestDbBackup(partial, files, device);
  } catch (...) {
    fs::remove_all(partial, ec);
    throw;
  }
  if (IsEmptyFolder(target)) fs::remove(target, ec);
  fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    throw std::runtime_error("cannot move the backup to '" + target.string() +
                             "': " + ec.message());
  }
  return demo;
}

}  // namespace tarsen::demo
