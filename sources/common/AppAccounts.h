// What the account lists of the messaging apps (WeChat now, QQ later) share: finding an account's
// files the same way in a manifest backup and in a plain folder of extracted files, the run they
// load in (progress, diagnostics, language, stop request), and the choice of one account when a
// backup holds several.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/LangLookup.h"

namespace tarsen {

class CFileListDB;
class IEventSink;

// One file of an app as the backup stores it.
struct AppFile {
  std::string domain;        // empty in a plain folder
  std::string relativePath;  // in a plain folder: the local path
  std::string localPath;
  std::string wal;  // the stored write-ahead log of a database, when the backup has a non-empty one
};

// File lookups of one backup. Not owning the index.
class CAppFiles {
 public:
  explicit CAppFiles(CFileListDB* index) : m_index(index) {}

  CFileListDB* Index() const { return m_index; }
  bool PlainFolder() const;
  // The opened folder, ending in a separator.
  std::string Folder() const;
  // Existing files of `domainPattern` (SQL LIKE) whose relative path ends in `suffix` ("%" is a
  // wildcard), in manifest order; in a plain folder every file below it whose path ends so. False
  // when the manifest could not be searched.
  bool Find(const std::string& domainPattern, const std::string& suffix,
            std::vector<AppFile>& out) const;
  // The file `relative` below `folder` of a plain folder, when it exists.
  bool FindInFolder(const std::string& folder, const std::string& relative, AppFile& out) const;
  // The write-ahead log a manifest stores for `file` (same domain, path + "-wal"); empty otherwise.
  std::string LogOf(const AppFile& file) const;

 private:
  CFileListDB* m_index;
};

// The run an account list loads in. Progress is one number the loading steps raise by shares.
struct CAppRun {
  IEventSink* events = nullptr;
  CDiagnostics* diagnostics = nullptr;
  LangLookup lang;
  std::stop_token stop;
  double progress = 0.0;

  void SetProgress(double percent);
  void AddProgress(double delta) { SetProgress(progress + delta); }
  std::string Text(const std::string& key) const { return LangTextOr(lang, key); }
};

// Category data that lists one of several accounts: the views and the command line show the
// accounts, then the records of the one chosen. Results() lists the accounts until one is chosen.
class IAccountChoice {
 public:
  virtual ~IAccountChoice() = default;
  // "key  name" lines, one per account in list order.
  virtual std::vector<std::string> AccountLabels() const = 0;
  // Chooses by account key, user name, alias or nickname (exact), or by 1-based position. False
  // when none matches.
  virtual bool ChooseAccount(const std::string& which) = 0;
};

}  // namespace tarsen
