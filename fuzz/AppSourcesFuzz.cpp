// Feeds arbitrary bytes as ChatStorage.sqlite, History.db, Bookmarks.db and SafariTabs.db to the
// WhatsApp and Safari sources: SQLite reads what it can, the carver walks every page with the
// WhatsApp and Safari profiles, and the sources map whatever rows come back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sources/safari/SafariDB.h"
#include "sources/whatsapp/WhatsAppDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/tarsen-app-fuzz-" + std::to_string(getpid()) + ".db";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  tarsen::CWhatsAppDB whatsapp(nullptr);
  whatsapp.Open(path, 0);
  whatsapp.Close();
  for (auto store : {tarsen::CSafariDB::Store::kHistory, tarsen::CSafariDB::Store::kBookmarks,
                     tarsen::CSafariDB::Store::kTabs}) {
    tarsen::CSafariDB safari(nullptr, store);
    safari.Open(path, 0);
    safari.Close();
  }
  // One file per process is rewritten for every input; remove it so runs leave nothing behind.
  std::remove(path.c_str());
  return 0;
}
