// The WeChat accounts of one backup. Accounts are found from the settings files (the keyed
// archive "mmsetting.archive" of older builds, the MMKV file of newer ones) and from the folders
// that hold a contacts database ("Documents/<MD5 of the user name>/DB/WCDB_Contact.sqlite"); each
// account's databases are then loaded in a fixed order and closed again, so views and exports work
// on memory only. Kept by the analysis driver across runs on the same backup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CategorySource.h"
#include "sources/common/AppAccounts.h"
#include "sources/wechat/WxLocalUser.h"

namespace tarsen {

class CVoiceQueue;

class CWxAccountSet : public IAccountSet {
 public:
  // The WeChat analysis keeps its results this long.
  static constexpr int64_t kReloadAfterSeconds = 3600;

  explicit CWxAccountSet(CFileListDB* index) : m_files(index) {}

  // Finds the accounts and appends them. Returns 1 when the list holds at least one account; a
  // plain folder without any account files but with "DB/MM.sqlite" at its top gets one account
  // named "LocalUnknownUser".
  int FindAccounts(CAppRun& run);
  // Appends `account`, sets its position and registers it as its own contact.
  CWxLocalUser* AddAccount(std::unique_ptr<CWxLocalUser> account);
  // Loads every account; does nothing when the last load was less than an hour before `now`
  // (Unix seconds). Returns 1; an empty list reports "WxAccountNotFound" to the user.
  int AnalyseWeChat(CAppRun& run, int64_t now);
  // Loads one account: its contacts, the media index, the live and carved messages of its
  // message databases, the service-account posts, the full-text index and the session data
  // files. 1 when its contacts database was found (nothing else is read without it).
  int LoadWeChatAccount(CAppRun& run, int index, CWxLocalUser& account);
  // Where media that needs a file extension is copied (empty: nowhere) and the queue voice notes
  // are handed to (null: none); call before AnalyseWeChat.
  void SetMediaTargets(std::string cacheFolder, CVoiceQueue* voiceQueue) {
    m_cacheFolder = std::move(cacheFolder);
    m_voiceQueue = voiceQueue;
  }
  // An account that knows little about itself (a folder-only account, one without an avatar)
  // takes its name and avatar from the contact record another account on the phone keeps of it.
  void CompleteAcrossAccounts();

  const std::vector<std::unique_ptr<CWxLocalUser>>& Accounts() const { return m_accounts; }
  int64_t LastAnalysis() const { return m_lastAnalysis; }
  const CAppFiles& Files() const { return m_files; }

 private:
  void FindSettingsArchives(CAppRun& run);
  void FindMmkvSettings();
  void FindAccountFolders();
  void NameFromLoginInfo();
  bool HasKey(const std::string& key) const;
  // The account's file `relative` ("DB/WCDB_Contact.sqlite"): below its folder in a plain folder,
  // else the first manifest file ending in "<key>/<relative>".
  bool FindAccountFile(const CWxLocalUser& account, const std::string& relative,
                       AppFile& out) const;

  // Every file of the account matching `pattern` below its folder ("DB/%.sqlite").
  std::vector<AppFile> FindAccountFiles(const CWxLocalUser& account,
                                        const std::string& pattern) const;
  void LoadMessageDatabases(CAppRun& run, CWxLocalUser& account, const AppFile& contacts);
  void LoadFullText(CAppRun& run, CWxLocalUser& account);
  void RegisterSessionFiles(CAppRun& run, CWxLocalUser& account);

  CAppFiles m_files;
  std::string m_cacheFolder;
  CVoiceQueue* m_voiceQueue = nullptr;
  std::vector<std::unique_ptr<CWxLocalUser>> m_accounts;
  int64_t m_lastAnalysis = 0;
};

}  // namespace tarsen
