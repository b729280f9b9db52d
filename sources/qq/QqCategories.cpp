// QQ (code 0): the accounts of the backup, and the conversations of the one chosen. The account
// list is kept by the driver for an hour, as for WeChat; one account is chosen from the start.
#include "sources/qq/QqCategories.h"

#include <chrono>
#include <memory>

#include "report/RecordColumns.h"
#include "sources/qq/QqAccounts.h"
#include "sources/qq/QqText.h"

namespace tarsen {
namespace {

constexpr const char* kAccountSetName = "qq";

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class CQqData : public ICategoryData, public IAccountChoice {
 public:
  CQqData(CQqAccountSet& set, std::unique_ptr<CQqAccountSet> owned)
      : m_owned(std::move(owned)), m_set(set) {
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
      std::string label = account->m_userName;
      if (account->m_name != account->m_userName) label += "  " + account->m_name;
      const size_t conversations = account->Conversations().size();
      label += "  (" + std::to_string(conversations) +
               (conversations == 1 ? " conversation)" : " conversations)");
      if (account->m_encryptedMessages && conversations == 0) {
        label += std::string("  ") + kQqEncryptedNotice;
      }
      labels.push_back(label);
    }
    return labels;
  }

  bool ChooseAccount(const std::string& which) override {
    const auto& accounts = m_set.Accounts();
    for (size_t i = 0; i < accounts.size(); ++i) {
      const CQqLocalUser& account = *accounts[i];
      if (which == account.m_userName || which == account.m_name ||
          which == std::to_string(i + 1)) {
        Choose(account);
        return true;
      }
    }
    // A bare number names the QQ account before the TIM account of the same number.
    for (const auto& account : accounts) {
      if (which == account->m_uin) {
        Choose(*account);
        return true;
      }
    }
    return false;
  }

 private:
  void Choose(const CQqLocalUser& account) {
    const auto conversations = account.Conversations();
    m_results.assign(conversations.begin(), conversations.end());
  }

  std::unique_ptr<CQqAccountSet> m_owned;  // when the driver keeps no account list
  CQqAccountSet& m_set;
  ItemList m_results;
};

const DBITEM_QqChat& Chat(const BaseItem& record) {
  return static_cast<const DBITEM_QqChat&>(record);
}

bool SentByAccount(const DBITEM_QqChat& message) {
  const auto* conversation = static_cast<const DBITEM_QqFriend*>(message.m_owner);
  return message.m_sender && conversation && message.m_sender == conversation->m_account;
}

std::string SenderNumber(const DBITEM_QqChat& message) {
  const auto* sender = static_cast<const DBITEM_QqFriend*>(message.m_sender);
  return sender ? sender->m_uin : std::string();
}

}  // namespace

int LoadQQCategory(CCategoryHolder& holder) {
  CQqAccountSet* set = nullptr;
  std::unique_ptr<CQqAccountSet> owned;
  if (holder.m_accounts) {
    auto& slot = holder.m_accounts->m_sets[kAccountSetName];
    if (holder.m_reuse && slot) set = dynamic_cast<CQqAccountSet*>(slot.get());
    if (!set) {
      // A run after the hour reads the backup again; the accounts of the last run give way.
      slot = std::make_unique<CQqAccountSet>(holder.m_index);
      set = static_cast<CQqAccountSet*>(slot.get());
    }
  } else {
    owned = std::make_unique<CQqAccountSet>(holder.m_index);
    set = owned.get();
  }

  if (set->LastAnalysis() == 0) {
    CAppRun run;
    run.events = holder.m_events;
    run.diagnostics = &holder.m_diagnostics;
    run.lang = holder.m_lang;
    run.stop = holder.m_stop;
    set->FindQQAccounts(run);
    set->AnalyseQQ(run, UnixNow());
    if (holder.m_accounts) holder.m_accounts->m_lastQqAnalysis = set->LastAnalysis();
  }
  holder.m_data = std::make_unique<CQqData>(*set, std::move(owned));
  return 1;
}

const RecordKind& QqRecordKind() {
  static const RecordKind kKind = {
      "ExportHeadQQ",
      {
          GroupNameColumn("conversation"),
          {"", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const auto* sender = static_cast<const DBITEM_QqFriend*>(r.m_sender);
             if (!sender) return std::string();
             if (sender->m_name == sender->m_uin || sender->m_uin.empty()) return sender->m_name;
             return sender->m_name + "/" + sender->m_uin;
           },
           kInTable},
          RecordTimeColumn(),
          {"direction", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             // Messages of other group members are received too, not only the partner's.
             return c.Lang(SentByAccount(Chat(r)) ? "HasBeenSent" : "Received");
           }},
          {"text", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue { return Chat(r).m_content; }},
          {"sender", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return r.m_sender ? r.m_sender->m_name : std::string();
           },
           kInJson | kInShow},
          {"sender_uin", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return SenderNumber(Chat(r));
           },
           kInJson | kInShow},
          {"type", ColumnType::kNumber,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             return static_cast<int64_t>(Chat(r).m_type);
           },
           kInJson},
          {"media", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const DBITEM_QqChat& m = Chat(r);
             std::string joined;
             for (const std::string& path : QqMediaPaths(m.m_type, m.m_content, m.m_picUrl)) {
               joined += (joined.empty() ? "" : ";") + path;
             }
             return joined;
           },
           kInJson | kInShow},
          {"conversation_uin", ColumnType::kField,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             const auto* group = dynamic_cast<const DBITEM_QqFriend*>(c.group);
             return group ? group->m_uin : Chat(r).m_conversationUin;
           },
           kInJson},
      }};
  return kKind;
}

}  // namespace tarsen
