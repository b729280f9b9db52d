// Account discovery facts: QQ's domain ends in ".tencent.mqq" (AppDomain-com.tencent.mqq); the
// account list is the keyed archive Documents/contents/QQAccountsManager, whose account objects
// hold "_uin" and "_nick"; each account's databases are Documents/contents/<uin>/QQ.db and
// FTSMsg.db. TIM, QQ's office edition, is taken to keep the same layout under ".tencent.tim"
// (no public iOS source confirms its domain). QQNT builds keep messages in
// Documents/QQNT/DB/nt_db/nt_qq_<hash>/nt_msg.db, a SQLCipher file behind a 1024-byte header that
// starts "SQLite header 3", with gpro_v1-6_<uin>.db beside it.
#include "sources/qq/QqAccounts.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "backup/Plist.h"
#include "core/Events.h"
#include "core/Stop.h"
#include "sources/qq/QqText.h"
#include "sources/qq/TencentQQDB.h"

namespace tarsen {
namespace {

// The leading % stands for any prefix, so each pattern matches any domain that ends in the QQ or
// TIM suffix, the same way the later Find patterns use % for any text.
constexpr const char* kQqDomain = "%.tencent.mqq";
constexpr const char* kTimDomain = "%.tencent.tim";
constexpr const char* kAccountsArchive = "contents/QQAccountsManager";
constexpr const char* kMessageDb = "QQ.db";
constexpr const char* kFullTextDb = "FTSMsg.db";
constexpr const char* kEncryptedDb = "/nt_msg.db";
constexpr const char* kEncryptedCompanion = "gpro_v1-6_";
constexpr const char* kProfileSuffix = ".plist";
constexpr const char* kTimSuffix = "(TIM)";
constexpr const char* kSourceName = "qq";
// sizeof counts the terminating zero, so the header checks read and compare sizeof - 1 = 15 bytes,
// the text without it.
constexpr char kPlainSqliteHeader[] = "SQLite format 3";

// Progress points: 2 once an account list is seen, 10 when discovery ends, and 90 spread over the
// accounts in AnalyseQQ, so a full run ends at 100.
constexpr double kProgressFound = 2;
constexpr double kProgressDiscovered = 10;
constexpr double kProgressLoading = 90;

// The whole file, or nothing when it cannot be read (an account list is a hint, never required).
std::string ReadBytes(const std::string& path, size_t limit = SIZE_MAX) {
  // With a limit the read stops after that many bytes, and a shorter file gives a shorter string.
  // Without one the whole file is read. A file that cannot be opened yields "", which callers
  // treat as no data.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  if (limit != SIZE_MAX) {
    std::string head(limit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(limit));
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty string is not a number, so an empty uin or companion suffix is rejected.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// An empty path stays empty, so m_folder.empty() still means no folder is known. Any other path
// gets one trailing slash, which the parent_path climb in LocateMedia counts on.
std::string WithSeparator(const std::filesystem::path& folder) {
  std::string text = folder.string();
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

// An archive value as text: a string, a number, or the string or number a reference leads to.
std::string ArchiveText(const PlistValue::Array& objects, const PlistValue* value) {
  if (!value) return std::string();
  if (const std::string* text = value->AsString()) return *text;
  if (const int64_t* number = value->AsInteger()) {
    // References and inline numbers both read as integers; a QQ number is far beyond the count
    // of objects, a reference is within it.
    if (*number > 0 && static_cast<size_t>(*number) < objects.size()) {
      const PlistValue& target = objects[static_cast<size_t>(*number)];
      if (const std::string* text = target.AsString()) return *text;
      if (const int64_t* inner = target.AsInteger()) return std::to_string(*inner);
      // A reference to anything other than a string or an integer, such as a dictionary, gives no
      // text.
      return std::string();
    }
    // With 40 objects, 12 is followed to objects[12], while 123456789 is returned as "123456789".
    // Zero is never followed and prints as "0".
    return std::to_string(*number);
  }
  return std::string();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadQQAccountsArchive(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> accounts;
  // UIDs are parsed as integers so that ArchiveText can tell references from numbers by range. Any
  // error leaves the list as gathered so far, which is empty when the parse itself fails.
  try {
    const PlistValue root = ParsePropertyList(reinterpret_cast<const uint8_t*>(bytes.data()),
                                              bytes.size(), PlistUids::kAsIntegers);
    const PlistValue::Array* objects = ArchiveObjects(root);
    if (!objects) return accounts;
    // First pass: every object with a _uin key whose text is all digits becomes an account, with
    // its _nick text or "" when missing. The same uin may appear twice, and callers skip repeats
    // with HasAccount.
    for (const PlistValue& object : *objects) {
      const PlistValue* uin = object.Find("_uin");
      if (!uin) continue;
      std::string number = ArchiveText(*objects, uin);
      if (!IsDigits(number)) continue;
      accounts.emplace_back(std::move(number), ArchiveText(*objects, object.Find("_nick")));
    }
    if (!accounts.empty()) return accounts;
    // Without the keys: the second of two dictionaries in a row, followed by two texts.
    int dictionaries = 0;
    // Fallback trace: for [dict, dict, "12345", "nick"] the counter reaches 2 at index 1, objects
    // 2 and 3 become the pair, and i then skips past them. Any non-dictionary resets the count,
    // and in a run of three or more dictionaries only the second is tested.
    for (size_t i = 0; i < objects->size(); ++i) {
      if (!(*objects)[i].AsDictionary()) {
        dictionaries = 0;
        continue;
      }
      if (++dictionaries != 2 || i + 2 >= objects->size()) continue;
      const std::string* number = (*objects)[i + 1].AsString();
      const std::string* nick = (*objects)[i + 2].AsString();
      if (!number || !nick || !IsDigits(*number)) continue;
      accounts.emplace_back(*number, *nick);
      dictionaries = 0;
      i += 2;
    }
  } catch (const Plist::Error&) {
    // An unreadable list names no account; the folders may still be found by their files.
  }
  return accounts;
}

std::string ReadQQProfileArchive(const std::string& bytes, const std::string& uin) {
  std::string name;
  try {
    const PlistValue root = ParsePropertyList(bytes);
    const PlistValue::Array* objects = ArchiveObjects(root);
    if (!objects) return name;
    // Here UIDs keep their default form and only literal strings are compared. Each dictionary
    // followed by two strings whose first equals uin sets the name, so the last such match wins,
    // and "" means none matched.
    for (size_t i = 0; i + 2 < objects->size(); ++i) {
      if (!(*objects)[i].AsDictionary()) continue;
      const std::string* number = (*objects)[i + 1].AsString();
      const std::string* shown = (*objects)[i + 2].AsString();
      if (number && shown && *number == uin) name = *shown;
    }
  } catch (const Plist::Error&) {
    // A damaged profile leaves the partner named by its number.
  }
  return name;
}

CQqLocalUser* CQqAccountSet::AddAccount(std::unique_ptr<CQqLocalUser> account) {
  // The index is the account's 0-based position in m_accounts. AnalyseQQ and LoadQQAccount set it
  // again from their loop position.
  account->m_accountIndex = static_cast<int32_t>(m_accounts.size());
  account->m_avatarHost = m_avatarHost;
  // The lambda captures the set, so it is usable only while this CQqAccountSet lives. The set owns
  // every account through m_accounts.
  account->m_profileName = [this](const std::string& uin) { return ReadQQProfileName(uin); };
  CQqLocalUser* added = account.get();
  m_accounts.push_back(std::move(account));
  // RegisterSelf runs only after the set owns the account and its index, avatar host and name
  // lookup are in place.
  added->RegisterSelf();
  return added;
}

bool CQqAccountSet::HasAccount(const std::string& uin, bool tim) const {
  return std::any_of(m_accounts.begin(), m_accounts.end(), [&](const auto& account) {
    // A QQ account and a TIM account with the same number count as two accounts.
    return account->m_uin == uin && account->m_tim == tim;
  });
}

// Order matters: account lists come first, so their nicknames and folders win. Folder scans then
// add only numbers not yet known, and TIM is searched only when the files are not a plain folder.
// Returns 0 when nothing is found, else 1 after moving progress to 10.
int CQqAccountSet::FindQQAccounts(CAppRun& run) {
  FindInArchives(run, kQqDomain, false);
  if (!m_files.PlainFolder()) FindInArchives(run, kTimDomain, true);
  FindAccountFolders(kQqDomain, false);
  if (!m_files.PlainFolder()) FindAccountFolders(kTimDomain, true);
  FindEncryptedDatabases(run);
  // When only a QQNT database was found, one account stands for it. It is named by the number read
  // from its companion file, or by the LocalUnknownUser text when none was read.
  if (m_accounts.empty() && !m_encrypted.empty()) {
    auto account = std::make_unique<CQqLocalUser>();
    account->m_uin = m_encryptedOwner;
    account->m_name = account->m_userName =
        m_encryptedOwner.empty() ? run.Text("LocalUnknownUser") : m_encryptedOwner;
    AddAccount(std::move(account));
  }
  for (const auto& account : m_accounts) {
    // Any encrypted database marks every account, not just the one it belongs to.
    if (!m_encrypted.empty()) account->m_encryptedMessages = true;
  }
  if (m_accounts.empty()) return 0;
  run.SetProgress(kProgressDiscovered);
  return 1;
}

void CQqAccountSet::FindInArchives(CAppRun& run, const char* domain, bool tim) {
  std::vector<AppFile> archives;
  m_files.Find(domain, kAccountsArchive, archives);
  // Progress moves to 2 as soon as any list exists, even if that list names no account.
  if (!archives.empty()) run.SetProgress(kProgressFound);
  for (const AppFile& file : archives) {
    for (auto& [uin, nick] : ReadQQAccountsArchive(ReadBytes(file.localPath))) {
      if (HasAccount(uin, tim)) continue;
      auto account = std::make_unique<CQqLocalUser>();
      account->m_uin = uin;
      account->m_tim = tim;
      // For TIM number 12345, m_userName is "12345(TIM)" and m_name is the nickname plus " (TIM)",
      // or "12345(TIM)" when there is no nickname.
      account->m_userName = tim ? uin + kTimSuffix : uin;
      account->m_name = nick.empty() ? account->m_userName : nick;
      if (tim && !nick.empty()) account->m_name += " " + std::string(kTimSuffix);
      if (m_files.PlainFolder()) {
        // .../Documents/contents/QQAccountsManager -> .../Documents/contents/<uin>/
        account->m_folder =
            WithSeparator(std::filesystem::path(file.localPath).parent_path() / uin);
      }
      AddAccount(std::move(account));
    }
  }
}

void CQqAccountSet::FindAccountFolders(const char* domain, bool tim) {
  // An account whose list entry is gone (or a list that is missing) still has its folder.
  std::vector<AppFile> databases;
  m_files.Find(domain, "/" + std::string(kMessageDb), databases);
  for (const AppFile& file : databases) {
    // For the relative path Documents/contents/12345/QQ.db, the folder is Documents/contents/12345
    // and the uin is 12345. The folder's parent must be named contents; any other QQ.db is
    // skipped.
    const std::filesystem::path folder = std::filesystem::path(file.relativePath).parent_path();
    const std::string uin = folder.filename().string();
    if (!IsDigits(uin) || folder.parent_path().filename() != "contents" || HasAccount(uin, tim)) {
      continue;
    }
    auto account = std::make_unique<CQqLocalUser>();
    account->m_uin = uin;
    account->m_tim = tim;
    account->m_userName = tim ? uin + kTimSuffix : uin;
    account->m_name = account->m_userName;
    if (m_files.PlainFolder()) account->m_folder = WithSeparator(folder);
    AddAccount(std::move(account));
  }
}

void CQqAccountSet::FindEncryptedDatabases(CAppRun& run) {
  std::vector<AppFile> files;
  m_files.Find(kQqDomain, kEncryptedDb, files);
  for (const AppFile& file : files) {
    // The short header read also screens files: an empty or unreadable file is not recorded at
    // all.
    const std::string head = ReadBytes(file.localPath, sizeof(kPlainSqliteHeader) - 1);
    if (head.empty()) continue;
    m_encrypted.push_back(file.relativePath);
    if (run.diagnostics) {
      // A plain SQLite header means the file is readable SQLite but in a layout this source does
      // not read. Any other header gets the encrypted notice.
      const bool plain =
          std::memcmp(head.data(), kPlainSqliteHeader, sizeof(kPlainSqliteHeader) - 1) == 0;
      run.diagnostics->Report(
          {kSourceName, file.relativePath, "",
           plain ? "this QQ version's message database is not supported yet" : kQqEncryptedNotice});
    }
    // The companion file beside it carries the account's number in its name.
    std::vector<AppFile> companions;
    const std::string folder = std::filesystem::path(file.relativePath).parent_path().string();
    // Companions are searched across the whole domain and kept only from the same folder. For
    // example, gpro_v1-6_12345.db gives the stem gpro_v1-6_12345 and the owner 12345. The last
    // digit-only match over all nt_msg.db files wins.
    m_files.Find(kQqDomain, "%" + std::string(kEncryptedCompanion) + "%.db", companions);
    for (const AppFile& companion : companions) {
      if (std::filesystem::path(companion.relativePath).parent_path().string() != folder) continue;
      std::string name = std::filesystem::path(companion.relativePath).stem().string();
      name = name.substr(std::strlen(kEncryptedCompanion));
      if (IsDigits(name)) m_encryptedOwner = name;
    }
  }
}

void CQqAccountSet::IndexProfileFiles() {
  // The flag is set before the scan, so a scan that finds nothing is not repeated.
  m_profilesIndexed = true;
  std::vector<AppFile> files;
  m_files.Find(kQqDomain, kProfileSuffix, files);
  for (const AppFile& file : files) {
    const std::filesystem::path path(file.relativePath);
    const std::string stem = path.stem().string();
    // Only digit-only file names count as profiles, and the first file seen for a number is kept.
    if (IsDigits(stem) && !m_profileFiles.count(stem)) m_profileFiles[stem] = file.localPath;
  }
}

std::string CQqAccountSet::ReadQQProfileName(const std::string& uin) {
  if (!m_profilesIndexed) IndexProfileFiles();
  auto known = m_profileNames.find(uin);
  if (known != m_profileNames.end()) return known->second;
  std::string name;
  auto file = m_profileFiles.find(uin);
  if (file != m_profileFiles.end()) name = ReadQQProfileArchive(ReadBytes(file->second), uin);
  // Empty names are cached too, so a number without a profile file is looked up only once.
  m_profileNames[uin] = name;
  return name;
}

bool CQqAccountSet::FindAccountFile(const CQqLocalUser& account, const std::string& name,
                                    AppFile& out) const {
  if (m_files.PlainFolder()) {
    // In a plain folder only the account's own folder is searched, and an account without a folder
    // has no files.
    return !account.m_folder.empty() && m_files.FindInFolder(account.m_folder, name, out);
  }
  if (account.m_uin.empty()) return false;
  std::vector<AppFile> files;
  // When several files match, the first is taken, and the log that LogOf finds for it is attached
  // for the reader.
  m_files.Find(account.m_tim ? kTimDomain : kQqDomain, "/" + account.m_uin + "/" + name, files);
  if (files.empty()) return false;
  out = files.front();
  out.wal = m_files.LogOf(out);
  return true;
}

void CQqAccountSet::LocateMedia(CQqLocalUser& account) const {
  if (account.m_uin.empty()) return;
  // Media paths relative to Documents/<uin>/ -> the stored copy. A manifest is asked once for the
  // whole folder rather than once a message.
  std::map<std::string, std::string> stored;
  std::filesystem::path plainRoot;
  if (m_files.PlainFolder()) {
    // The databases' folder is Documents/contents/<uin>/.
    if (account.m_folder.empty()) return;
    // Trace: the m_folder .../Documents/contents/12345/ loses the empty part after the slash, then
    // 12345, then contents. That leaves .../Documents, and adding the number gives
    // .../Documents/12345.
    plainRoot = std::filesystem::path(account.m_folder).parent_path().parent_path().parent_path() /
                account.m_uin;
  } else {
    // Outside a plain folder, one Find over Documents/<uin>/ builds a map from each path below
    // that root to its stored copy. Each message then costs only a map lookup.
    const std::string root = "Documents/" + account.m_uin + "/";
    std::vector<AppFile> files;
    m_files.Find(account.m_tim ? kTimDomain : kQqDomain, root + "%", files);
    for (const AppFile& file : files) {
      const size_t at = file.relativePath.find(root);
      if (at != std::string::npos)
        stored[file.relativePath.substr(at + root.size())] = file.localPath;
    }
    if (stored.empty()) return;
  }
  for (DBITEM_QqFriend* partner : account.Partners()) {
    for (BaseItem* item : partner->m_children) {
      // Every child of a partner is taken to be a chat message.
      auto* message = static_cast<DBITEM_QqChat*>(item);
      // Candidate paths are tried in the order QqMediaPaths gives them, and the first that exists
      // is kept. A message with no match keeps no media.
      for (const std::string& relative :
           QqMediaPaths(message->m_type, message->m_content, message->m_picUrl)) {
        std::string local;
        if (!plainRoot.empty()) {
          std::error_code error;
          if (std::filesystem::is_regular_file(plainRoot / relative, error))
            local = (plainRoot / relative).string();
        } else if (auto it = stored.find(relative); it != stored.end()) {
          local = it->second;
        }
        if (local.empty()) continue;
        message->m_mediaPath = local;
        message->m_mediaName = std::filesystem::path(relative).filename().string();
        break;
      }
    }
  }
}

int CQqAccountSet::AnalyseQQ(CAppRun& run, int64_t now) {
  // A repeat call within kReloadAfterSeconds of the last analysis that found accounts does nothing
  // and returns 1.
  if (m_lastAnalysis != 0 && now - m_lastAnalysis < kReloadAfterSeconds) return 1;
  const size_t count = m_accounts.size();
  // The tiny addend keeps the division finite when there are no accounts. With 3 accounts each
  // share is 30, and after account i progress is (i + 1) * 30 + 10, ending at 100.
  const double share = kProgressLoading / (static_cast<double>(count) + 0.0000001);
  for (size_t i = 0; i < count; ++i) {
    CQqLocalUser& account = *m_accounts[i];
    account.m_progressShare = share;
    account.m_unknownUserName = run.Text("UnknownUser");
    if (LoadQQAccount(run, static_cast<int>(i), account)) {
      LocateMedia(account);
      for (DBITEM_QqFriend* partner : account.Partners()) {
        // Deleted counts are taken after LoadQQAccount has merged carved messages, so recovered
        // messages are included.
        partner->m_deletedCount = static_cast<int32_t>(
            std::count_if(partner->m_children.begin(), partner->m_children.end(),
                          [](const BaseItem* message) { return message->m_deleted != 0; }));
      }
    }
    run.SetProgress(static_cast<double>(i + 1) * share + kProgressDiscovered);
  }
  if (count == 0) {
    if (run.events) run.events->UserMessage("QQAccountNotFound");
    // With no accounts the time is reset, so the next call is not skipped.
    m_lastAnalysis = 0;
    return 1;
  }
  m_lastAnalysis = now;
  // Returns 1 in every case. An account whose database never opened shows only as m_databaseFound
  // left false.
  return 1;
}

int CQqAccountSet::LoadQQAccount(CAppRun& run, int index, CQqLocalUser& account) {
  account.m_accountIndex = index;
  AppFile messages;
  // Without QQ.db the account is not loaded at all, and its full-text database is not tried.
  if (!FindAccountFile(account, kMessageDb, messages)) return 0;
  ThrowIfStopped(run.stop);
  const double share = account.m_progressShare;
  const auto prepare = [&](CTencentQQDB& db, const AppFile& file) {
    db.SetRunContext(run.diagnostics, kSourceName, run.stop);
    db.SetLang(run.lang);
    db.SetLogPath(file.wal);
  };
  {
    // The block closes and destroys the message database before the full-text one opens.
    CTencentQQDB db(account);
    prepare(db, messages);
    // The message database's own progress steps fill half of the account's share.
    db.SetProgressStep([&](double part) { run.AddProgress(part * share * 0.5); });
    if (db.Open(messages.localPath, CTencentQQDB::kRoleMessages)) {
      account.m_databaseFound = true;
      db.CarveQQ();
    }
    db.Close();
  }
  // Example with 3 accounts (share 30) at index 1: progress becomes 15 + 30 + 10 = 55 here, then
  // 70 in AnalyseQQ.
  run.SetProgress(share * 0.5 + index * share + kProgressDiscovered);
  AppFile fullText;
  if (FindAccountFile(account, kFullTextDb, fullText)) {
    ThrowIfStopped(run.stop);
    CTencentQQDB db(account);
    prepare(db, fullText);
    // FTSMsg.db is optional. MergeCarvedQQ runs once, after both databases have been carved into
    // the account.
    if (db.Open(fullText.localPath, CTencentQQDB::kRoleFullText)) db.CarveQQ();
    db.Close();
  }
  account.MergeCarvedQQ();
  // Chats read in time order; a recovered message takes its place among the live ones.
  for (DBITEM_QqFriend* partner : account.Partners()) {
    // stable_sort keeps messages with equal times in the order they were loaded.
    std::stable_sort(partner->m_children.begin(), partner->m_children.end(),
                     [](const BaseItem* a, const BaseItem* b) { return a->m_time < b->m_time; });
  }
  return 1;
}

}  // namespace tarsen
