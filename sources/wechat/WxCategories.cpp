#include "sources/wechat/WxCategories.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/Paths.h"
#include "core/Provenance.h"
#include "report/RecordColumns.h"
#include "sources/common/AppAccounts.h"
#include "sources/voice/VoiceQueue.h"
#include "sources/wechat/WxAccounts.h"
#include "sources/wechat/WxChatSite.h"
#include "sources/wechat/WxMedia.h"

namespace tarsen {
namespace {

constexpr const char* kAccountSetName = "wechat";

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lists the accounts until one is chosen; a single account is chosen from the start. Lists its
// contacts, or its conversations that hold a message.
class CWxContactsData : public ICategoryData, public IAccountChoice {
 public:
  CWxContactsData(CWxAccountSet& set, std::unique_ptr<CWxAccountSet> owned, bool conversations)
      : m_owned(std::move(owned)), m_set(set), m_conversations(conversations) {
    if (m_set.Accounts().size() == 1) {
      Choose(*m_set.Accounts().front());
    } else {
      for (const auto& account : m_set.Accounts()) m_results.push_back(account.get());
    }
  }

  const ItemList& Results() const override { return m_results; }
  int AccountCount() const override { return static_cast<int>(m_set.Accounts().size()); }

  std::vector<std::string> AccountLabels() const override {
    std::vector<std::string> labels;
    for (const auto& account : m_set.Accounts()) {
      std::string label = account->m_accountKey + "  " + account->m_userName;
      if (account->m_name != account->m_userName) label += "  " + account->m_name;
      labels.push_back(label + "  (" + std::to_string(account->Contacts().size()) + " contacts)");
    }
    return labels;
  }

  bool ChooseAccount(const std::string& which) override {
    const auto& accounts = m_set.Accounts();
    for (size_t i = 0; i < accounts.size(); ++i) {
      const CWxLocalUser& account = *accounts[i];
      if (which == account.m_accountKey || which == account.m_userName ||
          (!account.m_alias.empty() && which == account.m_alias) || which == account.m_name ||
          which == std::to_string(i + 1)) {
        Choose(account);
        return true;
      }
    }
    return false;
  }

 private:
  void Choose(const CWxLocalUser& account) {
    if (!m_conversations) {
      m_results.assign(account.Contacts().begin(), account.Contacts().end());
      return;
    }
    m_results.clear();
    for (DBITEM_WxConversation* conversation : account.Conversations()) {
      if (!conversation->m_children.empty()) m_results.push_back(conversation);
    }
  }

