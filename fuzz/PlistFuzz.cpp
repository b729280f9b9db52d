// Property-list reader on arbitrary bytes: the input as given (binary or XML by its first bytes)
// and once more behind the binary header, so that mutations reach the binary parser's object graph.
#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tarsen::PlistValue root = tarsen::ParsePropertyList(data, size);
    tarsen::ArchiveObjects(root);
  } catch (const tarsen::Plist::Error&) {
  }
  std::string binary = "bplist00";
  binary.append(reinterpret_cast<const char*>(data), size);
  try {
    tarsen::ParsePropertyList(binary);
  } catch (const tarsen::Plist::Error&) {
  }
  return 0;
}
