// MBFile archive reader for the per-file keys. The archive's UIDs are read as integers so that
// "EncryptionKey" can be followed to its object; that object is an NSData archived as a
// dictionary holding "NS.data" (some writers store the bytes directly, which is accepted too).
#include "backup/FileKeys.h"

#include "backup/Keybag.h"
#include "backup/Plist.h"

namespace tarsen {
namespace {

constexpr size_t kClassSize = 4;
constexpr char kEncryptionKey[] = "EncryptionKey";
constexpr char kProtectionClass[] = "ProtectionClass";
constexpr char kSize[] = "Size";
constexpr char kArchivedData[] = "NS.data";
// Where keyed archivers put the archived root when "$top" does not say.
constexpr int64_t kDefaultRootObject = 1;

const PlistValue& ObjectAt(const PlistValue::Array& objects, const PlistValue* reference) {
  const int64_t* index = reference ? reference->AsInteger() : nullptr;
  if (!index || *index < 0 || static_cast<uint64_t>(*index) >= objects.size()) {
    throw Plist::Error("archive: reference outside the object list");
  }
  return objects[static_cast<size_t>(*index)];
}

}  // namespace

bool SplitStoredKey(std::string_view field, uint32_t& protectionClass, std::string& wrappedKey) {
  if (field.size() < kClassSize + kWrappedKeySize) return false;
  protectionClass = 0;
  for (size_t i = kClassSize; i-- > 0;) {
    protectionClass = (protectionClass << 8) | static_cast<unsigned char>(field[i]);
  }
  wrappedKey.assign(field.substr(kClassSize));
  return true;
}

bool ReadFileKeyArchive(std::string_view archive, FileKeyRecord& record) {
  record = FileKeyRecord{};
  const PlistValue root = ParsePropertyList(reinterpret_cast<const uint8_t*>(archive.data()),
                                            archive.size(), PlistUids::kAsIntegers);
  const PlistValue::Array* objects = ArchiveObjects(root);
  if (!objects) throw Plist::Error("archive: no $objects");
  const PlistValue* top = root.Find("$top");
  const PlistValue* rootReference = top ? top->Find("root") : nullptr;
  const PlistValue fallback{kDefaultRootObject};
  const PlistValue& file = ObjectAt(*objects, rootReference ? rootReference : &fallback);
  if (!file.AsDictionary()) throw Plist::Error("archive: root object is no dictionary");

  if (const PlistValue* size = file.Find(kSize); size && size->AsInteger()) {
    record.size = *size->AsInteger();
  }
  const PlistValue* keyReference = file.Find(kEncryptionKey);
  if (!keyReference) return false;
  const PlistValue& keyObject = ObjectAt(*objects, keyReference);
  const PlistValue* data = keyObject.Find(kArchivedData);
  const PlistValue::Data* bytes = data ? data->AsData() : keyObject.AsData();
  if (!bytes) throw Plist::Error("archive: EncryptionKey holds no data");
  const std::string_view field(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!SplitStoredKey(field, record.protectionClass, record.wrappedKey)) {
    throw Plist::Error("archive: EncryptionKey too short");
  }
  // The class beside the key and the one in the key's prefix agree in backups; the member is what
  // the phone consults, so it wins.
  if (const PlistValue* cls = file.Find(kProtectionClass); cls && cls->AsInteger()) {
    record.protectionClass = static_cast<uint32_t>(*cls->AsInteger());
  }
  return true;
}

}  // namespace tarsen
