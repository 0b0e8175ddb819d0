/*
 * Drives the bot screen: opening the bot's sign-in link, redeeming a connection code, and offering
 * active accounts for linking. Each action runs as a coroutine that holds busy_ and reports a
 * coded error_. The setters wire in the page's holders. Auth, account-list and linked-id changes
 * all call recomputeRows, which resets the choice when the signed-in user changes, prunes it and
 * rebuilds the rows with subtitles from offeredAccountSubtitle. Codes come from the field, or from
 * PendingPairCode both when it is attached and on each later change. Destruction during a link
 * cancels the pending imports.
 */
#include "features/bot/presentation/bot_page_state.hpp"

#include "core/accounts/account_texts.hpp"
#include "core/api/failure_message.hpp"
#include "core/auth/sign_in_flow.hpp"
#include "core/diagnostics/log.hpp"

namespace zelmor {

// Parts join in a fixed order: mode, user name, days left, usage, the linked note, the stale note.
// Absent parts are skipped, so a separator never doubles.
TextPair offeredAccountSubtitle(const Account& account, bool linked, const QDateTime& now) {
  const TextPair mode = modeName(account.billingMode);
  QStringList fa{mode.persian};
  QStringList en{mode.english};
  if (account.username) {
    fa << *account.username;
    en << *account.username;
  }
  if (const std::optional<qint64> days = account.remainingDays(now)) {
    fa << QString::number(*days) + QStringLiteral(" روز باقیمانده");
    en << QString::number(*days) + QStringLiteral(" days remaining");
  }
  if (account.usage.used) {
    const QString total =
        account.usage.total ? QString::number(*account.usage.total, 'f', 1) : QStringLiteral("—");
    const QString usage =
        QString::number(*account.usage.used, 'f', 1) + QStringLiteral(" / ") + total + u' ' +
        (account.usage.unit == UsageUnit::gib ? QStringLiteral("gib") : QStringLiteral("gb"));
    fa << usage;
    en << usage;
  }
  if (linked) {
    fa << QStringLiteral("اضافه شده؛ برای انتخاب به اکانتهای من بروید");
    en << QStringLiteral("Added; select it in My accounts");
  }
  if (account.usage.stale) {
    fa << QStringLiteral("مصرف نیاز به تازهسازی دارد");
    en << QStringLiteral("Usage needs refresh");
  }
  return {fa.join(QStringLiteral(" · ")), en.join(QStringLiteral(" · "))};
}

QString linkSummary(int succeeded, int failed, const QString& firstFailure) {
  // With 2 added and 1 failed, the counts come first in the Persian line, then a newline and the
  // first failure's text.
  return QString::number(succeeded) + QStringLiteral(" اکانت اضافه شد؛ ") +
         QString::number(failed) + QStringLiteral(" مورد ناموفق.") + u'\n' + firstFailure;
}

BotPageState::BotPageState(QObject* parent) : QObject(parent) {}

BotPageState::~BotPageState() {
  // Cancels only while a link is in flight; once the link finishes, cancelOnClose_ is false again.
  if (busy_ && cancelOnClose_ && imports_) imports_->cancelPending();
}

void BotPageState::setAuth(AuthController* auth) {
  if (auth_ == auth) return;
  // Disconnecting a connection that was never made is harmless, so the first call needs no check.
  QObject::disconnect(authConnection_);
  auth_ = auth;
  if (auth_) {
    // The connection's context is this object, so the lambda cannot outlive it.
    authConnection_ = connect(auth_, &AsyncStateHolder::stateChanged, this, [this] {
      emit changed();
      recomputeRows();
    });
  }
  emit inputsChanged();
  emit changed();
  // Recomputed because a different controller may mean a different user, which resets the choice.
  recomputeRows();
}

void BotPageState::setAccounts(AsyncStateHolder* accounts) {
  if (accounts_ == accounts) return;
  accounts_ = accounts;
  // rewireLists also recomputes the rows.
  rewireLists();
  emit inputsChanged();
}

void BotPageState::setLinkedIds(LinkedAccountIds* linked) {
  if (linkedIds_ == linked) return;
  linkedIds_ = linked;
  rewireLists();
  emit inputsChanged();
}

void BotPageState::setImports(BotImports* imports) {
  if (imports_ == imports) return;
  imports_ = imports;
  emit inputsChanged();
}

void BotPageState::rewireLists() {
  // Old holders are disconnected first, so no holder drives recomputeRows twice.
  for (const auto& wire : listWires_) QObject::disconnect(wire);
  listWires_.clear();
  for (AsyncStateHolder* holder :
       {accounts_.data(), static_cast<AsyncStateHolder*>(linkedIds_.data())}) {
    if (holder) {
      listWires_ << connect(holder, &AsyncStateHolder::stateChanged, this,
                            &BotPageState::recomputeRows);
    }
  }
  recomputeRows();
}

// The offered accounts: the active ones, each unlinked one pre-checked the first time it is
// listed for this user, so unchecking sticks; another user starts over.
void BotPageState::recomputeRows() {
  const std::optional<QString> user =
      auth_ && auth_->signedIn() ? std::optional<QString>(auth_->userId()) : std::nullopt;
  // A change of user, signing out included, forgets the choice and what was offered, so the next
  // user's accounts are pre-checked afresh.
  if (user != builtFor_) {
    selection_.clear();
    offered_.clear();
    builtFor_ = user;
  }
  // The property is typed as the base class; a holder of any other value type casts to null and is
  // treated as no list.
  const auto* list = dynamic_cast<AsyncHolder<QList<Account>>*>(accounts_.data());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QSet<QString> linked;
  if (linkedIds_ && linkedIds_->state().value) linked = *linkedIds_->state().value;
  activeOrder_.clear();
  rows_.clear();
  // Without a list (signed out, or still loading) nothing is offered and the choice is kept.
  if (!user || !list || !list->state().value) {
    emit rowsChanged();
    return;
  }
  QList<Account> active;
  for (const Account& account : *list->state().value) {
    if (account.isActiveAt(now)) active.append(account);
  }
  QSet<QString> activeIds;
  for (const Account& account : active) activeIds.insert(account.id);
  // Pruned before offering: ids that are no longer active, or are now linked, leave the choice.
  for (auto it = selection_.begin(); it != selection_.end();) {
    if (!activeIds.contains(*it) || linked.contains(*it)) {
      it = selection_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Account& account : active) {
    activeOrder_.append(account.id);
    // Only the first sighting pre-checks, so an unchecked account stays unchecked across
    // recomputes.
    if (!offered_.contains(account.id)) {
      offered_.insert(account.id);
      if (!linked.contains(account.id)) selection_.insert(account.id);
    }
    const bool isLinked = linked.contains(account.id);
    const TextPair subtitle = offeredAccountSubtitle(account, isLinked, now);
    rows_.append(QVariantMap{{"id", account.id},
                             {"title", account.title},
                             {"subtitleFa", subtitle.persian},
                             {"subtitleEn", subtitle.english},
                             {"checked", isLinked || selection_.contains(account.id)},
                             {"linked", isLinked}});
  }
  // setChecked uses this snapshot, so its checks match the rows just built.
  linkedNow_ = linked;
  emit rowsChanged();
}

QStringList BotPageState::selection() const {
  QStringList ids;
  // Walks activeOrder_, because selection_ is a set and has no order.
  for (const QString& id : activeOrder_) {
    if (selection_.contains(id)) ids.append(id);
  }
  return ids;
}

void BotPageState::setChecked(const QString& id, bool checked) {
  // Only ids in the current rows count, and an unchanged state is a no-op.
  if (busy_ || linkedNow_.contains(id) || !activeOrder_.contains(id)) return;
  if (checked == selection_.contains(id)) return;
  if (checked) {
    selection_.insert(id);
  } else {
    selection_.remove(id);
  }
  recomputeRows();
}

void BotPageState::link() {
  if (busy_ || !imports_ || selection_.isEmpty()) return;
  runLink(selection());
}

QCoro::Task<> BotPageState::runLink(QStringList ids) {
  QPointer<BotPageState> self(this);
  // Captured so that a later setImports does not change which imports this link awaits.
  QPointer<BotImports> imports = imports_;
  setBusy(true);
  setError({});
  // True only across the await, which is the one window in which the destructor cancels.
  cancelOnClose_ = true;
  try {
    const ImportFailures failures = co_await imports->add(ids);
    if (!self) co_return;
    if (failures.isEmpty()) {
      emit linked();
    } else {
      selection_.clear();
      for (const auto& failure : failures) selection_.insert(failure.first);
      // With 5 ids and 2 failures, the summary reports 3 added and 2 failed.
      linkSummary_ = zelmor::linkSummary(int(ids.size() - failures.size()), int(failures.size()),
                                         failureMessage(failures.front().second, false));
      // Set directly and announced on the next line; setError would keep the summary for this code
      // anyway.
      error_ = QStringLiteral("LINK_FAILED");
      emit changed();
      recomputeRows();
    }
  } catch (...) {
    qCWarning(logAuth).noquote() << "Linking accounts failed:"
                                 << failureForLog(std::current_exception());
    // Emits only if this object survived the await.
    if (self) emit linkFailed(QVariant::fromValue(std::current_exception()));
  }
  if (!self) co_return;
  cancelOnClose_ = false;
  setBusy(false);
}

void BotPageState::setLinks(ExternalLinks* links) {
  if (links_ == links) return;
  links_ = links;
  emit inputsChanged();
}

// The screen takes a code that waits when it opens, and every code that arrives while it is
// open.
void BotPageState::setPendingCode(PendingPairCode* pending) {
  if (pendingCode_ == pending) return;
  QObject::disconnect(pendingConnection_);
  pendingCode_ = pending;
  if (pendingCode_) {
    // A waiting, non-empty code fills the field and opens the code card at once.
    if (auto waiting = pendingCode_->take(); waiting && !waiting->isEmpty()) {
      code_ = *waiting;
      codeCardShown_ = true;
      emit changed();
    }
    pendingConnection_ =
        connect(pendingCode_, &PendingPairCode::changed, this, &BotPageState::receivePendingCode);
  }
  emit inputsChanged();
}

void BotPageState::receivePendingCode() {
  // A change that leaves no code is ignored.
  if (!pendingCode_ || !pendingCode_->code()) return;
  const QString arrived = *pendingCode_->code();
  code_ = arrived;
  error_.clear();
  codeCardShown_ = true;
  emit changed();
  pendingCode_->clearIf(arrived);
}

void BotPageState::setApiConfigured(bool configured) {
  if (apiConfigured_ == configured) return;
  apiConfigured_ = configured;
  emit inputsChanged();
}

void BotPageState::setCode(const QString& code) {
  if (code_ == code) return;
  code_ = code;
  emit changed();
}

void BotPageState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit changed();
}

void BotPageState::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  // The summary belongs to LINK_FAILED alone; any other code, or clearing, drops it.
  if (error_ != u"LINK_FAILED") linkSummary_.clear();
  emit changed();
}