  std::unique_ptr<CWxAccountSet> m_owned;  // when the driver keeps no account list
  CWxAccountSet& m_set;
  bool m_conversations;
  ItemList m_results;
};

int LoadWeChatAccounts(CCategoryHolder& holder, bool conversations) {
  CWxAccountSet* set = nullptr;
  std::unique_ptr<CWxAccountSet> owned;
  if (holder.m_accounts) {
    auto& slot = holder.m_accounts->m_sets[kAccountSetName];
    if (holder.m_reuse && slot) {
      set = dynamic_cast<CWxAccountSet*>(slot.get());
    }
    if (!set) {
      // A run after the hour reads the backup again; the accounts of the last run give way.
      slot = std::make_unique<CWxAccountSet>(holder.m_index);
      set = static_cast<CWxAccountSet*>(slot.get());
    }
  } else {
    owned = std::make_unique<CWxAccountSet>(holder.m_index);
    set = owned.get();
  }

  if (set->LastAnalysis() == 0) {
    CAppRun run;
    run.events = holder.m_events;
    run.diagnostics = &holder.m_diagnostics;
    run.lang = holder.m_lang;
    run.stop = holder.m_stop;
    set->FindAccounts(run);
    set->SetMediaTargets(ImageCacheFolder().string(), &ProgramVoiceQueue());
    set->AnalyseWeChat(run, UnixNow());
    if (holder.m_accounts) holder.m_accounts->m_lastWxAnalysis = set->LastAnalysis();
  }
  holder.m_data = std::make_unique<CWxContactsData>(*set, std::move(owned), conversations);
  return 1;
}

}  // namespace

int LoadWeChatContactsCategory(CCategoryHolder& holder) {
  return LoadWeChatAccounts(holder, false);
}

int LoadWeChatMessagesCategory(CCategoryHolder& holder) { return LoadWeChatAccounts(holder, true); }

const RecordKind& WxContactRecordKind() {
  using C = const DBITEM_WxFriend&;
  auto text = [](std::string (*get)(C)) {
    return [get](const BaseItem& r, const ColumnContext&) -> CellValue {
      return get(static_cast<C>(r));
    };
  };
  // The historic layout has no column of its own for a chat room's members: they follow the
  // phone in the last column, each name closed by ";".
  auto phoneAndMembers = [](const BaseItem& r, const ColumnContext&) -> CellValue {
    const auto& contact = static_cast<C>(r);
    std::string text = !contact.m_phone.empty() ? contact.m_phone : contact.m_encodeUserName;
    if (contact.m_category == kWxChatRoom) {
      for (const DBITEM_WxFriend* member : contact.m_members) text += member->m_name + ";";
    }
    return text;
  };
  static const RecordKind kKind = {
      "ExportHeadWxBook",
      {
          {"user_name", ColumnType::kField, text([](C c) { return c.m_userName; })},
          {"nickname", ColumnType::kField, text([](C c) { return c.m_name; })},
          {"alias", ColumnType::kField, text([](C c) { return c.m_alias; })},
          {"location", ColumnType::kField, text([](C c) { return c.m_location; })},
          {"remark", ColumnType::kField, text([](C c) { return c.m_remark; })},
          {"gender", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& context) -> CellValue {
             static const char* const kKeys[] = {"WxGenderUnknown", "WxGenderMale",
                                                 "WxGenderFemale"};
             static const char* const kWords[] = {"未知", "男", "女"};
             const int32_t gender = static_cast<C>(r).m_gender;
             const size_t i = gender >= 0 && gender <= 2 ? static_cast<size_t>(gender) : 0;
             const std::string word = context.Lang(kKeys[i]);
             return word.empty() || word == kKeys[i] ? std::string(kWords[i]) : word;
           }},
          {"signature", ColumnType::kText, text([](C c) { return c.m_signature; })},
          {"", ColumnType::kField, phoneAndMembers, kInTable},
          {"phone", ColumnType::kField,
           text([](C c) { return !c.m_phone.empty() ? c.m_phone : c.m_encodeUserName; }),
           kInJson | kInShow},
          {"members", ColumnType::kField, text([](C c) {
             std::string names;
             for (const DBITEM_WxFriend* member : c.m_members) names += member->m_name + ";";
             return names;
           }),
           kInJson | kInShow},
          {"category", ColumnType::kNumber,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<int64_t>(static_cast<C>(r).m_category);
           },
           kInJson},
      }};
  return kKind;
}

namespace {

std::string GenderWord(int32_t gender, const ColumnContext& context) {
  static const char* const kKeys[] = {"WxGenderUnknown", "WxGenderMale", "WxGenderFemale"};
  static const char* const kWords[] = {"未知", "男", "女"};
  const size_t i = gender >= 0 && gender <= 2 ? static_cast<size_t>(gender) : 0;
  const std::string word = context.Lang(kKeys[i]);
  return word.empty() || word == kKeys[i] ? std::string(kWords[i]) : word;
}

const DBITEM_WxFriend* SenderOf(const BaseItem& record) {
  return dynamic_cast<const DBITEM_WxFriend*>(record.m_sender);
}

bool SentByAccount(const BaseItem& record) {
  const DBITEM_WxFriend* sender = SenderOf(record);
  return sender && sender->m_category == kWxAccountItself;
}

}  // namespace

