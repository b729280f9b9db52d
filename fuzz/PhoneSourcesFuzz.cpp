// Feeds arbitrary bytes as sms.db, AddressBook.sqlitedb and CallHistory.storedata to the phone
// sources: SQLite reads what it can, the carver walks every page, and the sources map whatever
// rows come back (wrong cell counts, texts where numbers belong, invalid UTF-8). An input whose
// first byte is odd is split in two halves after it: the database and its write-ahead log, whose
// earlier database states the messages source replays.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "sources/phone/MessageDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tarsen-phone-fuzz-" + std::to_string(getpid()) + ".db";
  static const std::string walPath = path + "-wal";
  size_t dbSize = size;
  if (size > 1 && (data[0] & 1)) {
    ++data;
    --size;
    dbSize = size / 2;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, dbSize, file);
  std::fclose(file);
  if (dbSize < size) {
    FILE* log = std::fopen(walPath.c_str(), "wb");
    if (!log) return 0;
    std::fwrite(data + dbSize, 1, size - dbSize, log);
    std::fclose(log);
  }
  tarsen::CAddressBookDB contacts;
  contacts.Open(path, 0);
  contacts.Close();
  tarsen::CMessageDB messages(nullptr, &contacts);
  messages.Open(path, 0);
  messages.Close();
  tarsen::CCallHistoryDB calls(nullptr, &contacts);
  calls.Open(path, 0);
  calls.Close();
  // One file per process is rewritten for every input; remove it so runs leave nothing behind.
  std::remove(path.c_str());
  std::remove(walPath.c_str());
  return 0;
}