void BotPageState::toggleCodeCard() {
  // The card cannot toggle while an action runs or the sign-in state is loading.
  if (busy_ || userLoading()) return;
  codeCardShown_ = !codeCardShown_;
  emit changed();
}

void BotPageState::openBot() {
  // Needs both the controller and the link opener.
  if (busy_ || !auth_ || !links_) return;
  runOpenBot();
}

bool BotPageState::canPair() const {
  // A field holding only spaces cannot be paired.
  return !busy_ && auth_ && !code_.trimmed().isEmpty();
}

void BotPageState::pair() {
  if (!canPair()) return;
  runPair(code_);
}

QCoro::Task<> BotPageState::runOpenBot() {
  QPointer<BotPageState> self(this);
  setBusy(true);
  setError({});
  bool opened = true;
  try {
    co_await openBotSignIn(this, auth_, links_);
  } catch (...) {
    // Any failure to get or open the link reads the same on this screen (the flow logs which).
    opened = false;
  }
  if (!self) co_return;
  if (opened) {
    // Never reset by this class; the change is announced by the setBusy(false) below, because busy
    // was set.
    botOpened_ = true;
  } else {
    setError(QStringLiteral("LAUNCH_FAILED"));
  }
  setBusy(false);
}

QCoro::Task<> BotPageState::runPair(QString code) {
  QPointer<BotPageState> self(this);
  // Captured so that a controller destroyed during the await reads as a failure below.
  QPointer<AuthController> auth = auth_;
  setBusy(true);
  setError({});
  bool failed = false;
  try {
    co_await auth->pair(code);
  } catch (...) {
    qCWarning(logAuth).noquote() << "Pairing failed:" << failureForLog(std::current_exception());
    failed = true;
  }
  if (!self) co_return;
  // The controller keeps the outcome as its state; a failure there is this action's failure.
  if (failed || !auth || auth->failed() || !auth->signedIn()) {
    setError(QStringLiteral("PAIR_FAILED"));
  } else {
    // Success empties the field before paired is emitted.
    setCode({});
    emit paired();
  }
  setBusy(false);
}

}  // namespace zelmor