std::string WxSenderName(const DBITEM_WxFriend& sender) {
  return sender.m_remark.empty() ? sender.m_name : sender.m_remark + "[" + sender.m_name + "]";
}

std::string WxMessageFoundIn(const DBITEM_WxChat& message) {
  switch (message.m_source) {
    case WxMessageSource::kChatTable:
    case WxMessageSource::kBrandTimeline:
      return message.m_database;
    case WxMessageSource::kCarved:
      return message.m_database + ": " + FormatCarveOrigin(message.m_origin);
    case WxMessageSource::kFullText:
      return "fts_message.db (full-text index)" +
             (message.m_origin.m_carved ? ": " + FormatCarveOrigin(message.m_origin) : "");
    case WxMessageSource::kSession:
      return "session data file " + message.m_database;
  }
  return message.m_database;
}

std::string WxMessageMedia(const DBITEM_WxChat& message) {
  if (message.m_mediaKind == kWxMediaVoice && message.m_mediaState == 2) {
    // Once converted, a voice note points at its WAV.
    const std::filesystem::path wav = ProgramVoiceQueue().ConvertedWav(message.m_mediaPath);
    if (!wav.empty()) return wav.string();
  }
  return message.m_mediaPath;
}

const RecordKind& WxChatRecordKind() {
  using M = const DBITEM_WxChat&;
  auto field = [](std::string (*get)(M)) {
    return [get](const BaseItem& r, const ColumnContext&) -> CellValue {
      return get(static_cast<M>(r));
    };
  };
  auto number = [](int64_t (*get)(M)) {
    return [get](const BaseItem& r, const ColumnContext&) -> CellValue {
      return get(static_cast<M>(r));
    };
  };
  static const RecordKind kKind = {
      "ExportWxHeader",
      {
          GroupNameColumn("conversation"),
          // The historic layout keeps the sender's name and user name in one column.
          {"", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const DBITEM_WxFriend* sender = SenderOf(r);
             return sender ? WxSenderName(*sender) + "/" + sender->m_userName : std::string("/");
           },
           kInTable},
          {"sender", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const DBITEM_WxFriend* sender = SenderOf(r);
             return sender ? WxSenderName(*sender) : std::string();
           },
           kInJson | kInShow},
          {"sender_user_name", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const DBITEM_WxFriend* sender = SenderOf(r);
             return sender ? sender->m_userName : std::string();
           },
           kInJson | kInShow},
          {"gender", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& context) -> CellValue {
             const DBITEM_WxFriend* sender = SenderOf(r);
             return GenderWord(sender ? sender->m_gender : 0, context);
           },
           kInTable | kInJson},
          RecordTimeColumn(),
          {"direction", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& context) -> CellValue {
             return context.Lang(SentByAccount(r) ? "HasBeenSent" : "Received");
           }},
          {"text", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext& context) -> CellValue {
             return RenderMessageText(static_cast<M>(r).m_shown, false,
                                      context.Lang("WxCallDuration"));
           }},
          {"type", ColumnType::kNumber, number([](M m) { return int64_t{m.m_type}; }), kInJson},
          {"message_id", ColumnType::kNumber, number([](M m) { return int64_t{m.m_mesLocalId}; }),
           kInJson},
          {"media_kind", ColumnType::kNumber, number([](M m) { return int64_t{m.m_mediaKind}; }),
           kInJson},
          {"media", ColumnType::kField, field([](M m) { return WxMessageMedia(m); }),
           kInJson | kInShow},
          {"media_state", ColumnType::kNumber, number([](M m) { return int64_t{m.m_mediaState}; }),
           kInJson},
          {"found_in", ColumnType::kField, field([](M m) { return WxMessageFoundIn(m); }),
           kInJson | kInShow},
      }};
  return kKind;
}

}  // namespace tarsen
