// Record of the notes category: one note of notes.sqlite (ZNOTEBODY) or of NoteStore.sqlite (an
// ICNote row of ZICCLOUDSYNCINGOBJECT with its ZICNOTEDATA body), live or carved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseItem.h"
#include "sources/notes/NoteCrypto.h"

namespace tarsen {

// A file attached to a note, as the attachments category lists it.
struct NoteAttachment {
  std::string identifier;  // ZIDENTIFIER of the attachment (or of its media row)
  std::string typeUti;     // "public.jpeg" ...; empty on stores without ZTYPEUTI
  std::string fileName;    // the media row's ZFILENAME; empty when unknown
  std::string localPath;   // the backup's stored copy; empty when the backup holds none
};

enum class NoteLockState {
  kNone,           // not locked
  kLocked,         // locked and no password given
  kOpened,         // decrypted with the password given
  kWrongPassword,  // the password given does not open it
  kKeyOnDevice,    // the password is right, but the note key is kept in the phone's keychain
  kUnsupported,    // locked in a way this reader cannot open
};

struct DBITEM_Note : BaseItem {
  DBITEM_Note() { m_keyText = m_displayText = &m_body; }

  int32_t m_pk = -1;  // object Z_PK; the note-data Z_PK once a body row is attached
  int32_t m_ent = 0;
  int32_t m_opt = 0;
  int32_t m_owner = 0;      // ZOWNER of notes.sqlite, ZNOTE of the note data
  std::string m_reference;  // ZEXTERNALCONTENTREF, or the body's initialization vector in hex
  std::string m_body;
  int32_t m_noteData = 0;  // the object's ZNOTEDATA: key of its body row
  std::string m_title;
  std::string m_snippet;
  std::string m_identifier;    // ZIDENTIFIER: the note's UUID
  double m_rawCreation = 0.0;  // seconds since 2001-01-01 as stored; 0 when unknown
  double m_rawModified = 0.0;  // ZMODIFICATIONDATE1 as stored; m_time is its Unix time
  bool m_bodyDamaged = false;  // the body's stream was cut or did not inflate
  NoteLockState m_lock = NoteLockState::kNone;
  NoteCryptoFields m_crypto;   // what a locked note needs for its decryption
  std::string m_passwordHint;  // the hint the user set with the password; empty when none
  std::vector<NoteAttachment> m_attachments;
};

struct RecordKind;
// The columns of a note in every export and view.
const RecordKind& NoteRecordKind();

}  // namespace tarsen
