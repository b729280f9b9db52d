// The loaders and exporters the category table calls for voice memos (11), photos (12), videos
// (13), note attachments (14), message attachments (15) and WhatsApp files (17). The views list
// the day groups (each with its files); the exports copy the ticked files into one folder per
// day. The attachment categories also audit what their app's records name.
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

int LoadVoiceMemosCategory(CCategoryHolder& holder);
int LoadPhotosCategory(CCategoryHolder& holder);
int LoadVideosCategory(CCategoryHolder& holder);
int LoadNoteAttachmentsCategory(CCategoryHolder& holder);
int LoadMessageAttachmentsCategory(CCategoryHolder& holder);
int LoadWhatsAppFilesCategory(CCategoryHolder& holder);

// Copy the ticked files of the selection (day groups, top groups or single records) below the
// writer's export folder: photos and videos and attachments into a folder per day, voice memos
// under their labels. An existing file is never replaced (the writer counts it as skipped); a
// file that cannot be copied is an error naming it. 1, or 0 (the writer's LastError says why).
int ExportPhotoFiles(CExportWriter& writer, CCategoryHolder& holder, const ItemList& selection);
int ExportVoiceMemoFiles(CExportWriter& writer, CCategoryHolder& holder, const ItemList& selection);
int ExportAttachmentFiles(CExportWriter& writer, CCategoryHolder& holder,
                          const ItemList& selection);

}  // namespace tarsen
