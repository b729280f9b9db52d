// The loader the category table calls for WhatsApp (10).
#pragma once

#include "core/CategorySource.h"

namespace tarsen {

class CWhatsAppDB;

int LoadWhatsAppCategory(CCategoryHolder& holder);

// The WhatsApp source a run loaded (null before LoadWhatsAppCategory, or when the backup has no
// chat store): the WhatsApp files category lists its MediaItems().
const CWhatsAppDB* LoadedWhatsApp(const CCategoryHolder& holder);

}  // namespace tarsen
