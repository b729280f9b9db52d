// The QQ and TIM accounts of one backup. Accounts are listed by the app's "QQAccountsManager"
// keyed archive (Documents/contents/); each account keeps Documents/contents/<uin>/ with QQ.db and
// FTSMsg.db, which are loaded, carved and closed again, so views and exports work on memory only.
// Newer app versions (QQNT) keep messages in an encrypted nt_msg.db instead; that is detected and
// reported, not read. Kept by the analysis driver across runs on the same backup.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CategorySource.h"
#include "sources/common/AppAccounts.h"
#include "sources/qq/QqLocalUser.h"

namespace tarsen {

// What the diagnostics say of a backup whose QQ keeps its messages in the encrypted database.
inline constexpr const char* kQqEncryptedNotice =
    "this QQ version encrypts its messages; not supported yet";

class CQqAccountSet : public IAccountSet {
 public:
  // The QQ analysis keeps its results this long.
  static constexpr int64_t kReloadAfterSeconds = 3600;

  explicit CQqAccountSet(CFileListDB* index) : m_files(index) {}

  // The host avatar addresses are built on ("https://host"); empty (the default) builds none.
  void SetAvatarHost(std::string host) { m_avatarHost = std::move(host); }

  // Finds the QQ accounts, then the TIM ones, and appends them: those the account lists name, then
  // those only a "contents/<uin>/QQ.db" folder shows. Returns 1 when the list holds at least one
  // account. Without any account list, the encrypted database's companion file
  // ("gpro_v1-6_<uin>.db") still names an account, so that the backup is not reported empty.
  int FindQQAccounts(CAppRun& run);
  // Appends `account`, sets its position and registers it as its own partner.
  CQqLocalUser* AddAccount(std::unique_ptr<CQqLocalUser> account);
  // Loads every account; does nothing when the last load was less than an hour before `now`
  // (Unix seconds). Returns 1; an empty list reports "QQAccountNotFound" to the user.
  int AnalyseQQ(CAppRun& run, int64_t now);
  // Loads QQ.db and FTSMsg.db of one account, carves both and merges what was carved. 1 when its
  // QQ.db was found.
  int LoadQQAccount(CAppRun& run, int index, CQqLocalUser& account);
  // The partner's name from its profile file ("<uin>.plist" of the app); "" when there is none.
  std::string ReadQQProfileName(const std::string& uin);

  const std::vector<std::unique_ptr<CQqLocalUser>>& Accounts() const { return m_accounts; }
  int64_t LastAnalysis() const { return m_lastAnalysis; }
  // The encrypted message databases found (paths as the backup names them).
  const std::vector<std::string>& EncryptedDatabases() const { return m_encrypted; }

 private:
  void FindInArchives(CAppRun& run, const char* domain, bool tim);
  void FindAccountFolders(const char* domain, bool tim);
  void FindEncryptedDatabases(CAppRun& run);
  bool FindAccountFile(const CQqLocalUser& account, const std::string& name, AppFile& out) const;
  // Points each message of the account at the backup's copy of its media, kept below
  // Documents/<uin>/ (beside, not inside, the databases' folder).
  void LocateMedia(CQqLocalUser& account) const;
  bool HasAccount(const std::string& uin, bool tim) const;
  void IndexProfileFiles();

  CAppFiles m_files;
  std::string m_avatarHost;
  std::vector<std::unique_ptr<CQqLocalUser>> m_accounts;
  std::vector<std::string> m_encrypted;
  std::string m_encryptedOwner;  // the QQ number the encrypted database's folder names, if any
  bool m_profilesIndexed = false;
  std::map<std::string, std::string> m_profileFiles;  // uin -> local path of "<uin>.plist"
  std::map<std::string, std::string> m_profileNames;  // uin -> name read ("" when none)
  int64_t m_lastAnalysis = 0;
};

// Reads a "QQAccountsManager" archive: (QQ number, nickname) of each account, in archive order.
// Follows the account objects' "_uin" and "_nick" references; an archive without them is walked
// by position (two dictionaries in a row, then the number and the nickname). Throws nothing;
// unreadable bytes give an empty list.
std::vector<std::pair<std::string, std::string>> ReadQQAccountsArchive(const std::string& bytes);

// The name a profile archive ("<uin>.plist") gives `uin`: the text after a dictionary and the
// text `uin`; the last such pair wins. "" when there is none or the bytes are no property list.
std::string ReadQQProfileArchive(const std::string& bytes, const std::string& uin);

}  // namespace tarsen
