// Feeds arbitrary bytes as sms.db, AddressBook.sqlitedb and CallHistory.storedata to the phone
// sources: SQLite reads what it can, the carver walks every page, and the sources map whatever
// rows come back (wrong cell counts, texts where numbers belong, invalid UTF-8).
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
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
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
  return 0;
}
